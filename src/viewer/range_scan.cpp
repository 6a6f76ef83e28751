/*
 * Splits a file into byte ranges and reads one range chunk by chunk for a caller's callback. The
 * thread count comes from the processors available and the file size, and it decides how many
 * ranges are cut. Each read opens its own descriptor and uses positioned reads, so parallel ranges
 * share no file offset, only the progress counters and the cancel flag.
 */
#include "viewer/range_scan.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::viewer {

unsigned scan_parallelism(unsigned max_threads) {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has; the hardware count is only the fallback.
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n < max_threads ? n : max_threads;
}

unsigned scan_threads_for(uint64_t size) { return size < kParallelScanMinBytes ? 1 : scan_parallelism(); }

std::vector<ByteRange> split_ranges(uint64_t size, unsigned threads) {
  std::vector<ByteRange> out;
  if (size == 0) return out;
  if (threads == 0) threads = 1;
  // Rounding up keeps the number of ranges at or below `threads`. Size 10 with 4 threads gives
  // length 3 and ranges 0-3, 3-6, 6-9 and 9-10; size 5 with 4 threads gives length 2 and only
  // three ranges.
  const uint64_t length = (size + threads - 1) / threads;
  for (uint64_t start = 0; start < size; start += length) out.push_back({start, std::min(start + length, size)});
  return out;
}

Status RangeReader::read(const std::string& path, ByteRange range, ScanProgress& progress, int& previous_byte,
                         const std::function<void(const char*, size_t, uint64_t)>& on_chunk, size_t chunk_bytes) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail("Cannot open file: " + errno_text());
  previous_byte = -1;
  // The preceding byte lets a scan tell how the range before it ended. It is fetched before the
  // empty-range return, so an empty range reports it too.
  if (range.start > 0) {
    unsigned char c;
    if (::pread(f.get(), &c, 1, static_cast<off_t>(range.start - 1)) == 1) previous_byte = c;
  }
  if (range.end <= range.start) return {};
  ::posix_fadvise(f.get(), static_cast<off_t>(range.start), static_cast<off_t>(range.end - range.start),
                  POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<char[]> buffer(new char[chunk_bytes]);
  uint64_t offset = range.start;
  while (offset < range.end) {
    if (progress.cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, "cancelled");
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_bytes, range.end - offset));
    size_t got = 0;
    // `pread` may return less than asked, so the chunk is filled in a loop. Only the end of the
    // file leaves it short, which is why a short chunk can end the scan below.
    while (got < want) {
      ssize_t n = ::pread(f.get(), buffer.get() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("Read failed: " + errno_text());
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    on_chunk(buffer.get(), got, offset);
    // Counted after the callback returns, so progress covers only bytes already handed over.
    progress.bytes_scanned.fetch_add(got, std::memory_order_relaxed);
    offset += got;
    if (got < want) break;
  }
  return {};
}

}  // namespace fw::viewer
