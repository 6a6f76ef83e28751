/*
 * Turns ORC column streams into bytes, booleans and 64-bit integers, undoing chunk compression
 * first and run-length encoding second. The decoders pull their input through StreamReader, which
 * opens one chunk at a time and hides chunk borders from them. Each decoder keeps the unread part
 * of its current run between calls, so a caller may ask for values in batches of whatever size,
 * but must read them in stream order. Failures such as truncated input travel up as error results
 * through the FW_TRY macros.
 */
#include "convert/orc_rle.hpp"

#include <algorithm>
#include <cstring>

namespace fw::convert::orc {
namespace {

// The low bit holds the sign: negating it as unsigned gives all zeros or all ones, and the XOR
// then keeps or inverts the rest. So 1 gives -1, 2 gives 1 and 3 gives -2.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

// The bit width a five-bit width code stands for.
int decode_width(int code) {
  // Codes 0 to 23 mean 1 to 24 bits; above that the widths are sparse, so 24 means 26 and 31 means
  // 64. Callers mask the code to five bits, which keeps the table index within 0 to 7.
  if (code < 24) return code + 1;
  static constexpr int kWide[] = {26, 28, 30, 32, 40, 48, 56, 64};
  return kWide[code - 24];
}

// The width patches are packed at for a patch gap and patch of `n` bits.
int closest_fixed_bits(int n) {
  if (n <= 0) return 1;
  if (n <= 24) return n;
  // Rounds up to the next width in the list, so 25 becomes 26 and 33 becomes 40.
  for (int w : {26, 28, 30, 32, 40, 48, 56, 64})
    if (n <= w) return w;
  return 64;
}

// The longest value one read may gather across chunks.
constexpr uint64_t kMaxTake = uint64_t{1} << 30;

Error ends_early() { return fail("the data ends early"); }

}  // namespace

detail::Codec orc_codec(uint32_t compression) {
  switch (compression) {
    case 1:
      return detail::Codec::Deflate;
    case 2:
      return detail::Codec::Snappy;
    case 3:
      return detail::Codec::Lzo;
    case 4:
      return detail::Codec::Lz4Block;
    case 5:
      return detail::Codec::Zstd;
    default:
      return detail::Codec::None;
  }
}

Status StreamReader::next_chunk() {
  for (;;) {
    if (raw_.empty()) return ends_early();
    if (raw_.size() < 3) return fail("a compressed chunk header is cut short");
    const auto* h = reinterpret_cast<const uint8_t*>(raw_.data());
    // The three bytes are little-endian, with the lowest bit marking a chunk stored uncompressed.
    // Bytes 0b 00 00 make 11: five bytes, stored as they are.
    uint32_t header = h[0] | (h[1] << 8) | (h[2] << 16);
    size_t length = header >> 1;
    bool original = header & 1;
    if (length > raw_.size() - 3) return fail("a compressed chunk runs past its stream");
    std::string_view chunk = raw_.substr(3, length);
    raw_.remove_prefix(3 + length);
    if (original) {
      // A stored chunk is viewed in place, while a decompressed one lives in owned_, which the
      // next compressed chunk replaces.
      chunk_ = chunk;
    } else {
      FW_TRY(owned_, detail::decompress(orc_codec(compression_), chunk, block_size_));
      chunk_ = owned_;
    }
    pos_ = 0;
    // An empty chunk is passed over, unless it is the last.
    if (!chunk_.empty() || raw_.empty()) return {};
  }
}

// Returns a view straight into the current chunk when it holds enough, and otherwise gathers the
// pieces in scratch_. Use the view before reading on, since later reads may overwrite the memory
// behind it. Asking for 0 bytes succeeds even at the end of the stream.
Result<std::string_view> StreamReader::take(uint64_t n) {
  if (n <= chunk_.size() - pos_) {
    std::string_view out = chunk_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  if (n > kMaxTake) return fail("a value is longer than " + detail::megabytes(kMaxTake));
  scratch_.clear();
  while (scratch_.size() < n) {
    if (pos_ == chunk_.size()) FW_TRY_STATUS(next_chunk());
    size_t k = std::min<uint64_t>(n - scratch_.size(), chunk_.size() - pos_);
    scratch_.append(chunk_.substr(pos_, k));
    pos_ += k;
  }
  return std::string_view(scratch_);
}

Result<std::string> StreamReader::rest(uint64_t limit) {
  std::string out;
  for (;;) {
    // Checked before appending, so out never grows past the limit and the subtraction cannot wrap.
    if (chunk_.size() - pos_ > limit - out.size()) return fail("a stream holds more than " + detail::megabytes(limit));
    out.append(chunk_.substr(pos_));
    pos_ = chunk_.size();
    if (raw_.empty()) return out;
    FW_TRY_STATUS(next_chunk());
  }
}

Result<uint64_t> StreamReader::uvarint() {
  uint64_t v = 0;
  // Groups of seven bits arrive lowest first, and a clear top bit ends the number: ac 02 gives 44
  // + (2 << 7) = 300. At most ten bytes are read.
  for (int shift = 0; shift < 64; shift += 7) {
    FW_TRY(uint8_t b, byte());
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  return fail("a number is longer than 64 bits");
}

Result<int64_t> StreamReader::svarint() {
  FW_TRY(uint64_t v, uvarint());
  return unzigzag(v);
}

Status ByteRleDecoder::next(uint8_t* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    if (left_ == 0) {
      FW_TRY(uint8_t control, in_.byte());
      // A control below 128 repeats one byte 3 to 130 times; from 128 up, 256 - control literal
      // bytes follow, so 0xfe announces two.
      if (control < 0x80) {
        left_ = control + 3;
        repeat_ = true;
        FW_TRY(value_, in_.byte());
      } else {
        left_ = 256 - control;
        repeat_ = false;
      }
    }
    int64_t k = std::min(left_, n - done);
    if (repeat_) {
      std::memset(out + done, value_, static_cast<size_t>(k));
    } else {
      FW_TRY(auto bytes, in_.take(static_cast<uint64_t>(k)));
      std::memcpy(out + done, bytes.data(), bytes.size());
    }
    done += k;
    left_ -= k;
  }
  return {};
}

Result<bool> BoolRleDecoder::next() {
  if (bits_left_ == 0) {
    FW_TRY_STATUS(bytes_.next(&current_, 1));
    bits_left_ = 8;
  }
  --bits_left_;
  // Bits are handed out from the highest down: 0x80 yields true, then seven times false.
  return ((current_ >> bits_left_) & 1) != 0;
}

Status IntRleDecoder::next(int64_t* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    if (run_pos_ == run_size_) FW_TRY_STATUS(refill());
    int64_t k = std::min(run_size_ - run_pos_, n - done);
    std::memcpy(out + done, run_ + run_pos_, static_cast<size_t>(k) * sizeof(int64_t));
    run_pos_ += k;
    done += k;
  }
  return {};
}

Status IntRleDecoder::refill() {
  // Emptying the run first means a failed refill leaves no half-filled values to be served, as
  // run_size_ is set only once a run is complete.
  run_pos_ = 0;
  run_size_ = 0;
  return v2_ ? refill_v2() : refill_v1();
}

Status IntRleDecoder::refill_v1() {
  FW_TRY(uint8_t control, in_.byte());
  if (control < 0x80) {
    int64_t count = control + 3;
    FW_TRY(uint8_t delta_byte, in_.byte());
    // The step is a signed byte. Control 2, step 0xff and base 7 give 7, 6, 5, 4, 3. The sum is
    // done unsigned so that it wraps rather than overflowing a signed type.
    int64_t delta = static_cast<int8_t>(delta_byte);
    FW_TRY(int64_t base, value_varint());
    for (int64_t i = 0; i < count; ++i)
      run_[i] = static_cast<int64_t>(static_cast<uint64_t>(base) + static_cast<uint64_t>(i * delta));
    run_size_ = count;
  } else {
    int64_t count = 256 - control;
    for (int64_t i = 0; i < count; ++i) {
      FW_TRY(run_[i], value_varint());
    }
    run_size_ = count;
  }
  return {};
}

Result<int64_t> IntRleDecoder::value_varint() {
  if (signed_) return in_.svarint();
  FW_TRY(uint64_t u, in_.uvarint());
  return static_cast<int64_t>(u);
}

Result<uint64_t> IntRleDecoder::read_be(int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    FW_TRY(uint8_t b, in_.byte());
    v = (v << 8) | b;
  }
  return v;
}

// Reads `count` big-endian bit-packed values of `width` bits; the run ends
// on a byte boundary.
Status IntRleDecoder::unpack(int width, int64_t count, int64_t* out) {
  uint64_t bits_needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(count);
  FW_TRY(auto bytes, in_.take((bits_needed + 7) / 8));
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  uint64_t bit = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    int need = width;
    while (need > 0) {
      uint64_t byte_index = bit >> 3;
      int offset = static_cast<int>(bit & 7);
      int avail = 8 - offset;
      int take = std::min(avail, need);
      // Takes the highest unread bits of the current byte, so a value can span several bytes. At
      // width 12, ab cd ef gives 0xabc and then 0xdef.
      uint8_t chunk = static_cast<uint8_t>((p[byte_index] >> (avail - take)) & ((1u << take) - 1));
      v = (v << take) | chunk;
      need -= take;
      bit += static_cast<uint64_t>(take);
    }
    out[i] = static_cast<int64_t>(v);
  }
  return {};
}

Status IntRleDecoder::refill_v2() {
  FW_TRY(uint8_t first, in_.byte());
  // The top two bits choose among the four encodings. Only short repeat fits its header in one
  // byte; the others need a second.
  int encoding = first >> 6;
  if (encoding == 0) {  // short repeat
    // For example, 0x0c means a two-byte value repeated seven times.
    int width = ((first >> 3) & 7) + 1;
    int64_t count = (first & 7) + 3;
    FW_TRY(uint64_t v, read_be(width));
    int64_t value = signed_ ? unzigzag(v) : static_cast<int64_t>(v);
    for (int64_t i = 0; i < count; ++i) run_[i] = value;
    run_size_ = count;
    return {};
  }
  FW_TRY(uint8_t second, in_.byte());
  int width_code = (first >> 1) & 0x1f;
  // Nine bits hold the length minus one, so a run has 1 to 512 values.
  int64_t count = ((static_cast<int64_t>(first & 1) << 8) | second) + 1;
  if (encoding == 1) {  // direct
    int width = decode_width(width_code);
    FW_TRY_STATUS(unpack(width, count, run_));
    if (signed_)
      for (int64_t i = 0; i < count; ++i) run_[i] = unzigzag(static_cast<uint64_t>(run_[i]));
    run_size_ = count;
    return {};
  }
  if (encoding == 2) {  // patched base
    int width = decode_width(width_code);
    FW_TRY(uint8_t third, in_.byte());
    FW_TRY(uint8_t fourth, in_.byte());
    int base_bytes = ((third >> 5) & 7) + 1;
    int patch_width = decode_width(third & 0x1f);
    int gap_width = ((fourth >> 5) & 7) + 1;
    int patch_count = fourth & 0x1f;
    FW_TRY(uint64_t raw_base, read_be(base_bytes));
    uint64_t sign_bit = uint64_t{1} << (base_bytes * 8 - 1);
    // The base is stored as sign and magnitude, not zigzag: a one-byte 0x85 is -5.
    int64_t base = (raw_base & sign_bit) ? -static_cast<int64_t>(raw_base & ~sign_bit) : static_cast<int64_t>(raw_base);
    FW_TRY_STATUS(unpack(width, count, run_));
    // As gap_width is at least 1, this also holds patch_width to 63 or less.
    if (gap_width + patch_width > 64) return fail("a patched run is wider than 64 bits");
    // patch_count comes from five bits, so at most 31 entries are written.
    int64_t patches[32];
    FW_TRY_STATUS(unpack(closest_fixed_bits(gap_width + patch_width), patch_count, patches));
    int64_t pos = 0;
    uint64_t patch_mask = patch_width >= 64 ? ~uint64_t{0} : (uint64_t{1} << patch_width) - 1;
    for (int i = 0; i < patch_count; ++i) {
      uint64_t entry = static_cast<uint64_t>(patches[i]);
      uint64_t gap = patch_width >= 64 ? 0 : entry >> patch_width;
      uint64_t patch = entry & patch_mask;
      // Gaps add up from one patch to the next. An entry with a zero patch only moves the position
      // on, which lets a distance exceed what one gap field can hold.
      pos += static_cast<int64_t>(gap);
      if (patch == 0) continue;
      if (pos >= count || width >= 64) return fail("a patch lies outside its run");
      // The patch supplies the bits above the packed width: at width 8, 0x34 with patch 0x12
      // becomes 0x1234. This must precede adding the base, because the OR relies on those upper
      // bits still being zero.
      run_[pos] = static_cast<int64_t>(static_cast<uint64_t>(run_[pos]) | (patch << width));
    }
    for (int64_t i = 0; i < count; ++i)
      run_[i] = static_cast<int64_t>(static_cast<uint64_t>(run_[i]) + static_cast<uint64_t>(base));
    run_size_ = count;
    return {};
  }
  // delta
  int width = width_code == 0 ? 0 : decode_width(width_code);
  FW_TRY(int64_t base, value_varint());
  // The step is read as signed even for unsigned columns, and even when the run has a single
  // value, so that the stream stays aligned.
  FW_TRY(int64_t delta, in_.svarint());
  run_[0] = base;
  if (count >= 2) run_[1] = static_cast<int64_t>(static_cast<uint64_t>(base) + static_cast<uint64_t>(delta));
  if (count > 2) {
    if (width == 0) {
      for (int64_t i = 2; i < count; ++i)
        run_[i] = static_cast<int64_t>(static_cast<uint64_t>(run_[i - 1]) + static_cast<uint64_t>(delta));
    } else {
      // The packed steps are magnitudes, and the sign of the first step sets the direction for
      // all. They are unpacked into their final slots and replaced front to back, each building on
      // the finished value before it: base 10, first step -2 and packed 3, 1 give 10, 8, 5, 4.
      FW_TRY_STATUS(unpack(width, count - 2, run_ + 2));
      for (int64_t i = 2; i < count; ++i) {
        uint64_t d = static_cast<uint64_t>(run_[i]);
        uint64_t prev = static_cast<uint64_t>(run_[i - 1]);
        run_[i] = static_cast<int64_t>(delta < 0 ? prev - d : prev + d);
      }
    }
  }
  run_size_ = count;
  return {};
}

}  // namespace fw::convert::orc
