#pragma once
// The preview folder of the table conversion: `fennowick-tables` in the
// private temporary folder (0700), the names of the files in it, the daily
// prune and the release of a preview the interface no longer shows.
#include <filesystem>
#include <string_view>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::convert {

// The preview folder, created when missing.
// Error: "Could not create a temp folder: {}".
Result<std::filesystem::path> preview_dir();

// "t-{pid}-{nanoseconds since the epoch}.{extension}" in `folder`.
std::filesystem::path preview_temp_name(const std::filesystem::path& folder, std::string_view extension);

// Creates a new file of the folder (never an existing one, never through a
// link) readable by this user only; answers its descriptor.
Result<Fd> create_private_file(const std::filesystem::path& path);

// Deletes every entry last modified at least a day ago; failures are
// ignored entry by entry.
void prune_previews(const std::filesystem::path& folder);

// Deletes a preview file: only a `.parquet` file directly inside the preview
// folder. "Not a converted preview file." / "Could not delete the temp file: {}".
Status release_preview(const std::filesystem::path& path);

}  // namespace fw::convert
