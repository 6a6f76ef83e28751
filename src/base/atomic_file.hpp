#pragma once
// Replacing a whole file so that a reader, a crash or a full disk never
// leaves a part of it: the bytes go to a temporary sibling, are synced, and
// the sibling is renamed over the file; the folder is synced after.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace fw {

// Writes `bytes` as `path` with the given mode (before the file-creation
// mask). Answers 0, or the error number of the step that failed; on failure
// the temporary is removed and `path` is as it was. The temporary is named
// for this process and locked while it is written (base/temp_owner.hpp);
// what killed writes of gone processes left in the folder is removed first.
// Blocking.
int write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
// The same with the bytes made piece by piece while they are written:
// `next_piece` answers the next piece (valid until it is called again), and
// an empty one at the end. A text many times larger than what it describes
// (a cache of a big index) is then never whole in memory.
int write_file_atomically(const std::filesystem::path& path, const std::function<std::string_view()>& next_piece,
                          mode_t mode = 0600);
// The pieces of a text held whole: itself, then the end.
std::function<std::string_view()> single_piece(std::string_view bytes);

}  // namespace fw
