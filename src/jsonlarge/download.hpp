#pragma once
// Downloading a URL into a file through its partial name.
#include <cstdint>
#include <string>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

// Connecting may take 20 s and the response may pause 60 s between chunks;
// the whole transfer has no limit.
inline constexpr int kConnectTimeoutSeconds = 20;
inline constexpr int kStallTimeoutSeconds = 60;

// The partial file a download writes before it moves it into place, open
// for writing and locked against other downloads.
struct PartialFile {
  Fd fd;
  fs::path path;
};

// The target's partial file: its name with the extension replaced by
// "part", created new, or emptied when a partial file this program made for
// the same target is there and no download writes it. Any other file of
// that name (a user's own, or one of another download) stays untouched and
// the first free name "{stem}-{n}.part" is used instead. A partial file of
// ours carries a record of the target's name as an extended attribute.
// Fails with the system's error text for the folder.
Result<PartialFile> open_partial_file(const fs::path& target);
// Removes the partial file when its name still names the file it opened.
void remove_partial_file(PartialFile& partial);

// What a failure other than a cancel does with the partial file: the work
// folder's documents keep it for their close and cleanup, a download to a
// user's file takes it away. A partial file under another name than the
// target's own is always taken away.
enum class AfterFailure { KeepPartial, RemovePartial };

// GETs an http or https URL (redirects too must stay on http or https) into
// `target`: the body streams through a 1 MiB buffer into the target's
// partial file (`open_partial_file`), which is moved into place at the end. Counts received bytes into `progress`
// (total: the announced length, 0 when none) and stops within moments once its cancel flag is set, deleting the partial
// file ("Cancelled"). Refuses a body announced larger than the free space of the target's volume and stops when the
// volume fills during the transfer. Fails with the URL check's sentence,
// "Cannot create HTTP client: {}", the sentence of the failed exchange,
// "That URL returned {status} {reason}.", "Cannot write the download: {}",
// the free-space sentences, or the system's error text for the partial
// file. Answers the number of bytes written.
Result<uint64_t> json_download_part(const std::string& url, const fs::path& target, JobProgress& progress,
                                    AfterFailure after_failure);

}  // namespace fw::jsonlarge
