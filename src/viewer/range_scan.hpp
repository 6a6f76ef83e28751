#pragma once
// Parallel scans of a file split into consecutive byte ranges, one scoped
// thread per range: the record index of the CSV viewer and the line index
// of the JSONL viewer are built on it, and the filters of both size their
// range threads by scan_threads_for. The caller stitches the per-range
// results in range order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace fw::viewer {

// [start, end) of a file.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// Shared by every range of one scan: bytes scanned so far (added to per
// chunk, relaxed), the bytes the scan will read when its owner sets them,
// and a cancel flag read before every read.
struct ScanProgress {
  std::atomic<uint64_t> bytes_scanned{0};
  std::atomic<uint64_t> bytes_total{0};
  std::atomic<bool> cancel{false};
};

// Files below this size are scanned as one range; above it, in as many
// ranges as there are threads.
inline constexpr uint64_t kParallelScanMinBytes = 8ull * 1024 * 1024;
inline constexpr unsigned kMaxScanThreads = 8;

// The smaller of the processors available to this process and `max_threads`;
// 1 when that cannot be read.
unsigned scan_parallelism(unsigned max_threads = kMaxScanThreads);

// The thread count of a scan over `size` bytes: 1 below kParallelScanMinBytes,
// else scan_parallelism().
unsigned scan_threads_for(uint64_t size);

// Cuts [0, size) into ranges of ceil(size / threads) bytes; the last one is
// shorter. Empty for size 0.
std::vector<ByteRange> split_ranges(uint64_t size, unsigned threads);

// Runs `scan(k, range)` (answering Result<T>) for every range, byte ranges
// or row ranges, each on its own thread (the first on the caller's), and
// waits for all. Answers the results in range order, or the error of the
// first range (in range order) that failed; a range whose scan threw fails
// with "scan thread panicked". Ranges whose thread the system refuses to
// start are scanned by the threads that did start.
template <class T, class Range, class Scan>
Result<std::vector<T>> run_range_scans(const std::vector<Range>& ranges, Scan&& scan);

// The reader of one range: opens the file, reads [start, end) in
// chunks of at most `chunk_bytes` into one reused buffer and hands each chunk
// to `on_chunk(data, size, absolute_offset)`. Also gives the byte before
// `start` (or -1 when none). Errors: "Cannot open file: {}", "Read failed:
// {}" (reads are positioned, so no seek can fail), "cancelled" (checked
// before every read). A read that returns nothing ends the range early (the
// file shrank).
struct RangeReader {
  static constexpr size_t kChunkBytes = 1 << 20;
  static Status read(const std::string& path, ByteRange range, ScanProgress& progress, int& previous_byte,
                     const std::function<void(const char* data, size_t size, uint64_t offset)>& on_chunk,
                     size_t chunk_bytes = kChunkBytes);
};

}  // namespace fw::viewer

#include "viewer/range_scan_impl.hpp"
