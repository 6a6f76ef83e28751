#pragma once
// Replacing a whole file so that a reader, a crash or a full disk never
// leaves a part of it: the bytes go to a temporary sibling, are synced, and
// the sibling is renamed over the file; the folder is synced after.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace fw {

// Writes `bytes` as `path` with the given mode (before the file-creation
// mask). Answers 0, or the error number of the step that failed; on failure
// the temporary is removed and `path` is as it was. The temporary is named
// for this process and locked while it is written (base/temp_owner.hpp);
// what killed writes of gone processes left in the folder is removed first.
// Blocking.
int write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace fw
