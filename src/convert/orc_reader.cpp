// The ORC reader of the table conversion: the file tail, then one stripe at
// a time, its streams decompressed and decoded into record batches of at
// most kConvertBatchRows rows. Only the stripe being read is in memory.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "base/civil_date.hpp"
#include "columnar/display.hpp"
#include "columnar/timezone.hpp"
#include "convert/batch_source.hpp"
#include "convert/orc_avro_common.hpp"
#include "convert/orc_avro_text.hpp"
#include "convert/orc_proto.hpp"
#include "convert/orc_rle.hpp"
#include "convert/zone_rules.hpp"

namespace fw::convert {
namespace orc {
namespace {

namespace col = fw::columnar;
using detail::InputFile;

// Bounds on what a file may declare before anything is allocated for it.
constexpr uint64_t kMaxTailBytes = 64ull << 20;                  // footer and stripe footers
constexpr uint64_t kMaxBlockSize = 64ull << 20;                  // one compression chunk
// One allowance of this size serves a whole stripe: open_stripe first takes the stored length of
// each stream it loads from it, and the dictionaries then take their decompressed size from what
// is left.
constexpr uint64_t kMaxStripeBytes = detail::kMaxInflatedBlock;  // a stripe's streams, decompressed
// The root counts as depth 0, so a chain of 65 types passes and the 66th fails. This bounds the
// recursion of arrow_type on the stack.
constexpr size_t kMaxDepth = 64;                                 // nesting of types
constexpr uint64_t kMaxEmptyRows = uint64_t{1} << 24;            // rows of a stripe without columns
// Seconds from 1970-01-01 to 2015-01-01, the epoch of ORC timestamps.
constexpr int64_t kOrcEpoch = 1420070400;

// A whole stream decompressed (footers, dictionaries). `allowance` is what
// the caller may still allocate; it shrinks by the bytes produced.
Result<std::string> inflate_stream(std::string_view raw, uint32_t compression, uint64_t block_size,
                                   uint64_t& allowance) {
  // The subtraction relies on rest() giving back no more than `allowance` bytes; a longer result
  // would wrap the unsigned number round to a huge allowance.
  FW_TRY(auto out, StreamReader(raw, compression, block_size).rest(allowance));
  allowance -= out.size();
  return out;
}

// What the arrays of one batch may grow to, whatever the streams hold:
// runs and dictionaries let few bytes stand for many values.
constexpr uint64_t kMaxBatchOutput = uint64_t{1} << 30;

// One running total shared by the column readers of a stripe. next_batch sets it back to zero
// before each batch, so the limit holds per batch and not per stripe.
struct Budget {
  uint64_t used = 0;
  Status charge(uint64_t bytes) {
    used += bytes;
    if (used > kMaxBatchOutput) return fail("a batch of rows grows past 1024 MB");
    return {};
  }
};

// What make_reader and the readers' constructors need to know of the open stripe. The two pointers
// lead to members of the OrcSource that owns this struct, so that object must stay where it was
// allocated while a reader is in use.
struct StripeStreams {
  Budget* budget = nullptr;
  uint32_t compression = 0;
  uint64_t block_size = 0;
  // What whole-stream reads (dictionaries) may still take of the stripe's allowance.
  uint64_t* stripe_allowance = nullptr;
  // Keyed by column number and StreamKind number. open_stripe leaves out the kinds that are not
  // read here, such as row indexes, and a second stream with the same key replaces the first.
  std::map<std::pair<uint32_t, uint32_t>, std::string> by_column_kind;  // as stored (compressed)
  std::vector<ColumnEncoding> encodings;
  std::shared_ptr<const col::TimeZone> writer_zone;  // null: UTC
  // Days before 1582-10-15 counted on the Julian calendar, as the writers
  // did that used the calendar of their time: read onto today's.
  bool julian_before_1582 = false;

  const std::string* find(uint32_t column, StreamKind kind) const {
    auto it = by_column_kind.find({column, static_cast<uint32_t>(kind)});
    return it == by_column_kind.end() ? nullptr : &it->second;
  }
};

// Indexes encodings without a check of its own: open_stripe has already refused a stripe footer
// with fewer encodings than the file has types, and encoding kinds beyond DictionaryV2.
bool is_v2(const StripeStreams& s, uint32_t column) {
  auto k = static_cast<EncodingKind>(s.encodings[column].kind);
  return k == EncodingKind::DirectV2 || k == EncodingKind::DictionaryV2;
}

bool is_dictionary(const StripeStreams& s, uint32_t column) {
  auto k = static_cast<EncodingKind>(s.encodings[column].kind);
  return k == EncodingKind::Dictionary || k == EncodingKind::DictionaryV2;
}

std::string column_name(uint32_t column) { return "column " + std::to_string(column); }

// A stream the column's encoding uses. Writers leave out the streams of a
// column that holds only nulls, so a missing stream reads as empty: it fails
// only when a value is actually read from it.
StreamReader need(const StripeStreams& s, uint32_t column, StreamKind kind) {
  const std::string* bytes = s.find(column, kind);
  return bytes ? StreamReader(*bytes, s.compression, s.block_size) : StreamReader();
}

// Reads one column of a stripe. `next` fills `n` slots; a slot whose
// `mask` byte is 0 is null and reads nothing from the streams (the parent is
// null there, so the writer stored nothing for it).
class ColumnReader {
 public:
  // Without a Present stream the column has no nulls of its own, so each slot that the parent's
  // mask leaves open counts as valid.
  ColumnReader(col::TypePtr type, const StripeStreams& s, uint32_t column)
      : type_(std::move(type)), column_(column), budget_(s.budget) {
    if (s.find(column, StreamKind::Present)) {
      present_ = BoolRleDecoder(need(s, column, StreamKind::Present));
      has_present_ = true;
    }
  }
  virtual ~ColumnReader() = default;

  // Puts the column's number in front of an error unless fault() or child_next() has marked it as
  // naming one already. A bad value deep inside nested types is therefore reported with the
  // innermost column alone, not with a prefix for each level above it.
  Result<col::ArrayPtr> next(int64_t n, const uint8_t* mask) {
    names_column_ = false;
    auto r = next_values(n, mask);
    // Name the column in a failure that does not yet (one of the streams').
    if (!r.ok() && !names_column_) return fail(column_name(column_) + ": " + r.message());
    return r;
  }

 private:
  Result<col::ArrayPtr> next_values(int64_t n, const uint8_t* mask) {
    // Charged before the vectors below are allocated, at 8 bytes a slot whatever the type. For the
    // elements of a list, n comes from lengths in the file: 150,000,000 elements would charge
    // 1,200,000,000 bytes and fail here before any memory is taken for them.
    FW_TRY_STATUS(budget_->charge(static_cast<uint64_t>(n) * 8));
    std::vector<uint8_t> valid(static_cast<size_t>(n), 1);
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) {
      // The mask has to be tested before a presence bit is read. The Present stream has no bit for
      // a slot whose parent is null, so reading one would shift all later slots. With mask 1, 0, 1
      // and presence bits 1, 0 the slots become valid, null, null.
      if (mask && !mask[i]) {
        valid[i] = 0;
        continue;
      }
      if (has_present_) {
        FW_TRY(bool v, present_.next());
        valid[i] = v;
      }
      // Ends as the number of values the column's data streams hold for these n slots, which is
      // what read() must consume.
      count += valid[i];
    }
    return read(n, valid, count);
  }

 protected:
  // Builds the array for n slots from the next `count` values. An override has to consume exactly
  // those from each of its streams, because the decoders keep their position from one batch to the
  // next and a value too many or too few would misplace the rest of the stripe.
  virtual Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) = 0;

  // "{what} of column N {how}": a failure that names this column itself.
  Error fault(std::string_view what, std::string_view how) {
    names_column_ = true;
    return fail(std::string(what) + " of " + column_name(column_) + " " + std::string(how));
  }
  // The next values of a child reader, whose failures name their own column.
  Result<col::ArrayPtr> child_next(ColumnReader& child, int64_t n, const uint8_t* mask) {
    auto r = child.next(n, mask);
    if (!r.ok()) names_column_ = true;
    return r;
  }

  // Places the validity buffer in front of the given ones, as Arrow's layouts expect, so callers
  // pass only the buffers that follow it: offsets, bytes or values, and none for a struct.
  col::ArrayPtr finish(std::vector<col::BufferPtr> buffers, int64_t n, const std::vector<uint8_t>& valid,
                       std::vector<col::ArrayPtr> children = {}) {
    int64_t nulls = 0;
    buffers.insert(buffers.begin(), col::validity_from_bytes(valid.data(), n, &nulls));
    return col::make_array(type_, n, std::move(buffers), nulls, std::move(children));
  }

  col::TypePtr type_;
  uint32_t column_;
  Budget* budget_;

 private:
  BoolRleDecoder present_;
  bool has_present_ = false;
  // Whether the failure of the current `next` names a column already.
  bool names_column_ = false;
};

class BooleanReader : public ColumnReader {
 public:
  BooleanReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t) override {
    // Starts with all bits clear, so null slots stay 0 and only true values need a write. The data
    // stream holds a bit for valid slots only.
    std::vector<uint8_t> bits(static_cast<size_t>(col::bits::bytes_for(n)), 0);
    for (int64_t i = 0; i < n; ++i) {
      if (!valid[i]) continue;
      FW_TRY(bool v, data_.next());
      if (v) col::bits::set(bits.data(), i);
    }
    return finish({col::make_buffer(std::move(bits))}, n, valid);
  }

 private:
  BoolRleDecoder data_;
};

class Int8Reader : public ColumnReader {
 public:
  Int8Reader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    // The stream holds values for valid slots alone, so they are decoded densely first and then
    // moved to their slots, with zero left in the null ones.
    std::vector<uint8_t> packed(static_cast<size_t>(count));
    FW_TRY_STATUS(data_.next(packed.data(), count));
    std::vector<uint8_t> values(static_cast<size_t>(n), 0);
    for (int64_t i = 0, k = 0; i < n; ++i)
      if (valid[i]) values[i] = packed[k++];
    return finish({col::make_buffer(std::move(values))}, n, valid);
  }

 private:
  ByteRleDecoder data_;
};

// Spreads `count` packed values over the valid slots of `n`.
template <class T>
std::vector<T> spread(const std::vector<int64_t>& packed, int64_t n, const std::vector<uint8_t>& valid) {
  // Null slots keep the zero they start with. Packed values 7, 9 with valid 1, 0, 1 give 7, 0, 9.
  // The caller must supply one packed value for each valid slot, since k is not checked against
  // the size.
  std::vector<T> out(static_cast<size_t>(n), T{});
  for (int64_t i = 0, k = 0; i < n; ++i)
    if (valid[i]) out[i] = static_cast<T>(packed[k++]);
  return out;
}

template <class T>
class IntegerReader : public ColumnReader {
 public:
  // The decoder's last argument marks signed numbers. It is true here and for dates, seconds,
  // decimal scales and short decimals, and false for lengths, dictionary indices and nanoseconds.
  // The argument before it selects the run-length version by the column's encoding.
  IntegerReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data), is_v2(s, c), true) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> packed(static_cast<size_t>(count));
    FW_TRY_STATUS(data_.next(packed.data(), count));
    return finish({col::make_typed_buffer(spread<T>(packed, n, valid))}, n, valid);
  }

 private:
  IntRleDecoder data_;
};

// Days since 1970-01-01 counted on the Julian calendar before 1582-10-15
// (the day after 1582-10-04) → the same day, month and year on the
// proleptic Gregorian calendar.
int64_t gregorian_days(int64_t days) {
  // From this day on both ways of counting agree, so the number passes unchanged. The day before
  // it, -141428, is 1582-10-04 on the Julian calendar and becomes -141438, because the proleptic
  // Gregorian calendar does have the ten dates in between.
  constexpr int64_t kFirstGregorianDay = -141427;  // 1582-10-15
  if (days >= kFirstGregorianDay) return days;
  // The Julian calendar's date of the day number (Richards' algorithm).
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  // Worked through for day -141428: c is 2331242, d is 6382, e is 217 and m is 7. That makes day
  // 217 - 214 + 1 = 4, month 7 + 3 = 10 and year 6382 - 4800 = 1582. The months are counted from
  // March here, so that the leap day falls at the end of the counted year.
  const int64_t c = days + 2440588 + 32082;  // from the Julian day number
  // For dates far enough back c is negative, where plain division would round towards zero and
  // pick the wrong year; floor_div(-1, 4) is -1, not 0.
  const int64_t d = floor_div(4 * c + 3, 1461);
  const int64_t e = c - floor_div(1461 * d, 4);
  const int64_t m = floor_div(5 * e + 2, 153);
  const int64_t day = e - floor_div(153 * m + 2, 5) + 1;
  const int64_t month = m + 3 - 12 * floor_div(m, 10);
  const int64_t year = d - 4800 + floor_div(m, 10);
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

class DateReader : public ColumnReader {
 public:
  DateReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data), is_v2(s, c), true), julian_(s.julian_before_1582) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> packed(static_cast<size_t>(count));
    FW_TRY_STATUS(data_.next(packed.data(), count));
    // A date column holds 32-bit day numbers; a larger one is damage, not a date.
    auto in_range = [](int64_t v) {
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    // The first range test limits what gregorian_days is given to 32-bit day numbers, and the
    // second covers its result as well. `read` keeps the number as the file had it for the
    // message. Null slots are not in `packed`, so they cannot cause a failure.
    for (int64_t& v : packed) {
      const int64_t read = v;
      if (in_range(v) && julian_) v = gregorian_days(v);
      if (!in_range(v))
        return fail("a date lies outside the range of dates (day " + std::to_string(read) + " from 1970)");
    }
    return finish({col::make_typed_buffer(spread<int32_t>(packed, n, valid))}, n, valid);
  }

 private:
  IntRleDecoder data_;
  bool julian_;
};

template <class T>
class FloatReader : public ColumnReader {
 public:
  FloatReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    // Takes the bytes of all valid values at once, so a stream that is too short fails before any
    // slot is filled. They are copied as stored, which suits a little-endian machine because ORC
    // stores floats lowest byte first; memcpy also spares the view any need for alignment.
    FW_TRY(auto bytes, data_.take(static_cast<uint64_t>(count) * sizeof(T)));
    std::vector<T> values(static_cast<size_t>(n), T{});
    for (int64_t i = 0, k = 0; i < n; ++i)
      if (valid[i]) std::memcpy(&values[i], bytes.data() + sizeof(T) * static_cast<size_t>(k++), sizeof(T));
    return finish({col::make_typed_buffer(std::move(values))}, n, valid);
  }

 private:
  ByteReader data_;
};

// Strings, varchar, char and binary: lengths and bytes, or indices into a
// dictionary loaded once per stripe.
class BytesReader : public ColumnReader {
 public:
  BytesReader(col::TypePtr t, const StripeStreams& s, uint32_t c) : ColumnReader(std::move(t), s, c) {}

  // Kept apart from the constructor because loading a dictionary can fail. make_reader must call
  // it before the first next(), as until then the reader has no streams.
  Status init(const StripeStreams& s) {
    bool v2 = is_v2(s, column_);
    if (is_dictionary(s, column_)) {
      dictionary_ = true;
      indices_ = IntRleDecoder(need(s, column_, StreamKind::Data), v2, false);
      uint64_t entries = s.encodings[column_].dictionary_size;
      // The dictionary is read whole, within the stripe's allowance.
      if (const std::string* raw = s.find(column_, StreamKind::DictionaryData)) {
        FW_TRY(dict_, inflate_stream(*raw, s.compression, s.block_size, *s.stripe_allowance));
      }
      // Dictionary entries are distinct, so all but one hold at least a byte.
      if (entries > dict_.size() + 1) return fault("the dictionary", "is larger than its streams");
      // The check above also bounds the two vectors allocated next by bytes that were really
      // decompressed: a dictionary of 5 bytes may have at most 6 entries, five of one byte and one
      // empty.
      IntRleDecoder lengths(need(s, column_, StreamKind::Length), v2, false);
      std::vector<int64_t> lens(entries);
      FW_TRY_STATUS(lengths.next(lens.data(), static_cast<int64_t>(entries)));
      dict_offsets_.resize(entries + 1);
      uint64_t total = 0;
      // Turns lengths into start positions with one more at the end, so entry i spans
      // dict_offsets_[i] to dict_offsets_[i + 1]: lengths 3, 0, 2 give 0, 3, 3, 5. Since total
      // never passes the dictionary's size, the subtraction in the length check cannot wrap.
      for (uint64_t i = 0; i < entries; ++i) {
        dict_offsets_[i] = total;
        if (lens[i] < 0 || static_cast<uint64_t>(lens[i]) > dict_.size() - total)
          return fault("a dictionary entry", "has a bad length");
        total += static_cast<uint64_t>(lens[i]);
      }
      dict_offsets_[entries] = total;
    } else {
      data_ = need(s, column_, StreamKind::Data);
      lengths_ = IntRleDecoder(need(s, column_, StreamKind::Length), v2, false);
    }
    return {};
  }

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> packed(static_cast<size_t>(count));
    // One number per valid slot in both forms: an index into the dictionary, or the length of the
    // value that comes next in the Data stream.
    FW_TRY_STATUS((dictionary_ ? indices_ : lengths_).next(packed.data(), count));
    std::vector<int32_t> offsets(static_cast<size_t>(n) + 1, 0);
    std::vector<uint8_t> bytes;
    for (int64_t i = 0, k = 0; i < n; ++i) {
      if (valid[i]) {
        int64_t v = packed[k++];
        std::string_view value;
        if (dictionary_) {
          if (v < 0 || static_cast<uint64_t>(v) + 1 >= dict_offsets_.size())
            return fault("a dictionary index", "is out of range");
          // The check on v above ensures that v + 1 is a position in dict_offsets_ too, so both
          // ends of the entry exist.
          uint64_t a = dict_offsets_[v], b = dict_offsets_[v + 1];
          value = std::string_view(dict_).substr(a, b - a);
        } else {
          if (v < 0) return fault("a value length", "is negative");
          FW_TRY(value, data_.take(static_cast<uint64_t>(v)));
        }
        // Charged by the bytes written out, not by those in the stream, since a short run of
        // indices can repeat a long dictionary entry many times. The limit of 2^30 bytes also
        // keeps bytes.size() within the 32-bit offsets stored below.
        FW_TRY_STATUS(budget_->charge(value.size()));
        // A block copy: inserting chars into a byte vector would copy them
        // one at a time.
        const size_t at = bytes.size();
        bytes.resize(at + value.size());
        if (!value.empty()) std::memcpy(bytes.data() + at, value.data(), value.size());
      }
      // Written for null slots too, where it repeats the previous end and makes an empty range.
      // The values "ab" and "c" with valid 1, 0, 1 give the offsets 0, 2, 2, 3.
      offsets[i + 1] = static_cast<int32_t>(bytes.size());
    }
    return finish({col::make_typed_buffer(std::move(offsets)), col::make_buffer(std::move(bytes))}, n, valid);
  }

 private:
  bool dictionary_ = false;
  ByteReader data_;
  IntRleDecoder lengths_;
  IntRleDecoder indices_;
  std::string dict_;
  std::vector<uint64_t> dict_offsets_;
};

class TimestampReader : public ColumnReader {
 public:
  // An instant column drops the writer's zone, so it counts from 2015 in UTC and is not shifted.
  // For a plain column written an hour ahead of UTC the epoch is 1420070400 - 3600; a stored 0
  // then gets the hour back in read() and shows as 2015-01-01 00:00:00.
  TimestampReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader secs, StreamReader nanos,
                  bool instant)
      : ColumnReader(std::move(t), s, c),
        seconds_(std::move(secs), is_v2(s, c), true),
        nanos_(std::move(nanos), is_v2(s, c), false),
        zone_(instant ? nullptr : s.writer_zone) {
    // Plain timestamps count from 2015-01-01 00:00:00 on the writer's clock.
    epoch_ = kOrcEpoch - (zone_ ? zone_->offset_of_local(kOrcEpoch) : 0);
  }

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> secs(static_cast<size_t>(count)), nanos(static_cast<size_t>(count));
    // Seconds and nanoseconds lie in separate streams with one entry per valid slot in each, so
    // both are read by the same count and share the index k.
    FW_TRY_STATUS(seconds_.next(secs.data(), count));
    FW_TRY_STATUS(nanos_.next(nanos.data(), count));
    std::vector<int64_t> values(static_cast<size_t>(n), 0);
    for (int64_t i = 0, k = 0; i < n; ++i) {
      if (!valid[i]) continue;
      uint64_t raw = static_cast<uint64_t>(nanos[k]);
      // The low three bits say how many trailing zeros were cut off: 0 means none, and any other
      // number z stands for z + 1 of them. A raw 10 has z = 2 and leaves 10 >> 3 = 1, which three
      // multiplications turn into 1000 nanoseconds.
      int zeros = static_cast<int>(raw & 7);
      int64_t ns = static_cast<int64_t>(raw >> 3);
      // Stops once past a second: the value is refused below either way.
      for (int z = 0; zeros && z <= zeros && ns <= 999'999'999; ++z) ns *= 10;
      if (ns < 0 || ns > 999'999'999) return fault("a timestamp", "has bad nanoseconds");
      // One and a half seconds before 1970 arrives as second -1, once the epoch is added, with
      // 500,000,000 nanoseconds. Stepping back to -2 lets the sum come out at -1,500,000,000
      // nanoseconds. The step has to come before the zone shift, which could change the sign of s.
      int64_t s = 0;
      if (__builtin_add_overflow(secs[k], epoch_, &s)) return out_of_range();
      // Writers store whole seconds rounded towards zero before 1970.
      if (s < 0 && ns > 999'999) s -= 1;
      // Plain timestamps show the writer's wall clock.
      if (zone_ && __builtin_add_overflow(s, static_cast<int64_t>(zone_->offset_at(s)), &s)) return out_of_range();
      // Nanoseconds in 64 bits reach only about 292 years to either side of 1970, so a date that
      // is fine in seconds can still overflow here and is reported instead of wrapping round.
      int64_t total = 0;
      if (__builtin_mul_overflow(s, int64_t{1'000'000'000}, &total) || __builtin_add_overflow(total, ns, &total))
        return out_of_range();
      values[i] = total;
      ++k;
    }
    return finish({col::make_typed_buffer(std::move(values))}, n, valid);
  }

 private:
  Error out_of_range() { return fault("a timestamp", "lies outside the years 1677 to 2262"); }

  IntRleDecoder seconds_;
  IntRleDecoder nanos_;
  std::shared_ptr<const col::TimeZone> zone_;
  int64_t epoch_ = kOrcEpoch;
};

class DecimalReader : public ColumnReader {
 public:
  DecimalReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data, StreamReader scales)
      : ColumnReader(std::move(t), s, c), data_(std::move(data)), scales_(std::move(scales), is_v2(s, c), true) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> scales(static_cast<size_t>(count));
    // Each value carries its own scale, which need not be that of the type, so a scale is read for
    // every valid slot and the value is converted below.
    FW_TRY_STATUS(scales_.next(scales.data(), count));
    std::vector<__int128> values(static_cast<size_t>(n), 0);
    const int target = type_->scale;
    for (int64_t i = 0, k = 0; i < n; ++i) {
      if (!valid[i]) continue;
      FW_TRY(__int128 v, varint128());
      int64_t scale = scales[k++];
      if (scale < 0 || scale > 38) return fault("a decimal", "has a bad scale");
      // Brings the value to the type's scale: 5 at scale 0 becomes 500 at scale 2. Going the other
      // way, division drops the extra digits without rounding, so 12345 at scale 3 becomes 1234 at
      // scale 2. Only one of the two loops runs for a given value.
      for (int64_t d = scale; d < target; ++d) {
        if (__builtin_mul_overflow(v, static_cast<__int128>(10), &v)) return too_wide();
      }
      for (int64_t d = target; d < scale; ++d) v /= 10;
      values[i] = v;
    }
    return finish({col::make_typed_buffer(std::move(values))}, n, valid);
  }

 private:
  Error too_wide() { return fault("a decimal", "has more than 38 digits"); }

  // A zigzag varint of up to 128 bits.
  Result<__int128> varint128() {
    // Takes at most 19 bytes, the last at shift 126, and a twentieth is refused before it could
    // shift past 128 bits. The low bit of the result holds the sign: 4 stands for 2, and 3 stands
    // for -2.
    unsigned __int128 u = 0;
    for (int shift = 0;; shift += 7) {
      FW_TRY(uint8_t b, data_.byte());
      if (shift >= 128) return too_wide();
      u |= static_cast<unsigned __int128>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return static_cast<__int128>(u >> 1) ^ -static_cast<__int128>(u & 1);
  }

  ByteReader data_;
  IntRleDecoder scales_;
};

// Decimals of at most 18 digits written as plain integers at the type's
// scale (the newer decimal encoding).
class Decimal64Reader : public ColumnReader {
 public:
  // Always asks for the second run-length version instead of consulting is_v2(), and has no scale
  // stream: the numbers are already at the type's scale, so read() only widens them to 128 bits.
  Decimal64Reader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader data)
      : ColumnReader(std::move(t), s, c), data_(std::move(data), true, true) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> packed(static_cast<size_t>(count));
    FW_TRY_STATUS(data_.next(packed.data(), count));
    return finish({col::make_typed_buffer(spread<__int128>(packed, n, valid))}, n, valid);
  }

 private:
  IntRleDecoder data_;
};

class StructReader : public ColumnReader {
 public:
  StructReader(col::TypePtr t, const StripeStreams& s, uint32_t c, std::vector<std::unique_ptr<ColumnReader>> children)
      : ColumnReader(std::move(t), s, c), children_(std::move(children)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t) override {
    std::vector<col::ArrayPtr> arrays;
    // The struct's own validity becomes the mask of its children. Where the struct is null they
    // read nothing and become null as well, which keeps their streams in step with what was
    // stored.
    for (auto& child : children_) {
      FW_TRY(auto a, child_next(*child, n, valid.data()));
      arrays.push_back(std::move(a));
    }
    return finish({}, n, valid, std::move(arrays));
  }

 private:
  std::vector<std::unique_ptr<ColumnReader>> children_;
};

// Lists and maps: a length per value, then the elements of all values.
class ListReader : public ColumnReader {
 public:
  ListReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader lengths,
             std::vector<std::unique_ptr<ColumnReader>> children)
      : ColumnReader(std::move(t), s, c),
        lengths_(std::move(lengths), is_v2(s, c), false),
        children_(std::move(children)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<int64_t> lens(static_cast<size_t>(count));
    FW_TRY_STATUS(lengths_.next(lens.data(), count));
    std::vector<int32_t> offsets(static_cast<size_t>(n) + 1, 0);
    int64_t total = 0;
    for (int64_t i = 0, k = 0; i < n; ++i) {
      if (valid[i]) {
        int64_t len = lens[k++];
        // Compares with the room left, so total stays within the 32-bit offsets and the addition
        // cannot overflow.
        if (len < 0 || len > INT32_MAX - total) return fault("a list length", "is out of range");
        total += len;
      }
      // A null list repeats the previous offset. Lengths 2 and 3 with valid 1, 0, 1 give 0, 2, 2,
      // 5, and the children are then asked for 5 elements.
      offsets[i + 1] = static_cast<int32_t>(total);
    }
    std::vector<col::ArrayPtr> arrays;
    // No mask is passed because total counts only the elements of lists that exist; null lists
    // contribute none. For a map both children, keys and values, are read with the same total.
    for (auto& child : children_) {
      FW_TRY(auto a, child_next(*child, total, nullptr));
      arrays.push_back(std::move(a));
    }
    std::vector<col::ArrayPtr> kids;
    // Arrow keeps a map's keys and values inside one struct child. That struct has no nulls, hence
    // the empty validity buffer and the null count of 0.
    if (type_->id == col::TypeId::Map) {
      const auto& entries_type = type_->children[0]->type;
      kids.push_back(col::make_array(entries_type, total, {nullptr}, 0, std::move(arrays)));
    } else {
      kids = std::move(arrays);
    }
    return finish({col::make_typed_buffer(std::move(offsets))}, n, valid, std::move(kids));
  }

 private:
  IntRleDecoder lengths_;
  std::vector<std::unique_ptr<ColumnReader>> children_;
};

// Unions have no Parquet form: each value is shown as the text of the
// branch it holds.
class UnionReader : public ColumnReader {
 public:
  UnionReader(col::TypePtr t, const StripeStreams& s, uint32_t c, StreamReader tags,
              std::vector<std::unique_ptr<ColumnReader>> children)
      : ColumnReader(std::move(t), s, c), tags_(std::move(tags)), children_(std::move(children)) {}

 protected:
  Result<col::ArrayPtr> read(int64_t n, const std::vector<uint8_t>& valid, int64_t count) override {
    std::vector<uint8_t> tags(static_cast<size_t>(count));
    FW_TRY_STATUS(tags_.next(tags.data(), count));
    // A branch stores only the values that were tagged with it, so each child is read by its own
    // count. Tags 0, 1, 0 ask branch 0 for two values and branch 1 for one.
    std::vector<int64_t> per_child(children_.size(), 0);
    for (uint8_t t : tags) {
      if (t >= children_.size()) return fault("a union tag", "names no branch");
      ++per_child[t];
    }
    std::vector<col::ArrayPtr> branches;
    for (size_t c = 0; c < children_.size(); ++c) {
      FW_TRY(auto a, child_next(*children_[c], per_child[c], nullptr));
      branches.push_back(std::move(a));
    }
    // The next unread position in each branch. The tags are walked again in slot order, and taking
    // at[t]++ each time puts the branch values back into the order of the rows.
    std::vector<int64_t> at(children_.size(), 0);
    col::ArrayBuilder out(type_);
    for (int64_t i = 0, k = 0; i < n; ++i) {
      if (!valid[i]) {
        out.append_null();
        continue;
      }
      uint8_t t = tags[k++];
      auto text = col::value_text(branches[t], at[t]++);
      // The text can be much longer than the 8 bytes charged for the slot, above all for a branch
      // that holds lists or structs, so its real size is charged as well.
      FW_TRY_STATUS(budget_->charge(text ? text->size() : 0));
      if (text)
        out.append_string(*text);
      else
        out.append_null();
    }
    return out.finish();
  }

 private:
  ByteRleDecoder tags_;
  std::vector<std::unique_ptr<ColumnReader>> children_;
};

// The file's types as the reader's Arrow types.
class Schema {
 public:
  // Keeps a reference and not a copy, so the vector has to outlive the Schema. Both places that
  // make one pass footer_.types and use the Schema only within the call.
  explicit Schema(const std::vector<Type>& types) : types_(types) {}

  // Builds the Arrow type of one column and, by recursion, of what lies below it. `column` must be
  // a valid position in the type list.
  Result<col::TypePtr> arrow_type(uint32_t column, size_t depth = 0) const {
    if (depth > kMaxDepth) return fail("the types nest more than 64 levels deep");
    const Type& t = types_[column];
    // A child must come after its parent in the list. That rules out cycles, so the recursion
    // ends, and it makes the indexing in the nested call valid.
    for (uint32_t sub : t.subtypes)
      if (sub <= column || sub >= types_.size()) return fail("the type tree is malformed");
    auto child = [&](size_t i) -> Result<col::TypePtr> {
      if (i >= t.subtypes.size()) return fail("the type tree is malformed");
      return arrow_type(t.subtypes[i], depth + 1);
    };
    switch (static_cast<Kind>(t.kind)) {
      case Kind::Boolean:
        return col::boolean();
      case Kind::Byte:
        return col::int8();
      case Kind::Short:
        return col::int16();
      case Kind::Int:
        return col::int32();
      case Kind::Long:
        return col::int64();
      case Kind::Float:
        return col::float32();
      case Kind::Double:
        return col::float64();
      case Kind::String:
      case Kind::Varchar:
      case Kind::Char:
        return col::utf8();
      case Kind::Binary:
        return col::binary();
      case Kind::Timestamp:
        return col::timestamp(col::TimeUnit::Nanosecond);
      case Kind::TimestampInstant:
        return col::timestamp(col::TimeUnit::Nanosecond, "UTC");
      case Kind::Date:
        return col::date32();
      case Kind::Decimal: {
        // Files of the first format version give no precision: the widest.
        int32_t precision = t.has_precision && t.precision > 0 ? static_cast<int32_t>(t.precision) : 38;
        // The stated scale counts only together with a precision. Without one the type becomes 38
        // digits at scale 18, and DecimalReader brings each value from its own scale to that one.
        int32_t scale = t.has_precision && t.precision > 0 ? static_cast<int32_t>(t.scale) : 18;
        if (precision > 38 || scale > precision) return fail("a decimal type has a bad precision or scale");
        return col::decimal128(precision, scale);
      }
      case Kind::List: {
        FW_TRY(auto item, child(0));
        return col::list(col::field("item", item));
      }
      case Kind::Map: {
        FW_TRY(auto key, child(0));
        FW_TRY(auto value, child(1));
        auto entries = col::struct_({col::field("key", key, false), col::field("value", value)});
        return col::map(col::field("entries", entries, false));
      }
      case Kind::Struct: {
        std::vector<col::FieldPtr> fields;
        for (size_t i = 0; i < t.subtypes.size(); ++i) {
          FW_TRY(auto ft, child(i));
          // Fields beyond the list of names get a name by position, counted from zero: the third
          // becomes "_col2".
          std::string name = i < t.field_names.size() ? t.field_names[i] : "_col" + std::to_string(i);
          fields.push_back(col::field(std::move(name), ft));
        }
        return col::struct_(std::move(fields));
      }
      case Kind::Union: {
        // The result is text whatever the branches are, but their types are still worked out, so
        // that a malformed or unknown one is refused when the file is opened and not at its first
        // stripe. The limit of 256 follows from tags of a single byte.
        for (size_t i = 0; i < t.subtypes.size(); ++i) FW_TRY_STATUS(child(i));
        if (t.subtypes.empty() || t.subtypes.size() > 256) return fail("a union has a bad number of branches");
        return col::utf8();
      }
    }
    return fail("column " + std::to_string(column) + " has an unknown type (" + std::to_string(t.kind) + ")");
  }

  const std::vector<Type>& types() const { return types_; }

 private:
  const std::vector<Type>& types_;
};

// Walks the file's type and its Arrow type side by side and builds a tree of readers over the
// stripe's streams. It runs anew for each stripe, because encodings and dictionaries belong to a
// stripe.
Result<std::unique_ptr<ColumnReader>> make_reader(const Schema& schema, uint32_t column, const col::TypePtr& type,
                                                  const StripeStreams& s) {
  const Type& t = schema.types()[column];
  auto children = [&]() -> Result<std::vector<std::unique_ptr<ColumnReader>>> {
    std::vector<std::unique_ptr<ColumnReader>> out;
    for (size_t i = 0; i < t.subtypes.size(); ++i) {
      col::TypePtr ct;
      if (type->id == col::TypeId::Struct)
        ct = type->children[i]->type;
      else if (type->id == col::TypeId::List)
        ct = type->children[0]->type;
      else if (type->id == col::TypeId::Map)
        ct = type->children[0]->type->children[i]->type;
      else {
        // A union is plain text on the Arrow side and so has no child types to hand down. The
        // branches get theirs from the file's types again.
        FW_TRY(ct, schema.arrow_type(t.subtypes[i]));
      }
      FW_TRY(auto r, make_reader(schema, t.subtypes[i], ct, s));
      out.push_back(std::move(r));
    }
    return out;
  };
  auto data = [&]() { return need(s, column, StreamKind::Data); };
  switch (static_cast<Kind>(t.kind)) {
    case Kind::Boolean: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new BooleanReader(type, s, column, d));
    }
    case Kind::Byte: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new Int8Reader(type, s, column, d));
    }
    case Kind::Short: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new IntegerReader<int16_t>(type, s, column, d));
    }
    case Kind::Int: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new IntegerReader<int32_t>(type, s, column, d));
    }
    case Kind::Long: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new IntegerReader<int64_t>(type, s, column, d));
    }
    case Kind::Date: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new DateReader(type, s, column, d));
    }
    case Kind::Float: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new FloatReader<float>(type, s, column, d));
    }
    case Kind::Double: {
      auto d = data();
      return std::unique_ptr<ColumnReader>(new FloatReader<double>(type, s, column, d));
    }
    case Kind::String:
    case Kind::Varchar:
    case Kind::Char:
    case Kind::Binary: {
      auto r = std::make_unique<BytesReader>(type, s, column);
      FW_TRY_STATUS(r->init(s));
      return std::unique_ptr<ColumnReader>(std::move(r));
    }
    case Kind::Timestamp:
    case Kind::TimestampInstant: {
      auto d = data();
      auto nanos = need(s, column, StreamKind::Secondary);
      return std::unique_ptr<ColumnReader>(
          new TimestampReader(type, s, column, d, nanos, static_cast<Kind>(t.kind) == Kind::TimestampInstant));
    }
    case Kind::Decimal: {
      auto d = data();
      // A separate scale stream marks the older form, and more than 18 digits do not fit the plain
      // integer form. A column with no Data stream has no values to decode, so the older reader
      // serves there with empty streams, and an all-null column still yields its nulls.
      if (s.find(column, StreamKind::Secondary) || !s.find(column, StreamKind::Data) || type->precision > 18)
        return std::unique_ptr<ColumnReader>(
            new DecimalReader(type, s, column, std::move(d), need(s, column, StreamKind::Secondary)));
      return std::unique_ptr<ColumnReader>(new Decimal64Reader(type, s, column, d));
    }
    case Kind::Struct: {
      FW_TRY(auto kids, children());
      return std::unique_ptr<ColumnReader>(new StructReader(type, s, column, std::move(kids)));
    }
    case Kind::List:
    case Kind::Map: {
      auto lengths = need(s, column, StreamKind::Length);
      FW_TRY(auto kids, children());
      return std::unique_ptr<ColumnReader>(new ListReader(type, s, column, lengths, std::move(kids)));
    }
    case Kind::Union: {
      auto d = data();
      FW_TRY(auto kids, children());
      return std::unique_ptr<ColumnReader>(new UnionReader(type, s, column, d, std::move(kids)));
    }
  }
  return fail(column_name(column) + " has an unknown type");
}

// open() reads and checks the tail once, which fixes the schema for the whole file. Each next()
// then hands out one batch, opening the next stripe when the current one has no rows left.
class OrcSource final : public BatchSource {
 public:
  static Result<std::unique_ptr<BatchSource>> open(const std::filesystem::path& path) {
    FW_TRY(auto file, InputFile::open(path));
    auto src = std::unique_ptr<OrcSource>(new OrcSource(std::move(file)));
    auto st = src->read_tail();
    if (!st.ok()) return fail("Not a readable ORC file: " + st.message());
    return std::unique_ptr<BatchSource>(std::move(src));
  }

  const col::SchemaPtr& schema() const override { return schema_; }

  Result<std::optional<col::RecordBatchPtr>> next() override {
    auto r = next_batch();
    if (!r.ok()) return fail("ORC: " + r.message());
    return r;
  }

 private:
  explicit OrcSource(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}

  // Works from the end backwards. In a file of 1000 bytes whose last byte says 24, the postscript
  // starts at 975; a footer of 200 bytes then starts at 775, which is also the end of the room for
  // stripes.
  Status read_tail() {
    const uint64_t size = file_->size();
    if (size < 4) return fail("the file is too short");
    FW_TRY(auto head, file_->read(0, 3));
    if (head != "ORC") return fail("the file does not start with the ORC mark");
    FW_TRY(auto last, file_->read(size - 1, 1));
    uint64_t ps_length = static_cast<uint8_t>(last[0]);
    // Leaves the three bytes of the opening mark out of the space the postscript may claim. The
    // size check above makes sure that size - 3 does not wrap.
    if (ps_length == 0 || ps_length + 1 > size - 3) return fail("the postscript length is out of range");
    FW_TRY(auto ps_bytes, file_->read(size - 1 - ps_length, ps_length));
    FW_TRY(ps_, parse_postscript(ps_bytes));
    if (ps_.magic != "ORC") return fail("the postscript has no ORC mark");
    if (!ps_.version.empty() && ps_.version[0] > 1)
      return fail("format version " + std::to_string(ps_.version[0]) + "." +
                  std::to_string(ps_.version.size() > 1 ? ps_.version[1] : 0) + " is not supported");
    if (ps_.compression > static_cast<uint32_t>(Compression::Zstd))
      return fail("the compression kind " + std::to_string(ps_.compression) + " is unknown");
    if (ps_.compression_block_size == 0 || ps_.compression_block_size > kMaxBlockSize)
      return fail("the compression block size is out of range");
    // The bytes between the opening mark and the postscript. A footer length within this room
    // keeps the offset computed for the read below from going under zero.
    const uint64_t tail_room = size - 1 - ps_length - 3;
    if (ps_.footer_length > tail_room || ps_.footer_length > kMaxTailBytes)
      return fail("the footer length is out of range");
    FW_TRY(auto footer_raw, file_->read(size - 1 - ps_length - ps_.footer_length, ps_.footer_length));
    uint64_t budget = kMaxTailBytes;
    FW_TRY(auto footer_bytes, inflate_stream(footer_raw, ps_.compression, ps_.compression_block_size, budget));
    FW_TRY(footer_, parse_footer(footer_bytes));
    // Type 0 is the root of the tree, and the code from here on takes it without checking.
    if (footer_.types.empty()) return fail("the file has no types");
    // The types form a tree: each is the child of one type before it, so no
    // shared or circular references can make a walk of them explode.
    std::vector<uint8_t> referenced(footer_.types.size(), 0);
    for (size_t i = 0; i < footer_.types.size(); ++i) {
      for (uint32_t sub : footer_.types[i].subtypes) {
        // The counter is still zero at the first reference to a type, so only a second one makes
        // the test true. The two comparisons come first to keep sub inside the vector.
        if (sub <= i || sub >= footer_.types.size() || referenced[sub]++) return fail("the type tree is malformed");
      }
    }
    Schema types(footer_.types);
    FW_TRY(root_type_, types.arrow_type(0));
    auto schema = std::make_shared<col::Schema>();
    if (root_type_->id == col::TypeId::Struct) {
      schema->fields = root_type_->children;
      for (size_t i = 0; i < schema->fields.size(); ++i) {
        // arrow_type makes one field for each subtype in the same order, so position i names the
        // same column in both lists.
        if (static_cast<Kind>(footer_.types[footer_.types[0].subtypes[i]].kind) != Kind::Union) continue;
        const auto& f = schema->fields[i];
        schema->fields[i] = col::field(f->name, f->type, true, {{std::string(kShownAsTextKey), "union"}});
      }
    } else {
      col::KeyValueList marker;
      if (static_cast<Kind>(footer_.types[0].kind) == Kind::Union) marker = {{std::string(kShownAsTextKey), "union"}};
      // A root that is not a struct has no fields to name, so the file is given as a table with
      // this single column.
      schema->fields.push_back(col::field("_col0", root_type_, true, marker));
    }
    for (const auto& [k, v] : footer_.metadata) schema->metadata.emplace_back(k, v);
    schema_ = std::move(schema);
    const uint64_t data_end = size - 1 - ps_length - ps_.footer_length;
    for (const auto& st : footer_.stripes) {
      // The sum could wrap for absurd lengths, but it is used only after both parts have been
      // found no larger than data_end, and the order of the tests below provides that. Each
      // subtraction there likewise follows the test that keeps it from going below zero.
      uint64_t len = st.index_length + st.data_length;
      if (st.offset < 3 || st.offset > data_end || st.index_length > data_end || st.data_length > data_end ||
          st.footer_length > data_end || len > data_end - st.offset || st.footer_length > data_end - st.offset - len)
        return fail("a stripe lies outside the file");
    }
    return {};
  }

  Status open_stripe(const StripeInformation& info) {
    streams_ = StripeStreams{};
    streams_.budget = &budget_;
    // A file that does not name its calendar counts as one of the calendar
    // of its time, as the writers did before the calendar was named.
    streams_.julian_before_1582 = footer_.calendar != static_cast<uint32_t>(Calendar::ProlepticGregorian);
    streams_.compression = ps_.compression;
    streams_.block_size = ps_.compression_block_size;
    // Fresh for each stripe. The stripe footer is paid from a separate budget, so its size does
    // not cut into what streams and dictionaries may use.
    stripe_allowance_ = kMaxStripeBytes;
    streams_.stripe_allowance = &stripe_allowance_;
    reader_.reset();
    uint64_t budget = kMaxTailBytes;
    if (info.footer_length > kMaxTailBytes) return fail("a stripe footer is too large");
    // A stripe is laid out as index streams, data streams and then its footer, so the footer
    // starts where the first two lengths end.
    FW_TRY(auto footer_raw, file_->read(info.offset + info.index_length + info.data_length, info.footer_length));
    FW_TRY(auto footer_bytes, inflate_stream(footer_raw, ps_.compression, ps_.compression_block_size, budget));
    FW_TRY(auto footer, parse_stripe_footer(footer_bytes));
    if (footer.columns.size() < footer_.types.size())
      return fail("a stripe footer describes " + std::to_string(footer.columns.size()) + " columns of " +
                  std::to_string(footer_.types.size()));
    for (const auto& e : footer.columns)
      if (e.kind > static_cast<uint32_t>(EncodingKind::DictionaryV2)) return fail("a column has an unknown encoding");
    streams_.encodings = footer.columns;
    // For UTC and GMT writer_zone stays null, which TimestampReader takes as no shift at all. Any
    // other name must be known, since plain timestamps would otherwise show the wrong hour.
    if (!footer.writer_timezone.empty() && footer.writer_timezone != "UTC" && footer.writer_timezone != "GMT") {
      streams_.writer_zone = find_zone(footer.writer_timezone);
      if (!streams_.writer_zone) return fail("the writer's time zone " + footer.writer_timezone + " is unknown");
    }
    uint64_t offset = info.offset;
    const uint64_t end = info.offset + info.index_length + info.data_length;
    // The footer gives lengths but no positions: streams follow one another from the start of the
    // stripe in the order listed. Lengths 10, 20, 5 in a stripe at offset 3 put them at 3, 13 and
    // 33.
    for (const auto& s : footer.streams) {
      if (s.length > end - offset) return fail("a stream runs past its stripe");
      uint64_t at = offset;
      // Advances before the two tests that skip a stream, because a skipped one takes up its place
      // in the file all the same.
      offset += s.length;
      if (s.kind > static_cast<uint32_t>(StreamKind::Secondary) || s.column >= footer_.types.size()) continue;
      if (s.kind == static_cast<uint32_t>(StreamKind::DictionaryCount)) continue;
      if (s.length > stripe_allowance_)
        return fail("a stripe holds more than " + detail::megabytes(kMaxStripeBytes) + " of streams");
      // Taken off before the read, so the streams kept in memory together cannot exceed the
      // stripe's allowance, however many the footer lists.
      stripe_allowance_ -= s.length;
      FW_TRY(auto raw, file_->read(at, s.length));
      streams_.by_column_kind[{s.column, s.kind}] = std::move(raw);
    }
    Schema types(footer_.types);
    // Has to come after the loop above: the readers look up their streams and load their
    // dictionaries while they are being built, and they would take a stream that is not loaded yet
    // for an empty one.
    FW_TRY(reader_, make_reader(types, 0, root_type_, streams_));
    // Rows of a file without columns read nothing: bound their number.
    if (root_type_->id == col::TypeId::Struct && root_type_->children.empty() && info.number_of_rows > kMaxEmptyRows)
      return fail("a stripe without columns declares more rows than it can hold");
    rows_left_ = info.number_of_rows;
    return {};
  }

  Result<std::optional<col::RecordBatchPtr>> next_batch() {
    // A loop and not a single test, because a stripe may declare no rows and is then passed over.
    // stripe_ moves on before the stripe is opened, so one that fails to open is not tried again.
    // An empty optional, without an error, marks the end of the file.
    while (rows_left_ == 0) {
      if (stripe_ >= footer_.stripes.size()) return std::optional<col::RecordBatchPtr>{};
      FW_TRY_STATUS(open_stripe(footer_.stripes[stripe_++]));
    }
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(rows_left_, kConvertBatchRows));
    // Each batch starts with a full budget, which the readers reach through streams_.budget.
    budget_.used = 0;
    FW_TRY(auto root, reader_->next(n, nullptr));
    rows_left_ -= static_cast<uint64_t>(n);
    if (rows_left_ == 0) {
      // Frees the stripe's data as soon as its last row is decoded, before the batch is handed
      // out. The readers go first, as they were built from streams_.
      reader_.reset();
      streams_ = StripeStreams{};
    }
    auto batch = std::make_shared<col::RecordBatch>();
    batch->schema = schema_;
    batch->num_rows = n;
    if (root_type_->id == col::TypeId::Struct) {
      for (size_t i = 0; i < root->children.size(); ++i) batch->columns.push_back(col::struct_field(root, i));
    } else {
      batch->columns.push_back(root);
    }
    return std::optional<col::RecordBatchPtr>(std::move(batch));
  }

  std::unique_ptr<InputFile> file_;
  PostScript ps_;
  Footer footer_;
  col::TypePtr root_type_;
  col::SchemaPtr schema_;
  size_t stripe_ = 0;
  // Zero means that no stripe has rows left to give, which is also the state before the first one
  // is opened. open_stripe sets it last, after all its checks have passed.
  uint64_t rows_left_ = 0;
  StripeStreams streams_;
  Budget budget_;
  uint64_t stripe_allowance_ = 0;
  std::unique_ptr<ColumnReader> reader_;
};

}  // namespace
}  // namespace orc

Result<std::unique_ptr<BatchSource>> open_orc(const std::filesystem::path& path) { return orc::OrcSource::open(path); }

}  // namespace fw::convert
