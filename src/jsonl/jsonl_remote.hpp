#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace fw::jsonl {

inline constexpr int64_t kDownloadMaxIdleSeconds = 604800;        // 7 days
inline constexpr uint64_t kDownloadMaxTotalBytes = 4294967296ULL;  // 4 GiB

// Removes old download copies of remote JSONL and CSV files from the private
// temporary folder: files unused (the later of modification and access time)
// for more than 7 days, then the least recently used while the rest exceed
// 4 GiB. Never fails; run on a thread of its own at each launch.
void prune_temp_downloads();

// The same over the folders `fennowick-jsonl` and `fennowick-csv` in `base`,
// with `now` in seconds since 1970.
void prune_download_folders(const std::filesystem::path& base, int64_t now, uint64_t max_total = kDownloadMaxTotalBytes);

}  // namespace fw::jsonl
