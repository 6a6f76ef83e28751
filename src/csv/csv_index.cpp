#include "csv/csv_index.hpp"

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "app/json_text.hpp"
#include "app/task.hpp"
#include "base/cpu.hpp"
#include "csv/csv_codec.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/file_io.hpp"
#include "viewer/index_cache.hpp"

namespace fw::csv {

namespace fs = std::filesystem;

namespace {

// The position of the set bit of `x` that has `n` set bits below it (`n` is
// below the number of set bits), found by halves.
[[gnu::always_inline]] inline unsigned select_bit(uint64_t x, unsigned n) {
  unsigned pos = 0;
  for (unsigned width = 32; width > 0; width /= 2) {
    const uint64_t low = x & ((uint64_t{1} << width) - 1);
    const auto below = static_cast<unsigned>(__builtin_popcountll(low));
    if (n >= below) {
      n -= below;
      x >>= width;
      pos += width;
    } else {
      x = low;
    }
  }
  return pos;
}

// One assumed quote state of a range scan.
struct ScanState {
  bool in_quote = false;
  bool measure = false;  // the current record's start is known
  uint64_t records = 0;
  uint64_t cp_records = 0;
  uint64_t cp_offset = 0;
  uint64_t record_start = 0;
  uint64_t max_bytes = 0;
  uint64_t range_start = 0;
  std::vector<std::string> checkpoints;  // as RangeScan keeps them
  uint64_t checkpoint_count = 0;

  void put(std::string& piece, uint64_t v) {
    while (v >= 0x80) {
      piece.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    piece.push_back(static_cast<char>(v));
  }
  // The first checkpoint is written as a difference from the range's start.
  void checkpoint(uint64_t at_records, uint64_t offset) {
    // A pair takes at most twice the ten bytes of a 64-bit number.
    if (checkpoints.empty() || checkpoints.back().size() + 20 > RangeScan::kPieceBytes) {
      checkpoints.emplace_back();
      checkpoints.back().reserve(RangeScan::kPieceBytes);
    }
    std::string& piece = checkpoints.back();
    put(piece, at_records - cp_records);
    put(piece, offset - (checkpoint_count == 0 ? range_start : cp_offset));
    ++checkpoint_count;
    cp_records = at_records;
    cp_offset = offset;
  }

  void on_record_end(uint64_t n) {
    if (measure) max_bytes = std::max(max_bytes, n - record_start);
    measure = true;
    ++records;
    if (records - cp_records >= kBlockRecords || n + 1 - cp_offset >= kBlockBytes) checkpoint(records, n + 1);
    record_start = n + 1;
  }

  // Records end at the set bits of `lf_mask` (not 0), line feeds outside
  // quotes among the 64 bytes at `at`, as on_record_end would end them one
  // by one: in bulk up to the LF that places the next checkpoint (the one
  // that completes kBlockRecords records, or the first one kBlockBytes past
  // the last checkpoint), then that checkpoint, then the rest likewise.
  [[gnu::always_inline]] void record_ends(uint64_t lf_mask, uint64_t at) {
    if (!measure) {
      on_record_end(at + static_cast<uint64_t>(__builtin_ctzll(lf_mask)));
      lf_mask &= lf_mask - 1;
    }
    while (lf_mask) {
      unsigned fire = 64;
      // At least 1: a checkpoint was placed as soon as this reached 0.
      const uint64_t need = kBlockRecords - (records - cp_records);
      if (need <= static_cast<uint64_t>(__builtin_popcountll(lf_mask)))
        fire = select_bit(lf_mask, static_cast<unsigned>(need - 1));
      // An LF at or past this offset places a checkpoint by its bytes.
      const uint64_t far = cp_offset + kBlockBytes - 1;
      if (far < at + 64) {
        const uint64_t late = lf_mask & (~uint64_t{0} << (far > at ? far - at : 0));
        if (late) fire = std::min(fire, static_cast<unsigned>(__builtin_ctzll(late)));
      }
      // Up to and with the LF at `fire`; all of them when none places one.
      const uint64_t part = fire < 64 ? lf_mask & ((uint64_t{2} << fire) - 1) : lf_mask;
      ends(part, at);
      if (fire < 64) checkpoint(records, at + fire + 1);
      lf_mask &= ~part;
    }
  }

  // Records end at the set bits of `part` (not 0) with none of them placing
  // a checkpoint, while the current record's start is known.
  [[gnu::always_inline]] void ends(uint64_t part, uint64_t at) {
    const auto low = static_cast<unsigned>(__builtin_ctzll(part));
    const unsigned high = 63 - static_cast<unsigned>(__builtin_clzll(part));
    max_bytes = std::max(max_bytes, at + low - record_start);
    // A record between two of the LFs longer than the longest so far is
    // rare: only then are the gaps measured one by one.
    if (longer_between(part, low, high)) {
      unsigned prev = low;
      for (uint64_t m = part & (part - 1); m; m &= m - 1) {
        const auto k = static_cast<unsigned>(__builtin_ctzll(m));
        max_bytes = std::max<uint64_t>(max_bytes, k - prev - 1);
        prev = k;
      }
    }
    records += static_cast<uint64_t>(__builtin_popcountll(part));
    record_start = at + high + 1;
  }

  // Whether two set bits of `mask` (lowest `low`, highest `high`) have more
  // than max_bytes zero bits between them.
  bool longer_between(uint64_t mask, unsigned low, unsigned high) const {
    if (high - low < 2) return false;
    const uint64_t k = max_bytes + 1;  // the run of zeros that would be longer
    if (k > 62) return false;
    const uint64_t between = ((uint64_t{1} << high) - 1) & ~((uint64_t{2} << low) - 1);
    uint64_t run = ~mask & between;  // bit i: a run of `len` zeros begins at i
    uint64_t len = 1;
    while (run && len * 2 <= k) {
      run &= run >> len;
      len *= 2;
    }
    if (run && len < k) run &= run >> (k - len);
    return run != 0;
  }

  RangeScan finish(uint64_t end) {
    RangeScan out;
    out.checkpoints = std::move(checkpoints);
    out.checkpoint_count = checkpoint_count;
    out.range_start = range_start;
    out.records = records;
    out.max_record_bytes = max_bytes;
    out.trailing_bytes = end > record_start ? end - record_start : 0;
    out.ends_in_quotes = in_quote;
    return out;
  }
};

// The line feeds and the quotes among 64 bytes.
struct Masks64 {
  uint64_t lf = 0;
  uint64_t quote = 0;
};

Masks64 masks_base(const char* p, char q) { return {viewer::match_mask64(p, kLf, kLf), viewer::match_mask64(p, q, q)}; }

// Visits the quote and LF bytes of one chunk for both states. `before`
// holds the (up to) four bytes before the chunk, last one last, and becomes
// the chunk's last four: a quote's field start can depend on a record's
// byte-order mark ahead of it.
template <Masks64 (*Classify)(const char*, char)>
[[gnu::always_inline]] inline void scan_chunk_with(const char* data, size_t size, uint64_t offset, char d, char q,
                                                   std::string& before, ScanState& a, ScanState& b) {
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
    const Masks64 m = Classify(data + base, q);
    // Line feeds and no quote: each state outside quotes ends a record at
    // every one.
    if (m.quote == 0) {
      if (m.lf == 0) continue;
      if (!a.in_quote) a.record_ends(m.lf, offset + base);
      if (!b.in_quote) b.record_ends(m.lf, offset + base);
      continue;
    }
    for (uint64_t mask = m.lf | m.quote; mask; mask &= mask - 1)
      on_byte(base + static_cast<size_t>(__builtin_ctzll(mask)));
  }
  for (size_t pos = base; pos < size; ++pos) {
    if (data[pos] == q || data[pos] == kLf) on_byte(pos);
  }
  if (size >= 4) {
    before.assign(data + size - 4, 4);
  } else {
    before.append(data, size);
    if (before.size() > 4) before.erase(0, before.size() - 4);
  }
}

void scan_chunk_base(const char* data, size_t size, uint64_t offset, char d, char q, std::string& before, ScanState& a,
                     ScanState& b) {
  scan_chunk_with<masks_base>(data, size, offset, d, q, before, a, b);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline uint64_t bits_avx2(__m256i lo, __m256i hi) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

[[gnu::target("avx2")]] inline Masks64 masks_avx2(const char* p, char q) {
  const __m256i lf = _mm256_set1_epi8(kLf), quote = _mm256_set1_epi8(q);
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return {bits_avx2(_mm256_cmpeq_epi8(x0, lf), _mm256_cmpeq_epi8(x1, lf)),
          bits_avx2(_mm256_cmpeq_epi8(x0, quote), _mm256_cmpeq_epi8(x1, quote))};
}

// The same with the masks, bit counts and bit scans inlined as single
// instructions: the scan of a file of tiny records is mostly these.
[[gnu::target("avx2,bmi,popcnt")]] void scan_chunk_avx2(const char* data, size_t size, uint64_t offset, char d, char q,
                                                        std::string& before, ScanState& a, ScanState& b) {
  scan_chunk_with<masks_avx2>(data, size, offset, d, q, before, a, b);
}

const bool kHasAvx2 = cpu_has_avx2_bmi_popcnt();
#endif

void scan_chunk(const char* data, size_t size, uint64_t offset, char d, char q, std::string& before, ScanState& a,
                ScanState& b) {
#if defined(__x86_64__)
  if (kHasAvx2) return scan_chunk_avx2(data, size, offset, d, q, before, a, b);
#endif
  scan_chunk_base(data, size, offset, d, q, before, a, b);
}

// Keeps the invariants of a finished index: ascending, one Block per
// record, none at or past the last record, (0, 0) first. The Blocks of a
// build already ascend, so this works in place; only a list out of order
// is sorted first.
void tidy_blocks(RecordIndex& index) {
  auto& blocks = index.blocks;
  const auto by_record = [](const Block& x, const Block& y) { return x.first_record < y.first_record; };
  if (!std::is_sorted(blocks.begin(), blocks.end(), by_record))
    std::stable_sort(blocks.begin(), blocks.end(), by_record);
  size_t kept = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block blk = blocks[i];
    if (kept > 0 && blocks[kept - 1].first_record == blk.first_record) continue;
    if (blk.first_record >= index.num_records) continue;
    blocks[kept++] = blk;
  }
  blocks.resize(kept);
  if (blocks.empty() || blocks.front().first_record != 0) blocks.insert(blocks.begin(), Block{0, 0});
}

}  // namespace

Result<std::pair<RangeScan, RangeScan>> csv_index_scan_range(const std::string& path, uint64_t start, uint64_t end,
                                                             bool measure_first, char delimiter, char quote,
                                                             ScanProgress& progress) {
  ScanState a, b;
  for (ScanState* s : {&a, &b}) {
    s->cp_offset = start;
    s->record_start = start;
    s->range_start = start;
    s->measure = measure_first;
  }
  b.in_quote = true;
  if (start == 0) a.checkpoint(0, 0);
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

  // The quote state each range starts in, then the Blocks written once into
  // a list of their exact size; each range's checkpoints go as they are read.
  std::vector<bool> starts_inside(scans->size(), false);
  uint64_t count = 0;
  for (size_t k = 0; k < scans->size(); ++k) {
    const auto& pair = (*scans)[k];
    const RangeScan& s = starts_inside[k] ? pair.second : pair.first;
    count += s.checkpoint_count;
    if (k + 1 < scans->size()) starts_inside[k + 1] = s.ends_in_quotes;
  }
  index.blocks.reserve(count + 1);
  uint64_t before = 0;
  // The bytes after the last record end so far: a range without a record
  // end adds its whole length to the record begun before it.
  uint64_t trailing = 0;
  for (size_t k = 0; k < scans->size(); ++k) {
    auto& pair = (*scans)[k];
    const RangeScan& s = starts_inside[k] ? pair.second : pair.first;
    s.for_each_checkpoint([&](uint64_t records, uint64_t offset) {
      index.blocks.push_back({offset, before + records});
    });
    index.max_record_bytes = std::max(index.max_record_bytes, s.max_record_bytes);
    before += s.records;
    trailing = s.records > 0 ? s.trailing_bytes : trailing + s.trailing_bytes;
    pair = {};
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
  s.for_each_checkpoint([&](uint64_t r, uint64_t offset) {
    if (v + r > index.blocks.back().first_record) index.blocks.push_back({offset, v + r});
  });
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

namespace {

// The least text one Block takes in the cache file:
// {"byte_offset":0,"first_record":0}, and its comma.
constexpr uint64_t kLeastBlockText = 36;

// The cache text of an index, made in pieces of about kPieceBytes: the text
// of a file of tiny records (some 50 bytes a Block) is several times its
// index, so it is written while it is made instead of held whole. The
// numbers go straight into the piece.
class IndexText {
 public:
  static constexpr size_t kPieceBytes = 1 << 20;
  explicit IndexText(const RecordIndex& index) : index_(index) { piece_.reserve(kPieceBytes + 512); }

  // The next piece, empty at the end; valid until the next call.
  std::string_view next() {
    piece_.clear();
    if (stage_ == Stage::Head) {
      put_head();
      stage_ = Stage::Blocks;
    }
    const auto& blocks = index_.blocks;
    while (stage_ == Stage::Blocks && piece_.size() < kPieceBytes) {
      if (block_ == blocks.size()) {
        put_tail();
        stage_ = Stage::Done;
        break;
      }
      if (block_) piece_ += ',';
      put("{\"byte_offset\":", blocks[block_].byte_offset);
      put(",\"first_record\":", blocks[block_].first_record);
      piece_ += '}';
      ++block_;
    }
    return piece_;
  }

 private:
  void put(std::string_view key, uint64_t v) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    piece_ += key;
    piece_.append(digits, end);
  }
  void put_head() {
    put("{\"version\":", index_.version);
    put(",\"file_size\":", index_.file_size);
    put(",\"mtime_ms\":", index_.mtime_ms);
    put(",\"delimiter\":", index_.delimiter);
    put(",\"quote\":", index_.quote);
    piece_ += ",\"blocks\":[";
  }
  void put_tail() {
    put("],\"num_records\":", index_.num_records);
    put(",\"max_record_bytes\":", index_.max_record_bytes);
    put(",\"trailing_bytes\":", index_.trailing_bytes);
    put(",\"scan_ms\":", index_.scan_ms);
    piece_ += ",\"remote_etag\":";
    if (index_.remote_etag) {
      json::JsonStringText etag(&piece_);
      etag.add(*index_.remote_etag);
      etag.finish();
    } else {
      piece_ += "null";
    }
    piece_ += '}';
  }

  enum class Stage { Head, Blocks, Done };
  const RecordIndex& index_;
  std::string piece_;
  Stage stage_ = Stage::Head;
  size_t block_ = 0;
};

}  // namespace

std::string csv_index_to_json(const RecordIndex& index) {
  std::string out;
  IndexText text(index);
  for (std::string_view piece = text.next(); !piece.empty(); piece = text.next()) out += piece;
  return out;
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
  // A cache file past the folder's budget would be pruned as soon as it is
  // written (after every older one): the index of a file of tiny records is
  // not cached, and the stale file of an earlier index goes.
  if (index.blocks.size() * kLeastBlockText > viewer::kIndexCacheMaxBytes) {
    cache_in(dir).remove(path);
    return;
  }
  IndexText text(index);
  cache_in(dir).save(path, [&text] { return text.next(); });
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
