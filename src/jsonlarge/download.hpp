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

// GETs an http or https URL (redirects too must stay on http or https) into
// `target`: the body streams through a 1 MiB buffer into the target's
// partial file (extension replaced by "part"), which is moved into place at
// the end. Counts received bytes into `progress` (total: the announced
// length, 0 when none) and stops within moments once its cancel flag is
// set, deleting the partial file ("Cancelled"). Refuses a body announced
// larger than the free space of the target's volume and stops when the
// volume fills during the transfer. Fails with the URL check's sentence,
// "Cannot create HTTP client: {}", the sentence of the failed exchange,
// "That URL returned {status} {reason}.", "Cannot write the download: {}",
// the free-space sentences, or the system's error text for the partial
// file. Answers the number of bytes written.
Result<uint64_t> json_download_part(const std::string& url, const fs::path& target, JobProgress& progress);

}  // namespace fw::jsonlarge
