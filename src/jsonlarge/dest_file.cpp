/*
 * Opens an export file at a path, handing it the texts its failure messages use.
 */
#include "jsonlarge/dest_file.hpp"

#include "base/path_text.hpp"

namespace fw::jsonlarge {

Status open_dest_file(viewer::ExportFile& out, const std::filesystem::path& dest) {
  const std::string cannot = "Cannot write " + path_text(dest) + ": ";
  return out.open(dest.string(), {cannot, "", cannot});
}

}  // namespace fw::jsonlarge
