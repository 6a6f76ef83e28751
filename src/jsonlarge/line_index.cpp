/*
 * Builds a sparse line index by finding line feeds, and looks checkpoints up in it. The build cuts
 * the file into byte ranges, collects checkpoints in each with line numbers local to that range,
 * then joins them in file order, adding the line feeds of the ranges before. Each scan has its own
 * descriptor, buffer and result; the scans meet only in the shared progress object. The lookups
 * are binary searches, so they need the ascending order that this joining gives.
 */
#include "jsonlarge/line_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

namespace {

constexpr size_t kScanChunk = 4 << 20;

// Bit i set when p[i] is a line feed, for 64 bytes.
inline uint64_t line_feed_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t m0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
  uint64_t m1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)));
  uint64_t m2 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), lf)));
  uint64_t m3 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), lf)));
  // Each part holds 16 bits for 16 bytes: a line feed at p[20] is bit 4 of m1 and lands here as
  // bit 20.
  return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
#else
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= uint64_t{p[i] == '\n'} << i;
  return m;
#endif
}

// The scan of one range [from, to) of the file: line starts s with
// from < s ≤ to (and s < size) are candidates; with `from` 0 the start of
// the file is the first block. Line numbers are local: the line feeds of
// this range before s.
struct RangeScan {
  // `size` is the whole file's size, not the range's: a line feed at the end of a range still
  // starts a line, one at the end of the file does not.
  uint64_t from = 0, to = 0, size = 0;
  uint64_t line_feeds = 0;
  std::vector<Block> blocks;
  std::string error;
};

void scan_range(const fs::path& path, RangeScan& r, JobProgress& progress) {
  Fd fd = Fd::open_read(path);
  if (!fd) {
    r.error = "Cannot open file: " + sys_error_text(errno);
    return;
  }
  std::unique_ptr<char[]> buf(new char[kScanChunk + 64]);
  bool have_block = false;
  uint64_t block_off = 0, block_line = 0, lines = 0;
  if (r.from == 0) {
    r.blocks.push_back({0, 0});
    have_block = true;
  }
  uint64_t pos = r.from;
  while (pos < r.to) {
    if (progress.cancel.load(std::memory_order_relaxed)) {
      r.error = "cancelled";
      return;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(kScanChunk, r.to - pos));
    ssize_t got;
    do {
      got = ::pread(fd.get(), buf.get(), want, static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      r.error = "Read failed: " + sys_error_text(errno);
      return;
    }
    if (got == 0) break;  // the file shrank; what was read stands
    size_t n = static_cast<size_t>(got);
    // The last group of 64 is loaded whole and can reach 63 bytes past n, which the buffer's 64
    // spare bytes keep in bounds. With n = 100, the second group has 36 real bytes and the mask
    // below keeps just those bits.
    std::memset(buf.get() + n, 0, 64);
    for (size_t i = 0; i < n; i += 64) {
      uint64_t mask = line_feed_mask(buf.get() + i);
      if (n - i < 64) mask &= (uint64_t{1} << (n - i)) - 1;
      if (!mask) continue;
      uint64_t chunk_off = pos + i;
      int count = __builtin_popcountll(mask);
      if (have_block && lines + count - block_line < kBlockLines && chunk_off + 64 - block_off < kBlockSpan) {
        lines += static_cast<uint64_t>(count);
        continue;
      }
      while (mask) {
        int bit = __builtin_ctzll(mask);
        mask &= mask - 1;
        ++lines;
        uint64_t start = chunk_off + static_cast<uint64_t>(bit) + 1;
        // A line feed as the file's last byte is counted but begins no line, so no checkpoint may
        // point at the end of the file.
        if (start >= r.size) continue;
        if (!have_block || lines - block_line >= kBlockLines || start - block_off >= kBlockSpan) {
          r.blocks.push_back({start, lines});
          block_off = start;
          block_line = lines;
          have_block = true;
        }
      }
    }
    pos += n;
    progress.bytes_done.fetch_add(n, std::memory_order_relaxed);
  }
  r.line_feeds = lines;
}

}  // namespace

Result<LineIndex> jsonl_index_build(const fs::path& path, JobProgress& progress) {
  auto started = std::chrono::steady_clock::now();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Cannot stat file: " + sys_error_text(errno));
  {
    Fd probe = Fd::open_read(path);
    if (!probe) return fail("Cannot open file: " + sys_error_text(errno));
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  progress.bytes_total.store(size, std::memory_order_relaxed);

  size_t ranges = 1;
  if (size >= kParallelIndexBytes) {
    unsigned hw = std::thread::hardware_concurrency();
    ranges = std::clamp<size_t>(hw == 0 ? 1 : hw, 1, 8);
  }
  std::vector<RangeScan> scans(ranges);
  uint64_t step = size / ranges;
  for (size_t i = 0; i < ranges; ++i) {
    scans[i].from = i * step;
    // The last range takes the remainder of the division: 8388611 bytes in 4 ranges give a step of
    // 2097152 and a last range of 2097155.
    scans[i].to = i + 1 == ranges ? size : (i + 1) * step;
    scans[i].size = size;
  }
  if (ranges == 1) {
    scan_range(path, scans[0], progress);
  } else {
    std::vector<std::thread> threads;
    // `scans` has its final size before the threads start, so the element each one writes stays in
    // place; the results are read only after the joins.
    for (size_t i = 0; i < ranges; ++i)
      threads.emplace_back([&, i] { scan_range(path, scans[i], progress); });
    for (auto& t : threads) t.join();
  }
  for (const auto& s : scans)
    if (!s.error.empty()) return fail(s.error);

  LineIndex index;
  index.file_size = size;
  index.mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  uint64_t line_base = 0;
  for (auto& s : scans) {
    for (const Block& b : s.blocks) index.blocks.push_back({b.byte_offset, b.first_line + line_base});
    line_base += s.line_feeds;
  }
  if (index.blocks.empty()) index.blocks.push_back({0, 0});
  index.num_lines = line_base;
  if (size > 0) {
    // Bytes after the last line feed make one more line.
    Fd fd = Fd::open_read(path);
    // Starting from a line feed means that a failed open or read adds no line. "a\nb" has one line
    // feed and ends in another byte, so it counts 2 lines.
    char last = '\n';
    if (fd && ::pread(fd.get(), &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n') ++index.num_lines;
  }
  index.scan_ms = elapsed_ms(started);
  return index;
}

Block block_for_line(const std::vector<Block>& blocks, uint64_t line) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), line,
                             [](uint64_t l, const Block& b) { return l < b.first_line; });
  if (it == blocks.begin()) return Block{};
  return *(it - 1);
}

Block block_for_offset(const std::vector<Block>& blocks, uint64_t offset) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                             [](uint64_t o, const Block& b) { return o < b.byte_offset; });
  if (it == blocks.begin()) return Block{};
  return *(it - 1);
}

}  // namespace fw::jsonlarge
