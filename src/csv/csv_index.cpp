#include "csv/csv_index.hpp"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "app/task.hpp"
#include "csv/csv_codec.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/file_io.hpp"
#include "viewer/index_cache.hpp"

namespace fw::csv {

namespace fs = std::filesystem;

namespace {

// One assumed quote state of a range scan.
struct ScanState {
  bool in_quote = false;
  bool measure = false;  // the current record's start is known
  uint64_t records = 0;
  uint64_t cp_records = 0;
  uint64_t cp_offset = 0;
  uint64_t record_start = 0;
  uint64_t max_bytes = 0;
  std::vector<std::pair<uint64_t, uint64_t>> checkpoints;

  void on_record_end(uint64_t n) {
    if (measure) max_bytes = std::max(max_bytes, n - record_start);
    measure = true;
    ++records;
    if (records - cp_records >= kBlockRecords || n + 1 - cp_offset >= kBlockBytes) {
      checkpoints.emplace_back(records, n + 1);
      cp_records = records;
      cp_offset = n + 1;
    }
    record_start = n + 1;
  }

  RangeScan finish(uint64_t end) {
    RangeScan out;
    out.checkpoints = std::move(checkpoints);
    out.records = records;
    out.max_record_bytes = max_bytes;
    out.trailing_bytes = end > record_start ? end - record_start : 0;
    out.ends_in_quotes = in_quote;
    return out;
  }
};

// Visits the quote and LF bytes of one chunk for both states. `before`
// holds the (up to) four bytes before the chunk, last one last, and becomes
// the chunk's last four: a quote's field start can depend on a record's
// byte-order mark ahead of it.
void scan_chunk(const char* data, size_t size, uint64_t offset, char d, char q, std::string& before, ScanState& a,
                ScanState& b) {
  auto on_byte = [&](size_t pos) {
    if (data[pos] == q) {
      // The bytes ahead of the quote (four at most, fewer near the start of
      // the file), then the quote, judged as the text they begin.
      char ahead[5];
      const size_t m = static_cast<size_t>(std::min<uint64_t>({4, offset + pos, pos + before.size()}));
      for (size_t back = 1; back <= m; ++back)
        ahead[m - back] = pos >= back ? data[pos - back] : before[before.size() - (back - pos)];
      ahead[m] = q;
      const bool opens = quote_opens_field(ahead, m, d, q);
      // A quote closes quoting, or opens it at a field start.
      a.in_quote = a.in_quote ? false : opens;
      b.in_quote = b.in_quote ? false : opens;
    } else {
      const uint64_t n = offset + pos;
      if (!a.in_quote) a.on_record_end(n);
      if (!b.in_quote) b.on_record_end(n);
    }
  };
  size_t base = 0;
  for (; base + 64 <= size; base += 64) {
    uint64_t mask = viewer::match_mask64(data + base, q, '\n');
    while (mask) {
      on_byte(base + static_cast<size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
  for (size_t pos = base; pos < size; ++pos) {
    if (data[pos] == q || data[pos] == '\n') on_byte(pos);
  }
  if (size >= 4) {
    before.assign(data + size - 4, 4);
  } else {
    before.append(data, size);
    if (before.size() > 4) before.erase(0, before.size() - 4);
  }
}

void tidy_blocks(RecordIndex& index) {
  auto& blocks = index.blocks;
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Block& x, const Block& y) { return x.first_record < y.first_record; });
  std::vector<Block> kept;
  kept.reserve(blocks.size() + 1);
  for (const auto& blk : blocks) {
    if (!kept.empty() && kept.back().first_record == blk.first_record) continue;
    if (blk.first_record >= index.num_records) continue;
    kept.push_back(blk);
  }
  if (kept.empty() || kept.front().first_record != 0) kept.insert(kept.begin(), Block{0, 0});
  blocks = std::move(kept);
}

}  // namespace

Result<std::pair<RangeScan, RangeScan>> csv_index_scan_range(const std::string& path, uint64_t start, uint64_t end,
                                                             bool measure_first, char delimiter, char quote,
                                                             ScanProgress& progress) {
  ScanState a, b;
  for (ScanState* s : {&a, &b}) {
    s->cp_offset = start;
    s->record_start = start;
    s->measure = measure_first;
  }
  b.in_quote = true;
  if (start == 0) a.checkpoints.emplace_back(0, 0);
  std::string before;
  if (start > 0) {
    auto head = viewer::read_range_bytes(path, start - std::min<uint64_t>(start, 4), start);
    if (!head) return head.take_error();
    before = std::move(*head);
  }
  int prev = -1;
  auto status = viewer::RangeReader::read(path, {start, end}, progress, prev,
                                          [&](const char* data, size_t size, uint64_t offset) {
                                            scan_chunk(data, size, offset, delimiter, quote, before, a, b);
                                          });
  if (!status) return status.take_error();
  return std::make_pair(a.finish(end), b.finish(end));
}

Result<RecordIndex> csv_index_build_with_ranges(const std::string& path, char delimiter, char quote,
                                                ScanProgress& progress, unsigned range_count) {
  const auto started = std::chrono::steady_clock::now();
  auto st = viewer::stat_file(path);
  if (!st) return fail("Cannot stat file: " + st.message());
  RecordIndex index;
  index.file_size = st->size;
  index.mtime_ms = st->mtime_ms;
  index.delimiter = static_cast<uint8_t>(delimiter);
  index.quote = static_cast<uint8_t>(quote);
  if (st->size == 0) return index;

  const auto ranges = viewer::split_ranges(st->size, range_count);
  using Pair = std::pair<RangeScan, RangeScan>;
  auto scans = viewer::run_range_scans<Pair>(ranges, [&](size_t k, viewer::ByteRange r) -> Result<Pair> {
    return csv_index_scan_range(path, r.start, r.end, k == 0, delimiter, quote, progress);
  });
  if (!scans) return scans.take_error();

  uint64_t before = 0;
  bool inside = false;
  // The bytes after the last record end so far: a range without a record
  // end adds its whole length to the record begun before it.
  uint64_t trailing = 0;
  for (auto& pair : *scans) {
    const RangeScan& s = inside ? pair.second : pair.first;
    for (const auto& [records, offset] : s.checkpoints) index.blocks.push_back({offset, before + records});
    index.max_record_bytes = std::max(index.max_record_bytes, s.max_record_bytes);
    before += s.records;
    inside = s.ends_in_quotes;
    trailing = s.records > 0 ? s.trailing_bytes : trailing + s.trailing_bytes;
  }
  index.trailing_bytes = trailing;
  index.num_records = before + (index.trailing_bytes > 0 ? 1 : 0);
  tidy_blocks(index);
  index.scan_ms = ms_since(started);
  return index;
}

Result<RecordIndex> csv_index_build(const std::string& path, char delimiter, char quote, ScanProgress& progress) {
  auto st = viewer::stat_file(path);
  if (!st) return fail("Cannot stat file: " + st.message());
  return csv_index_build_with_ranges(path, delimiter, quote, progress, viewer::scan_threads_for(st->size));
}

Status csv_index_extend(RecordIndex& index, const std::string& path, uint64_t start) {
  const auto started = std::chrono::steady_clock::now();
  auto st = viewer::stat_file(path);
  if (!st) return fail("Cannot stat file: " + st.message());
  if (start >= st->size) return {};
  ScanProgress progress;
  auto scan = csv_index_scan_range(path, start, st->size, true, static_cast<char>(index.delimiter),
                                   static_cast<char>(index.quote), progress);
  if (!scan) return scan.take_error();
  const RangeScan& s = scan->first;
  const uint64_t v = index.num_records;
  if (index.blocks.empty() || index.blocks.back().first_record < v) index.blocks.push_back({start, v});
  for (const auto& [r, offset] : s.checkpoints) {
    if (v + r > index.blocks.back().first_record) index.blocks.push_back({offset, v + r});
  }
  index.num_records = v + s.records + (s.trailing_bytes > 0 ? 1 : 0);
  index.max_record_bytes = std::max(index.max_record_bytes, s.max_record_bytes);
  index.trailing_bytes = s.trailing_bytes;
  index.file_size = st->size;
  index.mtime_ms = st->mtime_ms;
  index.scan_ms += ms_since(started);
  const uint64_t limit = std::max<uint64_t>(index.num_records, 1);
  while (!index.blocks.empty() && index.blocks.back().first_record >= limit) index.blocks.pop_back();
  return {};
}

std::pair<bool, uint64_t> csv_index_drop_tail(RecordIndex& index) {
  if (index.trailing_bytes == 0 || index.num_records == 0) return {false, index.file_size};
  index.num_records -= 1;
  index.file_size = index.file_size > index.trailing_bytes ? index.file_size - index.trailing_bytes : 0;
  index.trailing_bytes = 0;
  while (!index.blocks.empty() && index.blocks.back().first_record >= index.num_records) index.blocks.pop_back();
  return {true, index.file_size};
}

// ---- cache ------------------------------------------------------------------

namespace {

viewer::IndexCache cache_in(const fs::path& dir) { return viewer::IndexCache(dir, "csv"); }

}  // namespace

fs::path csv_index_dir() { return viewer::IndexCache::default_dir("csv-index"); }

fs::path csv_index_cache_path(const fs::path& dir, const std::string& path) { return cache_in(dir).file_of(path); }

std::string csv_index_to_json(const RecordIndex& index) {
  nlohmann::ordered_json j;
  viewer::write_index_stamp(j, {index.version, index.file_size, index.mtime_ms});
  j["delimiter"] = index.delimiter;
  j["quote"] = index.quote;
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const auto& b : index.blocks) {
    nlohmann::ordered_json o;
    o["byte_offset"] = b.byte_offset;
    o["first_record"] = b.first_record;
    blocks.push_back(std::move(o));
  }
  j["blocks"] = std::move(blocks);
  j["num_records"] = index.num_records;
  j["max_record_bytes"] = index.max_record_bytes;
  j["trailing_bytes"] = index.trailing_bytes;
  j["scan_ms"] = index.scan_ms;
  if (index.remote_etag) {
    j["remote_etag"] = *index.remote_etag;
  } else {
    j["remote_etag"] = nullptr;
  }
  return fw::json::safe_dump(j);
}

namespace {

// Whether the index can describe a file of its size: a broken cache file
// must never steer reads outside the file or to a wrong record.
bool consistent(const RecordIndex& x) {
  if (x.file_size == 0) return x.blocks.empty() && x.num_records == 0 && x.trailing_bytes == 0;
  if (x.blocks.empty() || x.blocks.front() != Block{0, 0}) return false;
  // Every record holds at least one byte (its LF, or the trailing bytes).
  if (x.num_records == 0 || x.num_records > x.file_size) return false;
  if (x.trailing_bytes > x.file_size || x.max_record_bytes > x.file_size) return false;
  for (size_t i = 0; i < x.blocks.size(); ++i) {
    const Block& b = x.blocks[i];
    if (b.byte_offset >= x.file_size || b.first_record >= x.num_records) return false;
    if (i > 0) {
      const Block& p = x.blocks[i - 1];
      if (b.first_record <= p.first_record || b.byte_offset <= p.byte_offset) return false;
      if (b.byte_offset - p.byte_offset < b.first_record - p.first_record) return false;
    }
  }
  const Block& last = x.blocks.back();
  return x.file_size - last.byte_offset >= x.num_records - last.first_record;
}

}  // namespace

namespace {

using simdjson::SUCCESS;
namespace od = simdjson::ondemand;

// An unsigned number of at most `max` (not negative, not a fraction).
bool read_unsigned(od::value v, uint64_t& out, uint64_t max = UINT64_MAX) {
  return v.get_uint64().get(out) == SUCCESS && out <= max;
}

// Reads the cache text in one streaming pass: the cache of a multi-gigabyte
// file holds some 100,000 Blocks and is read on every open.
std::optional<RecordIndex> parse_index(const simdjson::padded_string& text) {
  thread_local od::parser parser;
  od::document doc;
  if (parser.iterate(text).get(doc) != SUCCESS) return std::nullopt;
  od::object root;
  if (doc.get_object().get(root) != SUCCESS) return std::nullopt;
  RecordIndex x;
  uint64_t version = 0, delimiter = 0, quote = 0;
  enum : unsigned {
    kVersion = 1,
    kSize = 2,
    kMtime = 4,
    kDelimiter = 8,
    kQuote = 16,
    kBlocks = 32,
    kRecords = 64,
    kMax = 128,
    kScan = 256,
    kAll = 511
  };
  unsigned seen = 0;
  for (auto field : root) {
    std::string_view key;
    od::value value;
    if (field.unescaped_key().get(key) != SUCCESS || field.value().get(value) != SUCCESS) return std::nullopt;
    bool ok = true;
    if (key == "version") {
      ok = read_unsigned(value, version, UINT32_MAX), seen |= kVersion;
    } else if (key == "file_size") {
      ok = read_unsigned(value, x.file_size), seen |= kSize;
    } else if (key == "mtime_ms") {
      ok = read_unsigned(value, x.mtime_ms), seen |= kMtime;
    } else if (key == "delimiter") {
      ok = read_unsigned(value, delimiter, 255), seen |= kDelimiter;
    } else if (key == "quote") {
      ok = read_unsigned(value, quote, 255), seen |= kQuote;
    } else if (key == "num_records") {
      ok = read_unsigned(value, x.num_records), seen |= kRecords;
    } else if (key == "max_record_bytes") {
      ok = read_unsigned(value, x.max_record_bytes), seen |= kMax;
    } else if (key == "scan_ms") {
      ok = read_unsigned(value, x.scan_ms), seen |= kScan;
    } else if (key == "trailing_bytes") {
      ok = read_unsigned(value, x.trailing_bytes);
    } else if (key == "remote_etag") {
      bool is_null = false;
      if (value.is_null().get(is_null) != SUCCESS) return std::nullopt;
      if (!is_null) {
        std::string_view etag;
        ok = value.get_string().get(etag) == SUCCESS;
        if (ok) x.remote_etag = std::string(etag);
      }
    } else if (key == "blocks") {
      od::array blocks;
      if (value.get_array().get(blocks) != SUCCESS) return std::nullopt;
      seen |= kBlocks;
      for (auto item : blocks) {
        od::object o;
        if (item.get_object().get(o) != SUCCESS) return std::nullopt;
        Block b;
        bool has_offset = false, has_first = false;
        for (auto bf : o) {
          std::string_view bkey;
          od::value bv;
          if (bf.unescaped_key().get(bkey) != SUCCESS || bf.value().get(bv) != SUCCESS) return std::nullopt;
          if (bkey == "byte_offset") {
            if (!read_unsigned(bv, b.byte_offset)) return std::nullopt;
            has_offset = true;
          } else if (bkey == "first_record") {
            if (!read_unsigned(bv, b.first_record)) return std::nullopt;
            has_first = true;
          }
        }
        if (!has_offset || !has_first) return std::nullopt;
        x.blocks.push_back(b);
      }
    }
    if (!ok) return std::nullopt;
  }
  if (seen != kAll) return std::nullopt;
  x.version = static_cast<uint32_t>(version);
  x.delimiter = static_cast<uint8_t>(delimiter);
  x.quote = static_cast<uint8_t>(quote);
  if (!consistent(x)) return std::nullopt;
  return x;
}

}  // namespace

std::optional<RecordIndex> csv_index_from_json(std::string_view text) {
  return parse_index(simdjson::padded_string(text));
}

std::optional<RecordIndex> csv_index_load(const fs::path& dir, const std::string& path, char delimiter, char quote) {
  const auto cache = cache_in(dir);
  auto cached = cache.read(path);
  if (!cached) return std::nullopt;
  auto index = parse_index(simdjson::padded_string(cached->text));
  if (!index || !viewer::IndexCache::current({index->version, index->file_size, index->mtime_ms}, cached->file) ||
      index->quote != static_cast<uint8_t>(quote) || index->delimiter != static_cast<uint8_t>(delimiter))
    return std::nullopt;
  cache.mark_used(path);
  return index;
}

void csv_index_save(const fs::path& dir, const std::string& path, const RecordIndex& index) {
  cache_in(dir).save(path, csv_index_to_json(index));
}

void csv_index_remove(const fs::path& dir, const std::string& path) { cache_in(dir).remove(path); }

Result<std::pair<RecordIndex, bool>> csv_index_task(const fs::path& dir, const std::string& path, char delimiter,
                                                    char quote) {
  if (auto cached = csv_index_load(dir, path, delimiter, quote)) return std::make_pair(std::move(*cached), true);
  ScanProgress progress;
  auto built = csv_index_build(path, delimiter, quote, progress);
  if (!built) return built.take_error();
  csv_index_save(dir, path, *built);
  return std::make_pair(std::move(*built), false);
}

}  // namespace fw::csv
