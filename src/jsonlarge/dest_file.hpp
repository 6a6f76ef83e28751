#pragma once
// The file a conversion or a saved section writes at the user's path: an
// export file (viewer/save_file.hpp), so a cancel, a kill or a full disk
// leaves a file that was there whole.
#include <filesystem>

#include "app/result.hpp"
#include "viewer/save_file.hpp"

namespace fw::jsonlarge {

// Opens `out` for `dest`. Failures to make it or to put it in place say
// "Cannot write {dest}: {}"; a failure to sync it is the system's error
// text alone, as a failed write is.
Status open_dest_file(viewer::ExportFile& out, const std::filesystem::path& dest);

}  // namespace fw::jsonlarge
