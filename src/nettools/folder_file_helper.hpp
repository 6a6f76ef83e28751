#pragma once
// Whether a local path still names something on disk ("~/" stands for the
// home folder). Blocking but cheap.
#include <string_view>

#include "app/result.hpp"

namespace fw::nettools {

// True when the path's metadata can be read (links followed); false on any
// error. Fails only with "Could not determine home directory".
Result<bool> check_file_exists_at(std::string_view file_path);

}  // namespace fw::nettools
