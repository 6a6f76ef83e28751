#pragma once
// The check every command makes before it opens a path the user gave.
#include <filesystem>

#include "app/result.hpp"

namespace fw {

// Refuses, before anything opens it, a path that names something other than
// a regular file (links followed): reading a named pipe would wait for a
// writer for ever, and a folder or a device is not a file to read. The
// sentence names the path and what it is. A path that does not exist, or
// cannot be looked at, passes: the caller's own open reports that.
Status require_regular_file(const std::filesystem::path& path);

}  // namespace fw
