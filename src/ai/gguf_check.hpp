#pragma once
// A bounded reading of a GGUF file's header (version, metadata, tensor
// table) that checks every tensor's bytes lie inside the file, before the
// file is handed to llama.cpp and memory-mapped. A truncated or corrupt file
// is answered with a reason instead of reaching the loader.
#include <filesystem>
#include <string>

#include "app/result.hpp"

namespace fw::ai {

// Fails with a short lower-case reason ("the file ends inside its header",
// "tensor blk.0.attn_q.weight lies past the end of the file", …).
Status check_gguf_file(const std::filesystem::path& path);

}  // namespace fw::ai
