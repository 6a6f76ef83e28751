#pragma once
// Reading archives and gzip streams held in memory, for the explorer's
// previews and archive listings. Everything here is pure work on bytes and
// runs on the blocking pool; texts of failures are the sentences the
// commands answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "s3/s3_records.hpp"

namespace fw::s3 {

// Default most decompressed bytes a preview answers (20 MiB).
inline constexpr uint64_t kPreviewDefaultBytes = 20971520;

// Decodes every member of a gzip stream in turn, handing each decoded piece
// to `sink`, so concatenated members read as their joined content; bytes
// after a member that open no further member are ignored.
// Stops early, without error, when `sink` answers false. A damaged stream,
// a missing trailer or input that is not gzip fails with a reason of our
// own ("it is cut short", "it is not gzip data", …).
Status gunzip_each(std::string_view data, const std::function<bool(std::string_view)>& sink);

// At most `limit` decompressed bytes of a gzip object, or
// "Failed to decompress {key}: {reason}".
Result<std::string> gunzip_blocking(std::string_view data, const std::string& key, uint64_t limit);

// The decompressed size of a gzip stream.
Result<uint64_t> gzip_uncompressed_size(std::string_view data);

// The decompressed bytes (at most `limit`) of the entry named exactly
// `entry`. Failures: "Failed to open ZIP archive: {}", "PASSWORD_REQUIRED",
// "INVALID_PASSWORD", "Failed to read {entry}: {}". An empty password counts
// as none.
Result<std::string> read_zip_entry(std::string_view archive, const std::string& entry,
                                   const std::optional<std::string>& password, uint64_t limit);

// The central directory of a ZIP archive: the first `max_entries` entries,
// stopping early once the sizes listed so far exceed `max_bytes`.
Result<S3ArchiveListing> list_zip(std::string_view archive, uint64_t max_entries, uint64_t max_bytes);

// The entries of a 7z archive (no password), or "Failed to open 7z archive: {}".
Result<S3ArchiveListing> list_7z_blocking(std::string_view archive, uint64_t max_entries);

// The most bytes of one tar entry's name that a listing keeps (4 KiB, the
// longest path this system opens): a longer name, from a long-name header or
// an extended header, is cut at a whole character and ends with
// "… (cut at 4096 bytes of a name of {n} bytes)".
inline constexpr size_t kTarNameLimit = 4096;

// The entries of a tar archive, plain or compressed with gzip (every
// member), bzip2 or xz, as its first bytes tell; every entry is counted, the
// first `max_entries` are listed. A size that runs past the end of the
// archive is refused with a sentence that names the entry.
Result<S3ArchiveListing> list_tar(std::string_view archive, uint64_t max_entries);

// "%Y-%m-%d %H:%M:%S" of a UTC time in seconds since 1970; empty when the
// time cannot be written.
std::string format_archive_time(int64_t seconds);

// A stored ZIP name as text: itself when valid UTF-8, else read as code
// page 437.
std::string zip_name_text(std::string_view raw);

}  // namespace fw::s3
