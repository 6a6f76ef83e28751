/*
 * Finds where the lines of a file begin and keeps a sparse, sorted list of checkpoints, each a
 * byte offset with its line number, so that a line can be reached without reading from the start.
 * A build scans byte ranges separately with local line numbers, then joins them in file order; an
 * extension scans only the grown end. The index task tries a cached copy first, which has to match
 * the file's stamp and pass a consistency check, and otherwise builds and saves. Line reads start
 * at the checkpoint at or before the wanted line and count line feeds from there.
 */
#include "jsonl/jsonl_index.hpp"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "app/json_reader.hpp"
#include "app/task.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/file_io.hpp"
#include "viewer/index_cache.hpp"

namespace fw::jsonl {

namespace {

// The scan of one byte range: line starts s with from < s ≤ to (and
// s < size) are candidates for checkpoints. Line numbers are local: the line
// feeds of this range before s. The first line of a range whose start is
// not known to be a line start is not examined (it may have begun in the
// range before).
struct LineScan {
  uint64_t size = 0;
  // False until a range with an unknown start meets its first line start, which then becomes a
  // checkpoint whatever the distance.
  bool have_block = false;
  bool measure = false;  // whether the current line is examined
  uint64_t block_off = 0, block_line = 0;
  uint64_t lines = 0;
  uint64_t line_start = 0;
  uint64_t scanned_end = 0;
  char first = 0;
  bool first_pending = true;  // the current line's first byte is the next byte read
  std::vector<Block> blocks;
  std::vector<uint64_t> suspects;
  uint64_t suspect_total = 0;
  uint64_t max_line_bytes = 0;

  // `line_start_known`: `from` begins a line, so its line is examined and
  // the next checkpoint is measured from it.
  LineScan(uint64_t from, uint64_t file_size, bool line_start_known)
      : size(file_size),
        have_block(line_start_known),
        measure(line_start_known),
        block_off(from),
        line_start(from),
        scanned_end(from) {}

  // Chunks have to arrive in file order without gaps, as line_start, first and first_pending carry
  // over from one to the next.
  void on_chunk(const char* data, size_t n, uint64_t offset) {
    if (n == 0) return;
    if (first_pending) {
      // Line 0 is looked at past a byte-order mark (a chunk ends before the
      // file does only after far more than its 3 bytes).
      first = data[offset == 0 && n > kByteOrderMark.size() ? byte_order_mark_bytes({data, n}) : 0];
      first_pending = false;
    }
    viewer::for_each_of_one(data, n, '\n', [&](size_t pos) {
      const uint64_t g = offset + pos;
      if (measure) {
        max_line_bytes = std::max(max_line_bytes, g - line_start);
        // An empty line is a suspect too, since its first byte is its own line feed. The test is
        // made on reaching the line feed, so an unterminated last line is not judged.
        if (first != '{') {
          ++suspect_total;
          if (suspects.size() < kMaxSuspectLines) suspects.push_back(lines);
        }
      }
      measure = true;
      ++lines;
      const uint64_t start = g + 1;
      line_start = start;
      if (pos + 1 < n) {
        first = data[pos + 1];
      } else {
        // The line feed ended the chunk, so the new line's first byte is taken from the next one.
        first_pending = true;
      }
      // The line feed was the file's last byte: no line starts here, so no checkpoint may point
      // here. This leaves only the lambda.
      if (start >= size) return;
      // Either limit is enough: short lines reach kBlockLines, long ones kBlockSpan. After a line
      // of kBlockSpan bytes or more, the next line gets a checkpoint at once.
      if (!have_block || lines - block_line >= kBlockLines || start - block_off >= kBlockSpan) {
        blocks.push_back({start, lines});
        block_off = start;
        block_line = lines;
        have_block = true;
      }
    });
    // trailing() compares this with line_start: for "abc\nde" they end as 6 and 4, so a last line
    // is open; for "abc\n" both are 4 and none is.
    scanned_end = offset + n;
  }

  // Bytes after the last line feed read: an unterminated last line.
  bool trailing() const { return line_start < scanned_end; }
};

Result<LineScan> scan_lines(const fs::path& path, viewer::ByteRange range, uint64_t size, bool line_start_known,
                            viewer::ScanProgress& progress) {
  LineScan scan(range.start, size, line_start_known);
  int previous = -1;
  FW_TRY_STATUS(viewer::RangeReader::read(
      path.string(), range, progress, previous,
      [&scan](const char* data, size_t n, uint64_t offset) { scan.on_chunk(data, n, offset); }));
  return scan;
}

}  // namespace

Result<LineIndex> jsonl_index_build(const fs::path& path, viewer::ScanProgress& progress) {
  auto started = std::chrono::steady_clock::now();
  auto st = viewer::stat_file(path);
  if (!st) return fail("Cannot stat file: " + st.message());
  const uint64_t size = st->size;
  if (size == 0) {
    // An empty file is opened too, so an unreadable one fails alike.
    int previous = -1;
    FW_TRY_STATUS(
        viewer::RangeReader::read(path.string(), {0, 0}, progress, previous, [](const char*, size_t, uint64_t) {}));
  }
  progress.bytes_total.store(size, std::memory_order_relaxed);

  const auto ranges = viewer::split_ranges(size, viewer::scan_threads_for(size));
  FW_TRY(std::vector<LineScan> scans,
         viewer::run_range_scans<LineScan>(ranges, [&](size_t k, viewer::ByteRange r) -> Result<LineScan> {
           FW_TRY(LineScan scan, scan_lines(path, r, size, k == 0, progress));
           if (k == 0) scan.blocks.insert(scan.blocks.begin(), Block{0, 0});
           return scan;
         }));

  LineIndex index;
  index.file_size = size;
  index.mtime_ms = static_cast<int64_t>(st->mtime_ms);
  uint64_t line_base = 0;
  for (const LineScan& s : scans) {
    for (const Block& b : s.blocks) index.blocks.push_back({b.byte_offset, b.first_line + line_base});
    for (uint64_t n : s.suspects)
      if (index.suspect_lines.size() < kMaxSuspectLines) index.suspect_lines.push_back(n + line_base);
    index.suspect_total += s.suspect_total;
    index.max_line_bytes = std::max(index.max_line_bytes, s.max_line_bytes);
    line_base += s.lines;
  }
  if (index.blocks.empty()) index.blocks.push_back({0, 0});
  // Bytes after the last line feed make one more line.
  index.num_lines = line_base + (!scans.empty() && scans.back().trailing() ? 1 : 0);
  index.scan_ms = ms_since(started);
  return index;
}

Result<LineIndex> jsonl_index_build(const fs::path& path) {
  viewer::ScanProgress progress;
  FW_TRY(LineIndex index, jsonl_index_build(path, progress));
  // consistent() accepts an index of a zero-byte file only without checkpoints, so the one the
  // build adds is dropped; otherwise the saved copy would be refused on load.
  if (index.file_size == 0) index.blocks.clear();
  return index;
}

// Updates the index in place for a file that has grown past `from`, the end it covered before. The
// bytes before `from` are taken as unchanged. Every step that can fail comes before the first
// change to the index, so an error leaves it as it was.
Status jsonl_index_extend(LineIndex& index, const fs::path& path, uint64_t from) {
  const auto started = std::chrono::steady_clock::now();
  auto st = viewer::stat_file(path);
  if (!st) return fail("Cannot stat file: " + st.message());
  const uint64_t size = st->size;
  // A file that has not grown, or has shrunk, changes nothing, the stored time included.
  if (size <= from) return {};
  viewer::ScanProgress progress;

  // An old end inside a line (a line longer than a growth step): that line
  // is counted already and its start may hold a checkpoint; scan it again
  // from its start and count it once.
  uint64_t start = from;
  uint64_t base_lines = index.num_lines;
  if (from > 0 && index.num_lines > 0) {
    FW_TRY(std::string before, viewer::read_range_bytes(path, from - 1, from));
    if (before.size() == 1 && before[0] != '\n') {
      // A checkpoint is a known line start at or before the open line. Reading from there, each
      // chunk's last line feed replaces the one found before, so the open line's start remains;
      // with no line feed it is the checkpoint itself.
      const uint64_t block_start = block_for_offset(index.blocks, from - 1).byte_offset;
      uint64_t line_start = block_start;
      int previous = -1;
      FW_TRY_STATUS(viewer::RangeReader::read(
          path.string(), {block_start, from}, progress, previous, [&](const char* data, size_t n, uint64_t offset) {
            if (const void* p = ::memrchr(data, '\n', n))
              line_start = offset + static_cast<uint64_t>(static_cast<const char*>(p) - data) + 1;
          }));
      start = line_start;
      // For "a\nbc" the index holds 2 lines and `from` is 4. When "d\n" is added, the scan starts
      // again at offset 2 with base_lines 1, meets one line feed, and the total is still 2.
      base_lines = index.num_lines - 1;
    }
  }

  // One scan of [start, size), which begins at a line start.
  FW_TRY(LineScan s, scan_lines(path, {start, size}, size, true, progress));
  // The scan does not store a checkpoint for its own start, so it is added here unless the list
  // already reaches that line. The loop below likewise takes only later lines, which keeps
  // first_line strictly rising.
  if (index.blocks.empty() || index.blocks.back().first_line < base_lines) index.blocks.push_back({start, base_lines});
  for (const Block& c : s.blocks) {
    if (base_lines + c.first_line > index.blocks.back().first_line)
      index.blocks.push_back({c.byte_offset, base_lines + c.first_line});
  }
  // The line scanned again is not listed twice: a line is judged only at its line feed, which it
  // did not have before.
  for (uint64_t n : s.suspects) {
    if (index.suspect_lines.size() >= kMaxSuspectLines) break;
    index.suspect_lines.push_back(base_lines + n);
  }
  index.suspect_total += s.suspect_total;
  index.max_line_bytes = std::max(index.max_line_bytes, s.max_line_bytes);
  index.num_lines = base_lines + s.lines + (s.trailing() ? 1 : 0);
  index.file_size = size;
  index.mtime_ms = static_cast<int64_t>(st->mtime_ms);
  index.scan_ms += ms_since(started);
  const uint64_t limit = std::max<uint64_t>(index.num_lines, 1);
  while (!index.blocks.empty() && index.blocks.back().first_line >= limit) index.blocks.pop_back();
  return {};
}

// Needs blocks sorted by first_line. A line that is itself a checkpoint gets that one, since
// upper_bound stops only at a greater number; with none at or before it, the result is a default
// Block.
Block block_for_line(const std::vector<Block>& blocks, uint64_t line) {
  auto it =
      std::upper_bound(blocks.begin(), blocks.end(), line, [](uint64_t l, const Block& b) { return l < b.first_line; });
  if (it == blocks.begin()) return Block{};
  return *(it - 1);
}

Block block_for_offset(const std::vector<Block>& blocks, uint64_t offset) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                             [](uint64_t o, const Block& b) { return o < b.byte_offset; });
  if (it == blocks.begin()) return Block{};
  return *(it - 1);
}

// --- cache -------------------------------------------------------------------

namespace {

viewer::IndexCache cache_in(const fs::path& dir) { return viewer::IndexCache(dir, "jsonl"); }

}  // namespace

fs::path jsonl_index_dir() { return viewer::IndexCache::default_dir("jsonl-index"); }

fs::path jsonl_index_cache_path(const fs::path& dir, const fs::path& path) { return cache_in(dir).file_of(path); }

std::string jsonl_index_to_text(const LineIndex& index) {
  nlohmann::ordered_json j;
  // The time is written unsigned because read_u64 refuses negative numbers; a time of -1 is stored
  // as 18446744073709551615 and cast back on reading.
  viewer::write_index_stamp(j, {index.version, index.file_size, static_cast<uint64_t>(index.mtime_ms)});
  auto blocks = nlohmann::ordered_json::array();
  for (const Block& b : index.blocks) blocks.push_back({{"byte_offset", b.byte_offset}, {"first_line", b.first_line}});
  j["blocks"] = std::move(blocks);
  j["num_lines"] = index.num_lines;
  j["suspect_lines"] = index.suspect_lines;
  j["suspect_total"] = index.suspect_total;
  j["max_line_bytes"] = index.max_line_bytes;
  j["scan_ms"] = index.scan_ms;
  j["remote_etag"] = index.remote_etag ? nlohmann::ordered_json(*index.remote_etag) : nlohmann::ordered_json(nullptr);
  return fw::json::safe_dump(j);
}

namespace {

// A parse callback that refuses objects with a repeated key.
struct NoDuplicates {
  // One key list for each object still open, so a key may recur at another depth: {"a":{"a":1}}
  // passes and {"a":1,"a":2} throws, which jsonl_index_from_text turns into no index.
  std::vector<std::vector<std::string>> seen;
  bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty()) {
      const std::string& k = parsed.get_ref<const std::string&>();
      auto& keys = seen.back();
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) throw std::runtime_error("duplicate key");
      keys.push_back(k);
    }
    return true;
  }
};

// Refuses a missing key, a negative number, a fraction and a string alike, and then leaves out
// unchanged.
bool read_u64(const nlohmann::json& j, const char* key, uint64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

}  // namespace

std::optional<LineIndex> jsonl_index_from_text(const std::string& text) {
  nlohmann::json j;
  try {
    NoDuplicates check;
    j = nlohmann::json::parse(
        text, [&check](int d, nlohmann::json::parse_event_t e, nlohmann::json& p) { return check(d, e, p); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  LineIndex index;
  uint64_t version = 0, mtime = 0;
  if (j.contains("version") && !read_u64(j, "version", version)) return std::nullopt;
  // Clamped rather than cut to 32 bits: 4294967297 would wrap to 1 and could pass for a real
  // version.
  index.version = static_cast<uint32_t>(std::min<uint64_t>(version, UINT32_MAX));
  if (!read_u64(j, "file_size", index.file_size) || !read_u64(j, "mtime_ms", mtime) ||
      !read_u64(j, "num_lines", index.num_lines) || !read_u64(j, "suspect_total", index.suspect_total) ||
      !read_u64(j, "max_line_bytes", index.max_line_bytes) || !read_u64(j, "scan_ms", index.scan_ms))
    return std::nullopt;
  index.mtime_ms = static_cast<int64_t>(mtime);
  auto blocks = j.find("blocks");
  auto suspects = j.find("suspect_lines");
  if (blocks == j.end() || !blocks->is_array() || suspects == j.end() || !suspects->is_array()) return std::nullopt;
  for (const auto& b : *blocks) {
    Block block;
    if (!b.is_object() || !read_u64(b, "byte_offset", block.byte_offset) ||
        !read_u64(b, "first_line", block.first_line))
      return std::nullopt;
    index.blocks.push_back(block);
  }
  for (const auto& s : *suspects) {
    if (!s.is_number_unsigned()) return std::nullopt;
    index.suspect_lines.push_back(s.get<uint64_t>());
  }
  if (auto etag = j.find("remote_etag"); etag != j.end() && !etag->is_null()) {
    if (!etag->is_string()) return std::nullopt;
    index.remote_etag = etag->get<std::string>();
  }
  return index;
}

namespace {

// Whether the index can describe a file of its size: a cache file that
// claims more lines, checkpoints or suspects than such a file holds must
// never steer a read, a save or an export. Every line holds at least one
// byte (its line feed, or the bytes of an unterminated last line).
bool consistent(const LineIndex& x) {
  if (x.suspect_lines.size() > kMaxSuspectLines || x.suspect_total < x.suspect_lines.size() ||
      x.suspect_total > x.num_lines || x.max_line_bytes > x.file_size)
    return false;
  for (size_t i = 0; i < x.suspect_lines.size(); ++i)
    if (x.suspect_lines[i] >= x.num_lines || (i > 0 && x.suspect_lines[i] <= x.suspect_lines[i - 1])) return false;
  if (x.file_size == 0) return x.blocks.empty() && x.num_lines == 0;
  if (x.num_lines == 0 || x.num_lines > x.file_size) return false;
  if (x.blocks.empty() || x.blocks.front().byte_offset != 0 || x.blocks.front().first_line != 0) return false;
  for (size_t i = 1; i < x.blocks.size(); ++i) {
    const Block& b = x.blocks[i];
    const Block& p = x.blocks[i - 1];
    if (b.byte_offset >= x.file_size || b.first_line >= x.num_lines) return false;
    if (b.first_line <= p.first_line || b.byte_offset <= p.byte_offset) return false;
    // Each line between two checkpoints takes at least one byte, so 10 lines within 5 bytes are
    // refused.
    if (b.byte_offset - p.byte_offset < b.first_line - p.first_line) return false;
  }
  const Block& last = x.blocks.back();
  return x.file_size - last.byte_offset >= x.num_lines - last.first_line;
}

}  // namespace

std::optional<LineIndex> jsonl_index_load(const fs::path& dir, const fs::path& path) {
  const auto cache = cache_in(dir);
  auto cached = cache.read(path);
  if (!cached) return std::nullopt;
  auto index = jsonl_index_from_text(cached->text);
  // The stamp is compared with the file's present state before the contents are checked. Any
  // failure gives no index, which makes jsonl_index_task build a new one.
  if (!index ||
      !viewer::IndexCache::current({index->version, index->file_size, static_cast<uint64_t>(index->mtime_ms)},
                                   cached->file, kIndexVersion) ||
      !consistent(*index))
    return std::nullopt;
  cache.mark_used(path);
  return index;
}

void jsonl_index_save(const fs::path& dir, const fs::path& path, const LineIndex& index) {
  cache_in(dir).save(path, jsonl_index_to_text(index));
}

void jsonl_index_remove(const fs::path& dir, const fs::path& path) { cache_in(dir).remove(path); }

Result<IndexTaskResult> jsonl_index_task(const fs::path& dir, const fs::path& path) {
  if (auto cached = jsonl_index_load(dir, path)) return IndexTaskResult{std::move(*cached), true};
  FW_TRY(LineIndex index, jsonl_index_build(path));
  jsonl_index_save(dir, path, index);
  return IndexTaskResult{std::move(index), false};
}

// --- line reads ----------------------------------------------------------------

Result<LineSlots> jsonl_read_line(const viewer::RangeSource& file, const LineIndex& index, const EditedLines& edited,
                                  const std::vector<uint64_t>& numbers) {
  LineSlots out;
  // One slot for each requested number, in the caller's order; a number with no such line keeps an
  // empty slot.
  out.lines.resize(numbers.size());
  std::string bytes;
  size_t i = 0;
  while (i < numbers.size()) {
    // Consecutive numbers share one read: 5, 6, 7, 20 makes two runs. A repeated or falling number
    // starts a new run, so the list need not be sorted.
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    const uint64_t first = numbers[i], last = numbers[j];
    uint64_t from = 0, to = index.file_size, line = 0;
    if (!index.blocks.empty() && first < index.num_lines) {
      auto after = [&](uint64_t l) {
        return std::upper_bound(index.blocks.begin(), index.blocks.end(), l,
                                [](uint64_t v, const Block& b) { return v < b.first_line; });
      };
      auto a = after(first);
      auto b = after(last);  // the block after the one `last` is in: its start ends `last`
      if (a != index.blocks.begin()) --a;
      from = a->byte_offset;
      line = a->first_line;
      to = b == index.blocks.end() ? index.file_size : b->byte_offset;
    }
    // A run that starts past the last line reads nothing, but its slots can still be filled from
    // the edits below.
    if (first < index.num_lines && from < to) {
      FW_TRY(size_t got, file.read_into(from, to, bytes));
      out.bytes_read += got;
      std::string_view view(bytes.data(), got);
      size_t k = i;
      size_t p = 0;
      while (p <= view.size() && line <= last) {
        size_t nl = view.find('\n', p);
        bool at_end = nl == std::string_view::npos;
        if (at_end && p == view.size()) break;  // nothing after the last line feed
        std::string_view text = view.substr(p, at_end ? std::string_view::npos : nl - p);
        if (line >= first) {
          if (line == 0) text.remove_prefix(byte_order_mark_bytes(text));
          while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
          if (k <= j && numbers[k] == line) out.lines[k++] = viewer::utf8_lossy(text);
        }
        ++line;
        if (at_end) break;
        p = nl + 1;
      }
    }
    i = j + 1;
  }
  // Edits are laid over last, so they replace what the file holds.
  if (!edited.empty())
    for (size_t k = 0; k < numbers.size(); ++k)
      if (auto it = edited.find(numbers[k]); it != edited.end()) out.lines[k] = it->second;
  return out;
}

Result<std::optional<std::string>> jsonl_line_text(const viewer::RangeSource& file, const LineIndex& index,
                                                   const EditedLines& edited, uint64_t line) {
  FW_TRY(LineSlots slots, jsonl_read_line(file, index, edited, {line}));
  return std::move(slots.lines[0]);
}

// Gives the line's bytes as [start, end) in the file, without byte-order mark, closing CRs or line
// feed. It reads in pieces of 4 MiB, so a long line is not held whole, and it does not look at
// edits.
Result<std::optional<std::pair<uint64_t, uint64_t>>> jsonl_line_range(const viewer::RangeSource& file,
                                                                      const LineIndex& index, uint64_t number) {
  using Range = std::optional<std::pair<uint64_t, uint64_t>>;
  if (number >= index.num_lines || index.blocks.empty()) return Range();
  auto block = std::upper_bound(index.blocks.begin(), index.blocks.end(), number,
                                [](uint64_t v, const Block& b) { return v < b.first_line; });
  if (block != index.blocks.begin()) --block;
  uint64_t line = block->first_line;
  FW_TRY(viewer::SharedFd fd, file.descriptor());
  constexpr size_t kPiece = size_t{4} << 20;
  std::string buffer(kPiece, '\0');
  // UINT64_MAX means that the line's start has not been reached yet.
  uint64_t start = line == number ? block->byte_offset : UINT64_MAX;
  uint64_t crs = 0;  // CR bytes just before the place reached, inside the line
  uint64_t at = block->byte_offset;
  while (at < index.file_size) {
    FW_TRY(size_t got,
           viewer::read_range_into(fd->get(), at, std::min<uint64_t>(index.file_size, at + kPiece), buffer));
    // The file ended before the size the index recorded; what was read so far decides the answer.
    if (got == 0) break;
    const char* p = buffer.data();
    size_t k = 0;
    // A byte-order mark at the start of the file is no part of line 0.
    if (at == 0 && start == 0) start = byte_order_mark_bytes({p, got});
    while (k < got) {
      const void* hit = ::memchr(p + k, '\n', got - k);
      const size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : got;
      if (start != UINT64_MAX) {
        // Inside the line: count the CRs that end what was read of it.
        size_t back = lf;
        while (back > k && p[back - 1] == '\r') --back;
        // CRs may be split between pieces. If one piece ends in "ab\r" and the next begins with
        // "\r\n", the first leaves crs at 1; in the second everything before the line feed is CR,
        // so it is added to make 2. Any other byte starts the count afresh.
        crs = back == k ? crs + (lf - k) : lf - back;
        if (hit) {
          const uint64_t end = at + lf;
          return Range(std::make_pair(start, end - std::min(crs, end - start)));
        }
      } else if (hit && ++line == number) {
        // The line feed just met ended line number - 1, so the wanted line starts on the next
        // byte, perhaps in the next piece.
        start = at + lf + 1;
        crs = 0;
      }
      k = lf + (hit ? 1 : 0);
    }
    at += got;
  }
  // The line runs to the end of the file, or begins right at its end (then
  // there is no such line).
  if (start == UINT64_MAX || start >= at) return Range();
  return Range(std::make_pair(start, at - std::min(crs, at - start)));
}

}  // namespace fw::jsonl
