/*
 * Turns the encoded bytes of Parquet pages into values, writes the RLE/bit-packed hybrid form, and
 * converts INT96 timestamps to and from nanoseconds since 1970. make_value_decoder picks a decoder
 * for an encoding and column type; the decoder then appends values to a ValueBuffer, batch by
 * batch, and keeps its place between calls. The decoders sit on two shared stream readers,
 * RleDecoder for runs and DeltaBitPackDecoder for deltas, which both unpack bits through
 * read_bits. Decoders hold pointers into the page and the dictionary instead of copies, so both
 * must outlive them. Short or malformed input comes back as a failed Status, in some cases only at
 * the first decode.
 */
#include "parquet/encoding.hpp"

#include <algorithm>
#include <cstring>

namespace fw::parquet {

namespace {
// The arithmetic is 128 bits wide because a 32-bit day number times 86400000000000 reaches about
// 3.7e23, far beyond int64_t.
constexpr __int128 kNanosPerDay = static_cast<__int128>(86400) * 1000000000;
constexpr int64_t kJulianEpoch = 2440588;  // the Julian day of 1970-01-01
}  // namespace

// The 12 bytes are the nanoseconds within the day (8 bytes) followed by the Julian day (4 bytes),
// read in host byte order. Day 2440589 with 5 nanoseconds gives 86400000000005; days before
// 2440588 give negative results.
__int128 int96_to_nanos(const uint8_t* p) {
  uint64_t nanos;
  uint32_t julian;
  std::memcpy(&nanos, p, 8);
  std::memcpy(&julian, p + 8, 4);
  return (static_cast<__int128>(julian) - kJulianEpoch) * kNanosPerDay + static_cast<__int128>(nanos);
}

// Splits v into a day and a non-negative time of day, the reverse of int96_to_nanos. Returns false
// and leaves `out` untouched when the day does not fit an unsigned 32-bit number.
bool int96_from_nanos(__int128 v, uint8_t* out) {
  __int128 days = v / kNanosPerDay;
  __int128 rem = v % kNanosPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder that must
  // borrow a day: v = -1 gives days 0 and rem -1, which become day -1 and 86399999999999, stored
  // as Julian day 2440587.
  if (rem < 0) {
    rem += kNanosPerDay;
    --days;
  }
  const __int128 julian = days + kJulianEpoch;
  if (julian < 0 || julian > UINT32_MAX) return false;
  const uint64_t nanos = static_cast<uint64_t>(rem);
  const uint32_t day = static_cast<uint32_t>(julian);
  std::memcpy(out, &nanos, 8);
  std::memcpy(out + 8, &day, 4);
  return true;
}

// Bytes per value once decoded, not as stored: a boolean takes one byte although PLAIN packs it
// into one bit. Zero stands for variable length, and the decoders branch on that.
int physical_width(PhysicalType type, int32_t type_length) {
  switch (type) {
    case PhysicalType::BOOLEAN:
      return 1;
    case PhysicalType::INT32:
    case PhysicalType::FLOAT:
      return 4;
    case PhysicalType::INT64:
    case PhysicalType::DOUBLE:
      return 8;
    case PhysicalType::INT96:
      return 12;
    case PhysicalType::FIXED_LEN_BYTE_ARRAY:
      return type_length;
    case PhysicalType::BYTE_ARRAY:
      return 0;
  }
  return 0;
}

namespace {

// Bytes that one read's values may take; see kMaxDecodedBytes.
constexpr uint64_t kDecodeBudget = 1ull << 30;

// Reads `w` bits (w <= 64) at bit offset `bit` of an LSB-first bit stream of
// `size` bytes; the caller has checked that the bits lie inside.
inline uint64_t read_bits(const uint8_t* base, size_t size, uint64_t bit, int w) {
  if (w == 0) return 0;
  size_t byte = static_cast<size_t>(bit >> 3);
  int shift = static_cast<int>(bit & 7);
  uint64_t lo = 0;
  // The 8-byte load is used only when it ends inside the buffer; nearer the end the bytes are
  // gathered one at a time, and absent ones count as zero.
  if (byte + 8 <= size) {
    std::memcpy(&lo, base + byte, 8);
  } else {
    for (size_t k = 0; byte + k < size && k < 8; ++k) lo |= static_cast<uint64_t>(base[byte + k]) << (8 * k);
  }
  uint64_t v = lo >> shift;
  // A value can touch nine bytes: with shift 5 and w 62, the first word yields 59 bits and the
  // ninth byte the other 3. As w is at most 64, shift is at least 1 here, so the shift by 64 -
  // shift stays below 64.
  if (shift + w > 64) {
    uint64_t hi = byte + 8 < size ? base[byte + 8] : 0;
    v |= hi << (64 - shift);
  }
  // The full width needs its own case because shifting a 64-bit number by 64 is undefined.
  return w == 64 ? v : (v & ((uint64_t{1} << w) - 1));
}

// Gathers seven bits per byte, lowest first, until a byte without the high bit: AC 02 gives 44 +
// (2 << 7) = 300. Fails at the end of the data or when a tenth byte still asks for more. On
// failure *out is not written, but p has already moved.
bool read_uleb(const uint8_t*& p, const uint8_t* end, uint64_t* out) {
  uint64_t r = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) return false;
    uint8_t b = *p++;
    r |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *out = r;
      return true;
    }
  }
  return false;
}

// The low bit carries the sign, so small numbers of either sign stay short: 4 decodes to 2, and 3
// to 1 ^ -1 = -2.
bool read_zigzag(const uint8_t*& p, const uint8_t* end, int64_t* out) {
  uint64_t u;
  if (!read_uleb(p, end, &u)) return false;
  *out = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  return true;
}

}  // namespace

// ---- RLE / bit-packed hybrid ----------------------------------------------------

void RleDecoder::reset(const uint8_t* data, size_t size, int bit_width) {
  p_ = data;
  end_ = data + size;
  bit_width_ = bit_width;
  repeat_left_ = packed_left_ = 0;
  failed_ = bit_width < 0 || bit_width > 32;
}

// Loads the next non-empty run and moves p_ past its bytes. It is called only when both counters
// are zero and fills just one of them, so at most one of repeat_left_ and packed_left_ is ever
// non-zero. False means the end of the data or a malformed run.
bool RleDecoder::next_run() {
  // Runs of zero values are skipped in a loop, never by recursion: a page of
  // such runs is as long as its data.
  while (!failed_ && p_ < end_) {
    uint64_t header;
    if (!read_uleb(p_, end_, &header)) {
      failed_ = true;
      return false;
    }
    // An odd header opens a bit-packed run of header >> 1 groups of 8 values; an even one opens a
    // repeat of header >> 1 copies. Header 3 at width 3 is one group: 8 values in 3 bytes.
    if (header & 1) {
      uint64_t groups = header >> 1;
      uint64_t avail = static_cast<uint64_t>(end_ - p_);
      // Testing groups against avail first keeps the multiplication from overflowing; a run that
      // large is treated as cut short below. For example, 5 bytes left at width 3 yield 40 / 3 =
      // 13 values.
      uint64_t bytes = groups > avail ? UINT64_MAX : groups * static_cast<uint64_t>(bit_width_);
      uint64_t values = groups * 8;
      if (bytes > avail) {
        // A final run cut short: take the values that are there.
        values = bit_width_ ? (avail * 8) / static_cast<uint64_t>(bit_width_) : values;
        bytes = avail;
      }
      packed_ = p_;
      packed_bit_ = 0;
      packed_left_ = values;
      p_ += bytes;
      if (values > 0) return true;
      continue;
    }
    uint64_t count = header >> 1;
    // The repeated value takes whole bytes, lowest first: 2 bytes at width 12, and none at width
    // 0, where the value is 0.
    int nbytes = (bit_width_ + 7) / 8;
    if (end_ - p_ < nbytes) {
      failed_ = true;
      return false;
    }
    uint32_t v = 0;
    for (int k = 0; k < nbytes; ++k) v |= static_cast<uint32_t>(p_[k]) << (8 * k);
    p_ += nbytes;
    repeat_value_ = v;
    repeat_left_ = count;
    if (count > 0) return true;
  }
  return false;
}

template <class T>
int64_t RleDecoder::get_impl(T* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    if (repeat_left_ == 0 && packed_left_ == 0 && !next_run()) break;
    if (repeat_left_ > 0) {
      int64_t k = static_cast<int64_t>(std::min<uint64_t>(repeat_left_, static_cast<uint64_t>(n - done)));
      std::fill(out + done, out + done + k, static_cast<T>(repeat_value_));
      done += k;
      repeat_left_ -= static_cast<uint64_t>(k);
    } else {
      int64_t k = static_cast<int64_t>(std::min<uint64_t>(packed_left_, static_cast<uint64_t>(n - done)));
      // next_run left p_ just past this run, and it stays there until the run is drained, so the
      // difference is the run's size in bytes.
      const size_t size = static_cast<size_t>(p_ - packed_);
      const int w = bit_width_;
      T* dst = out + done;
      int64_t i = 0;
      if (w > 0 && w <= 32) {
        // While 8 bytes can be loaded, every value is one unaligned load,
        // a shift and a mask (a value of 32 bits or less never spans more).
        const uint64_t mask = (uint64_t{1} << w) - 1;
        uint64_t bit = packed_bit_;
        for (; i < k && (bit >> 3) + 8 <= size; ++i, bit += static_cast<uint64_t>(w)) {
          uint64_t word;
          std::memcpy(&word, packed_ + (bit >> 3), 8);
          dst[i] = static_cast<T>((word >> (bit & 7)) & mask);
        }
        // The fast loop stops when fewer than 8 bytes of the run remain ahead; storing the
        // position lets the loop below finish from there through read_bits.
        packed_bit_ = bit;
      }
      for (; i < k; ++i) {
        dst[i] = static_cast<T>(read_bits(packed_, size, packed_bit_, w));
        packed_bit_ += static_cast<uint64_t>(w);
      }
      done += k;
      packed_left_ -= static_cast<uint64_t>(k);
    }
  }
  return done;
}

// Consumes n values at once if the current run is a repeat of `value` with at least n left, so a
// caller can skip expanding them. A run of 1000 ones answers take_repeat(1, 600) with true and
// keeps 400. On false no value is consumed and get can still read them; false does not mean that
// the values differ, since equal values may be spread over several runs.
bool RleDecoder::take_repeat(uint32_t value, int64_t n) {
  if (repeat_left_ == 0 && packed_left_ == 0 && !next_run()) return false;
  if (packed_left_ > 0 || repeat_value_ != value || repeat_left_ < static_cast<uint64_t>(n)) return false;
  repeat_left_ -= static_cast<uint64_t>(n);
  return true;
}

int64_t RleDecoder::get(uint32_t* out, int64_t n) { return get_impl(out, n); }
int64_t RleDecoder::get(int16_t* out, int64_t n) { return get_impl(out, n); }

namespace {
// Values in one bit-packed run at most (a multiple of 8).
constexpr size_t kMaxLiteralRun = 256;
}  // namespace

// Encodes everything in values_ and then empties it. Equal stretches of 8 or more become repeats
// and the rest becomes bit-packed runs. The result carries neither its length nor the bit width.
std::string RleEncoder::finish() {
  const std::vector<uint32_t>& v = values_;
  std::string out;
  // The pending literal values are always the run v[lit_begin, lit_end):
  // values join them in order and they are flushed before any RLE run.
  size_t lit_begin = 0, lit_end = 0;
  auto put_uleb = [&](uint64_t x) {
    while (x >= 0x80) {
      out.push_back(static_cast<char>((x & 0x7f) | 0x80));
      x >>= 7;
    }
    out.push_back(static_cast<char>(x));
  };
  auto flush_lit = [&]() {
    size_t count = lit_end - lit_begin;
    if (count == 0) return;
    size_t groups = (count + 7) / 8;
    // The header counts groups of 8, so a reader sees a count rounded up to 8. Padding is
    // therefore tolerable only in the last run; the loop below flushes earlier ones at multiples
    // of 8.
    put_uleb((groups << 1) | 1);
    size_t nbits = groups * 8 * static_cast<size_t>(bit_width_);
    // Values are packed least significant bit first through a 64-bit
    // accumulator; the groups' padding stays zero.
    const size_t first = out.size();
    out.resize(first + (nbits + 7) / 8, '\0');
    char* dst = out.data() + first;
    const uint64_t mask = bit_width_ >= 32 ? 0xffffffffull : ((1ull << bit_width_) - 1);
    uint64_t acc = 0;
    int filled = 0;
    for (size_t j = lit_begin; j < lit_end; ++j) {
      // At most 7 bits are left over from the previous value, so with 32 new ones the accumulator
      // never holds more than 39.
      acc |= (static_cast<uint64_t>(v[j]) & mask) << filled;
      filled += bit_width_;
      while (filled >= 8) {
        *dst++ = static_cast<char>(acc & 0xff);
        acc >>= 8;
        filled -= 8;
      }
    }
    if (filled > 0) *dst = static_cast<char>(acc & 0xff);
    lit_begin = lit_end;
  };
  size_t i = 0, n = v.size();
  int nbytes = (bit_width_ + 7) / 8;
  while (i < n) {
    size_t r = 1;
    while (i + r < n && v[i + r] == v[i]) ++r;
    size_t pending = lit_end - lit_begin;
    // A repeat may start only where the pending literals fill whole groups, or padding would end
    // up in the middle of the data.
    if (r >= 8 && pending % 8 == 0) {
      flush_lit();
      put_uleb(static_cast<uint64_t>(r) << 1);
      for (int k = 0; k < nbytes; ++k) out.push_back(static_cast<char>((v[i] >> (8 * k)) & 0xff));
      i += r;
      lit_begin = lit_end = i;
    } else if (r >= 8) {
      // Borrows just enough equal values to complete the group: with 3 pending and 20 equal
      // values, 5 join the literals and the next pass sees 15, still enough for a repeat.
      i += 8 - pending % 8;
      lit_end = i;
    } else {
      i += r;
      lit_end = i;
    }
    if (lit_end - lit_begin >= kMaxLiteralRun) {
      // Long literal runs are cut into pieces that start on a byte: the
      // pieces of a repeating pattern then repeat byte for byte, which the
      // page codecs find, where one endless bit stream shifts the pattern
      // against the byte grid.
      const size_t keep = lit_end;
      // Only the first 256 values are written and the rest stay pending: 255 pending plus a
      // stretch of 5 makes 260, so 4 remain. As 256 is a multiple of 8, the cut adds no padding.
      lit_end = lit_begin + kMaxLiteralRun;
      flush_lit();
      lit_end = keep;
    }
  }
  flush_lit();
  values_.clear();
  return out;
}

// ---- DELTA_BINARY_PACKED ---------------------------------------------------------

Status DeltaBitPackDecoder::init(const uint8_t* data, size_t size) {
  begin_ = p_ = data;
  end_ = data + size;
  uint64_t total;
  if (!read_uleb(p_, end_, &block_size_) || !read_uleb(p_, end_, &miniblocks_) || !read_uleb(p_, end_, &total) ||
      !read_zigzag(p_, end_, &last_))
    return fail("a delta-encoded header is cut short");
  // These limits make a miniblock a multiple of 32 values, so its size in bytes is exact at any
  // width, and hold the miniblock count to 32768, which bounds the widths_ allocation.
  if (block_size_ == 0 || block_size_ % 128 != 0 || block_size_ > (1u << 20) || miniblocks_ == 0 ||
      block_size_ % miniblocks_ != 0 || (block_size_ / miniblocks_) % 32 != 0)
    return fail("a delta-encoded header is malformed");
  if (total > static_cast<uint64_t>(INT64_MAX)) return fail("a delta-encoded header is malformed");
  per_mini_ = block_size_ / miniblocks_;
  remaining_ = static_cast<int64_t>(total);
  first_pending_ = total > 0;
  // Pretending that the last miniblock is used up makes the first next_miniblock call read a block
  // header. A stream of a single value has no deltas and never gets that far.
  mini_index_ = miniblocks_;
  mini_left_ = 0;
  header_size_ = static_cast<size_t>(p_ - begin_);
  widths_.assign(static_cast<size_t>(miniblocks_), 0);
  return {};
}

// A block starts with its smallest delta and one width byte per miniblock; afterwards p_ stands at
// the first miniblock's data. Widths are judged only when their miniblock is opened, so odd ones
// for unused trailing miniblocks do no harm.
Status DeltaBitPackDecoder::next_block() {
  if (!read_zigzag(p_, end_, &min_delta_)) return fail("delta-encoded data is cut short");
  if (static_cast<uint64_t>(end_ - p_) < miniblocks_) return fail("delta-encoded data is cut short");
  std::memcpy(widths_.data(), p_, static_cast<size_t>(miniblocks_));
  p_ += miniblocks_;
  mini_index_ = 0;
  return {};
}

Status DeltaBitPackDecoder::next_miniblock() {
  if (mini_index_ >= miniblocks_) FW_TRY_STATUS(next_block());
  int w = widths_[static_cast<size_t>(mini_index_++)];
  if (w > 64) return fail("delta-encoded data has a bit width above 64");
  mini_width_ = w;
  uint64_t bytes = per_mini_ * static_cast<uint64_t>(w) / 8;
  uint64_t avail = static_cast<uint64_t>(end_ - p_);
  uint64_t values = per_mini_;
  if (bytes > avail) {
    // A miniblock cut short still yields its complete values: 32 values of 5 bits need 20 bytes,
    // but 12 bytes hold 96 / 5 = 19.
    values = w ? avail * 8 / static_cast<uint64_t>(w) : per_mini_;
    bytes = avail;
  }
  mini_data_ = p_;
  mini_bit_ = 0;
  mini_left_ = values;
  p_ += bytes;
  if (values == 0) return fail("delta-encoded data is cut short");
  return {};
}

// Rebuilds each value from the one before it, opening miniblocks as needed. A failure part of the
// way leaves last_ advanced but remaining_ unchanged, so the decoder cannot be resumed after an
// error.
Status DeltaBitPackDecoder::get(int64_t* out, int64_t n, bool width32) {
  if (n > remaining_) return fail("a page holds fewer delta-encoded values than its levels need");
  for (int64_t i = 0; i < n; ++i) {
    if (first_pending_) {
      first_pending_ = false;
      out[i] = width32 ? static_cast<int32_t>(last_) : last_;
      continue;
    }
    if (mini_left_ == 0) FW_TRY_STATUS(next_miniblock());
    size_t size = static_cast<size_t>(p_ - mini_data_);
    uint64_t packed = read_bits(mini_data_, size, mini_bit_, mini_width_);
    mini_bit_ += static_cast<uint64_t>(mini_width_);
    --mini_left_;
    // Each delta is stored as its excess over the block's smallest: last 10, smallest -2 and
    // packed 5 give 13. The sum is unsigned because wrapping is defined there; with width32 the
    // result is then cut to 32 bits and sign-extended.
    uint64_t v = static_cast<uint64_t>(last_) + static_cast<uint64_t>(min_delta_) + packed;
    last_ = width32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
    out[i] = last_;
  }
  remaining_ -= n;
  return {};
}

// Finds where the data after this stream begins by hopping over block headers and miniblocks
// without decoding them.
Result<size_t> DeltaBitPackDecoder::total_size() const {
  const uint8_t* p = begin_ + header_size_;
  uint64_t total = static_cast<uint64_t>(remaining_) + (first_pending_ ? 0 : 1);
  // total_size is asked right after init, when nothing was read yet.
  uint64_t deltas = total > 0 ? total - 1 : 0;
  while (deltas > 0) {
    int64_t md;
    if (!read_zigzag(p, end_, &md)) return fail("delta-encoded data is cut short");
    if (static_cast<uint64_t>(end_ - p) < miniblocks_) return fail("delta-encoded data is cut short");
    const uint8_t* widths = p;
    p += miniblocks_;
    // Width bytes are present for every miniblock of a block, but data is counted only for those
    // holding deltas: with 32 per miniblock, 40 deltas take two miniblocks, the second at its full
    // size.
    for (uint64_t m = 0; m < miniblocks_ && deltas > 0; ++m) {
      uint64_t bytes = per_mini_ * widths[m] / 8;
      uint64_t avail = static_cast<uint64_t>(end_ - p);
      p += std::min(bytes, avail);
      deltas -= std::min(deltas, per_mini_);
    }
  }
  return static_cast<size_t>(p - begin_);
}

// ---- value decoders ---------------------------------------------------------------

namespace {

// Reads values stored back to back. Booleans are the exception in how the position is kept: p_
// stays at the start and bit_ advances, so batches may end in the middle of a byte. Byte arrays
// carry a 4-byte length in front, which forces skip to walk them one by one.
class PlainDecoder : public ValueDecoder {
 public:
  PlainDecoder(PhysicalType type, int width, const uint8_t* data, size_t size)
      : type_(type), width_(width), p_(data), end_(data + size) {}

  Status decode(int64_t n, ValueBuffer& out) override {
    if (type_ == PhysicalType::BOOLEAN) {
      uint64_t avail_bits = static_cast<uint64_t>(end_ - p_) * 8;
      if (bit_ + static_cast<uint64_t>(n) > avail_bits) return fail("a page holds fewer values than its levels need");
      size_t size = static_cast<size_t>(end_ - p_);
      for (int64_t i = 0; i < n; ++i) out.fixed.push_back(static_cast<uint8_t>(read_bits(p_, size, bit_++, 1)));
      out.count += n;
      return {};
    }
    if (type_ == PhysicalType::BYTE_ARRAY) {
      for (int64_t i = 0; i < n; ++i) {
        if (end_ - p_ < 4) return fail("a page holds fewer values than its levels need");
        uint32_t len;
        std::memcpy(&len, p_, 4);
        p_ += 4;
        if (len > static_cast<uint64_t>(end_ - p_)) return fail("a byte array runs past the end of its page");
        out.append_bytes(p_, len);
        p_ += len;
      }
      return {};
    }
    uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(width_);
    if (bytes > static_cast<uint64_t>(end_ - p_)) return fail("a page holds fewer values than its levels need");
    out.fixed.insert(out.fixed.end(), p_, p_ + bytes);
    p_ += bytes;
    out.count += n;
    return {};
  }

  Status skip(int64_t n, ValueBuffer&) override {
    if (type_ == PhysicalType::BOOLEAN) {
      if (bit_ + static_cast<uint64_t>(n) > static_cast<uint64_t>(end_ - p_) * 8)
        return fail("a page holds fewer values than its levels need");
      bit_ += static_cast<uint64_t>(n);
      return {};
    }
    if (type_ == PhysicalType::BYTE_ARRAY) {
      for (int64_t i = 0; i < n; ++i) {
        if (end_ - p_ < 4) return fail("a page holds fewer values than its levels need");
        uint32_t len;
        std::memcpy(&len, p_, 4);
        p_ += 4;
        if (len > static_cast<uint64_t>(end_ - p_)) return fail("a byte array runs past the end of its page");
        p_ += len;
      }
      return {};
    }
    uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(width_);
    if (bytes > static_cast<uint64_t>(end_ - p_)) return fail("a page holds fewer values than its levels need");
    p_ += bytes;
    return {};
  }

 private:
  PhysicalType type_;
  int width_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bit_ = 0;
};

// Looks up run-length encoded indices in the dictionary and copies the entries out. The first byte
// of the data is the bit width of the indices. A constructor cannot return a Status, so a bad
// width or empty data is remembered in bad_ and reported by decode or skip.
class DictDecoder : public ValueDecoder {
 public:
  DictDecoder(const ValueBuffer* dict, const uint8_t* data, size_t size) : dict_(dict) {
    if (size == 0) {
      bad_ = true;
      return;
    }
    rle_.reset(data + 1, size - 1, data[0]);
    if (data[0] > 32) bad_ = true;
  }

  Status decode(int64_t n, ValueBuffer& out) override {
    if (bad_) return fail("dictionary indices are malformed");
    idx_.resize(static_cast<size_t>(n));
    if (rle_.get(idx_.data(), n) != n) return fail("a page holds fewer dictionary indices than its levels need");
    int w = dict_->width;
    // The limit counts from what the buffer held on entry. It is needed because a few bytes of
    // indices can repeat a large entry endlessly: with entries of 1 MiB, the 1025th copy crosses
    // it and the next value fails.
    uint64_t budget = out.fixed.size() + out.bytes.size() + kDecodeBudget;
    for (int64_t i = 0; i < n; ++i) {
      uint32_t k = idx_[static_cast<size_t>(i)];
      if (k >= static_cast<uint64_t>(dict_->count)) return fail("a dictionary index points past the dictionary");
      if (out.fixed.size() + out.bytes.size() > budget) return fail("the values of one read are too large");
      if (w > 0) {
        const uint8_t* src = dict_->fixed.data() + static_cast<size_t>(k) * static_cast<size_t>(w);
        out.fixed.insert(out.fixed.end(), src, src + w);
        ++out.count;
      } else {
        std::string_view s = dict_->bytes_at(k);
        out.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      }
    }
    return {};
  }

  // Indices must be decoded even when unwanted, as the run position advances no other way. They
  // are not checked against the dictionary.
  Status skip(int64_t n, ValueBuffer&) override {
    if (bad_) return fail("dictionary indices are malformed");
    idx_.resize(static_cast<size_t>(n));
    if (rle_.get(idx_.data(), n) != n) return fail("a page holds fewer dictionary indices than its levels need");
    return {};
  }

 private:
  const ValueBuffer* dict_;
  RleDecoder rle_;
  std::vector<uint32_t> idx_;
  bool bad_ = false;
};

// Delivers the indices themselves as 4-byte numbers in out.fixed, leaving the lookup to the
// caller. On failure out.fixed has already grown while out.count has not.
class DictIndexDecoder : public ValueDecoder {
 public:
  DictIndexDecoder(const uint8_t* data, size_t size, int64_t count) : count_(count) {
    if (size == 0 || data[0] > 32) {
      bad_ = true;
      return;
    }
    rle_.reset(data + 1, size - 1, data[0]);
  }

  Status decode(int64_t n, ValueBuffer& out) override {
    if (bad_) return fail("dictionary indices are malformed");
    const size_t at = out.fixed.size();
    out.fixed.resize(at + static_cast<size_t>(n) * 4);
    auto* idx = reinterpret_cast<uint32_t*>(out.fixed.data() + at);
    if (rle_.get(idx, n) != n) return fail("a page holds fewer dictionary indices than its levels need");
    // One comparison of the largest index covers the batch. An empty batch skips it, since its
    // maximum of 0 would otherwise be refused for an empty dictionary.
    uint32_t worst = 0;
    for (int64_t i = 0; i < n; ++i) worst = std::max(worst, idx[i]);
    if (n > 0 && worst >= static_cast<uint64_t>(count_)) return fail("a dictionary index points past the dictionary");
    out.count += n;
    return {};
  }

  Status skip(int64_t n, ValueBuffer&) override {
    if (bad_) return fail("dictionary indices are malformed");
    idx_.resize(static_cast<size_t>(n));
    if (rle_.get(idx_.data(), n) != n) return fail("a page holds fewer dictionary indices than its levels need");
    return {};
  }

 private:
  int64_t count_;
  RleDecoder rle_;
  std::vector<uint32_t> idx_;
  bool bad_ = false;
};

// Booleans as a hybrid stream of width 1 behind a 4-byte length, widened to one byte each, 0 or 1.
class RleBoolDecoder : public ValueDecoder {
 public:
  RleBoolDecoder(const uint8_t* data, size_t size) {
    if (size < 4) {
      bad_ = true;
      return;
    }
    uint32_t len;
    std::memcpy(&len, data, 4);
    // A length beyond the page is cut to what is there; missing values then show up when get
    // returns fewer than n.
    if (len > size - 4) len = static_cast<uint32_t>(size - 4);
    rle_.reset(data + 4, len, 1);
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    if (bad_) return fail("boolean run-length data is malformed");
    vals_.resize(static_cast<size_t>(n));
    if (rle_.get(vals_.data(), n) != n) return fail("a page holds fewer values than its levels need");
    for (uint32_t v : vals_) out.fixed.push_back(v ? 1 : 0);
    out.count += n;
    return {};
  }

 private:
  RleDecoder rle_;
  std::vector<uint32_t> vals_;
  bool bad_ = false;
};

// Narrows the 64-bit results of the delta reader to the column's width and appends their bytes in
// host order. init must succeed before decode.
class DeltaIntDecoder : public ValueDecoder {
 public:
  DeltaIntDecoder(bool width32) : width32_(width32) {}
  Status init(const uint8_t* data, size_t size) { return d_.init(data, size); }
  Status decode(int64_t n, ValueBuffer& out) override {
    vals_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(d_.get(vals_.data(), n, width32_));
    for (int64_t v : vals_) {
      if (width32_) {
        int32_t x = static_cast<int32_t>(v);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&x);
        out.fixed.insert(out.fixed.end(), b, b + 4);
      } else {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        out.fixed.insert(out.fixed.end(), b, b + 8);
      }
    }
    out.count += n;
    return {};
  }

 private:
  bool width32_;
  DeltaBitPackDecoder d_;
  std::vector<int64_t> vals_;
};

// Holds all lengths first, as one delta stream, followed by the bytes of all values joined
// together. total_size gives the boundary and has to be asked in init, before any length is read.
class DeltaLengthDecoder : public ValueDecoder {
 public:
  Status init(const uint8_t* data, size_t size) {
    FW_TRY_STATUS(lengths_.init(data, size));
    FW_TRY(size_t off, lengths_.total_size());
    p_ = data + off;
    end_ = data + size;
    return {};
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    lens_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(lengths_.get(lens_.data(), n, true));
    for (int64_t len : lens_) {
      // Lengths are signed 32-bit numbers, so a negative one is refused before the cast could turn
      // it into a huge size.
      if (len < 0 || static_cast<uint64_t>(len) > static_cast<uint64_t>(end_ - p_))
        return fail("a byte array runs past the end of its page");
      out.append_bytes(p_, static_cast<size_t>(len));
      p_ += len;
    }
    return {};
  }
  const uint8_t* end_of_data() const { return p_; }

 private:
  DeltaBitPackDecoder lengths_;
  std::vector<int64_t> lens_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Each value is a prefix of the one before it plus a new suffix: after "apple", prefix 3 and
// suffix "ly" give "apply". last_ survives between decode calls, since the first value of a batch
// may build on the last of the previous one. The data is a delta stream of prefix lengths followed
// by the suffixes.
class DeltaByteArrayDecoder : public ValueDecoder {
 public:
  explicit DeltaByteArrayDecoder(int fixed_width) : fixed_width_(fixed_width) {}
  Status init(const uint8_t* data, size_t size) {
    FW_TRY_STATUS(prefixes_.init(data, size));
    FW_TRY(size_t off, prefixes_.total_size());
    return suffixes_.init(data + off, size - off);
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    pre_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(prefixes_.get(pre_.data(), n, true));
    // Clearing makes suffix i of scratch_ belong to value i of this batch.
    scratch_.clear();
    FW_TRY_STATUS(suffixes_.decode(n, scratch_));
    for (int64_t i = 0; i < n; ++i) {
      int64_t pre = pre_[static_cast<size_t>(i)];
      if (pre < 0 || static_cast<size_t>(pre) > last_.size())
        return fail("a delta byte array prefix is longer than the previous value");
      last_.resize(static_cast<size_t>(pre));
      std::string_view suffix = scratch_.bytes_at(i);
      last_.append(suffix);
      if (last_.size() > (1u << 30)) return fail("a byte array is too large");
      // Long shared prefixes cost almost nothing in the page but are copied out in full, hence a
      // limit. It applies to the whole buffer, not just to what this call adds.
      if (out.fixed.size() + out.bytes.size() > kDecodeBudget) return fail("the values of one read are too large");
      if (fixed_width_ > 0) {
        if (static_cast<int>(last_.size()) != fixed_width_) return fail("a fixed-length value has the wrong length");
        out.fixed.insert(out.fixed.end(), last_.begin(), last_.end());
        ++out.count;
      } else {
        out.append_bytes(reinterpret_cast<const uint8_t*>(last_.data()), last_.size());
      }
    }
    return {};
  }

 private:
  int fixed_width_;
  DeltaBitPackDecoder prefixes_;
  DeltaLengthDecoder suffixes_;
  std::vector<int64_t> pre_;
  ValueBuffer scratch_;
  std::string last_;
};

// Byte k of every value is stored in its own stream of total_ bytes, so value i is gathered from
// positions k * total_ + i. With width 4 and 12 bytes there are 3 values, and value 1 comes from
// bytes 1, 4, 7 and 10. The size must be the exact size of the values, because it sets where each
// stream starts.
class ByteStreamSplitDecoder : public ValueDecoder {
 public:
  ByteStreamSplitDecoder(int width, const uint8_t* data, size_t size) : width_(width), data_(data) {
    total_ = width > 0 ? size / static_cast<size_t>(width) : 0;
    // The width is tested first so that the remainder is never taken by zero.
    bad_ = width <= 0 || size % static_cast<size_t>(width) != 0;
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    if (bad_) return fail("BYTE_STREAM_SPLIT data does not fit the value width");
    if (pos_ + static_cast<size_t>(n) > total_) return fail("a page holds fewer values than its levels need");
    size_t base = out.fixed.size();
    out.fixed.resize(base + static_cast<size_t>(n) * static_cast<size_t>(width_));
    for (int64_t i = 0; i < n; ++i)
      for (int k = 0; k < width_; ++k)
        out.fixed[base + static_cast<size_t>(i) * static_cast<size_t>(width_) + static_cast<size_t>(k)] =
            data_[static_cast<size_t>(k) * total_ + pos_ + static_cast<size_t>(i)];
    pos_ += static_cast<size_t>(n);
    out.count += n;
    return {};
  }

 private:
  int width_;
  const uint8_t* data_;
  size_t total_ = 0, pos_ = 0;
  bool bad_ = false;
};

}  // namespace

std::unique_ptr<ValueDecoder> make_dictionary_index_decoder(const uint8_t* data, size_t size,
                                                            int64_t dictionary_count) {
  return std::make_unique<DictIndexDecoder>(data, size, dictionary_count);
}

// Checks that the encoding suits the column type before building its decoder. The delta encodings
// parse their headers here, so malformed ones fail at once, while the dictionary, RLE and
// byte-split decoders report bad data at the first decode.
Result<std::unique_ptr<ValueDecoder>> make_value_decoder(Encoding encoding, PhysicalType type, int32_t type_length,
                                                         const uint8_t* data, size_t size,
                                                         const ValueBuffer* dictionary) {
  int width = physical_width(type, type_length);
  switch (encoding) {
    case Encoding::PLAIN:
      return std::unique_ptr<ValueDecoder>(new PlainDecoder(type, width, data, size));
    case Encoding::PLAIN_DICTIONARY:
    case Encoding::RLE_DICTIONARY:
      if (!dictionary) return fail("a dictionary-encoded page comes without a dictionary page");
      return std::unique_ptr<ValueDecoder>(new DictDecoder(dictionary, data, size));
    case Encoding::RLE:
      if (type != PhysicalType::BOOLEAN) return fail("RLE encoding is only defined for booleans");
      return std::unique_ptr<ValueDecoder>(new RleBoolDecoder(data, size));
    case Encoding::DELTA_BINARY_PACKED: {
      if (type != PhysicalType::INT32 && type != PhysicalType::INT64)
        return fail("DELTA_BINARY_PACKED is only defined for integers");
      auto d = std::make_unique<DeltaIntDecoder>(type == PhysicalType::INT32);
      FW_TRY_STATUS(d->init(data, size));
      return std::unique_ptr<ValueDecoder>(std::move(d));
    }
    case Encoding::DELTA_LENGTH_BYTE_ARRAY: {
      if (type != PhysicalType::BYTE_ARRAY) return fail("DELTA_LENGTH_BYTE_ARRAY is only defined for byte arrays");
      auto d = std::make_unique<DeltaLengthDecoder>();
      FW_TRY_STATUS(d->init(data, size));
      return std::unique_ptr<ValueDecoder>(std::move(d));
    }
    case Encoding::DELTA_BYTE_ARRAY: {
      if (type != PhysicalType::BYTE_ARRAY && type != PhysicalType::FIXED_LEN_BYTE_ARRAY)
        return fail("DELTA_BYTE_ARRAY is only defined for byte arrays");
      // A width of 0 tells the decoder that values vary in length; otherwise each rebuilt value
      // must have exactly this size.
      auto d = std::make_unique<DeltaByteArrayDecoder>(type == PhysicalType::FIXED_LEN_BYTE_ARRAY ? width : 0);
      FW_TRY_STATUS(d->init(data, size));
      return std::unique_ptr<ValueDecoder>(std::move(d));
    }
    case Encoding::BYTE_STREAM_SPLIT:
      if (type == PhysicalType::BOOLEAN || type == PhysicalType::BYTE_ARRAY || type == PhysicalType::INT96)
        return fail("BYTE_STREAM_SPLIT is not defined for this column type");
      return std::unique_ptr<ValueDecoder>(new ByteStreamSplitDecoder(width, data, size));
    default:
      break;
  }
  return fail(std::string("the encoding ") + encoding_name(encoding) + " is not supported");
}

}  // namespace fw::parquet
