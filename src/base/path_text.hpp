#pragma once
// A path written as text for a message or an answer.
#include <filesystem>
#include <string>

namespace fw {

// The path's bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace fw
