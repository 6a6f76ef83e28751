// PLAIN, the boolean RLE and BYTE_STREAM_SPLIT value decoders, INT96
// instants, and the choice of decoder for a page.
#include <algorithm>
#include <cstring>

#include "parquet/decoder/bit_reading.hpp"
#include "parquet/decoder/value_decoders.hpp"
#include "parquet/encoding.hpp"

namespace fw::parquet {

using decoder::read_bits;

namespace {
// 128 bits wide, like the instants it divides, whose range goes beyond 64-bit nanoseconds.
constexpr __int128 kNanosPerDay = static_cast<__int128>(86400) * 1000000000;
constexpr int64_t kJulianEpoch = 2440588;  // the Julian day of 1970-01-01
}  // namespace

// Writes 12 bytes: the nanoseconds within the day in 8, then the Julian day in 4. A day that does
// not fit an unsigned 32-bit number returns false with `out` untouched.
bool int96_from_nanos(__int128 v, uint8_t* out) {
  __int128 days = v / kNanosPerDay;
  __int128 rem = v % kNanosPerDay;
  // Division rounds toward zero, but the time of day must not be negative. For v = -1, days is 0
  // and rem is -1; they become -1 and 86399999999999, the last nanosecond of Julian day 2440587.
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

// The bytes one decoded value takes in ValueBuffer::fixed, with 0 for variable length. A boolean
// counts as 1 because PlainDecoder gives it a whole byte, though it takes one bit in the page.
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

// ---- value decoders ---------------------------------------------------------------

namespace {

// Reads values stored one after another. Booleans advance bit_ and leave p_ at the start of the
// page; other types advance p_. The page bytes are borrowed and must outlive the decoder.
class PlainDecoder : public ValueDecoder {
 public:
  PlainDecoder(PhysicalType type, int width, const uint8_t* data, size_t size)
      : type_(type), width_(width), p_(data), end_(data + size) {}

  Status decode(int64_t n, ValueBuffer& out) override {
    if (type_ == PhysicalType::BOOLEAN) {
      uint64_t avail_bits = static_cast<uint64_t>(end_ - p_) * 8;
      // As p_ does not move for booleans, bit_ is measured against the whole page. Three bytes
      // hold 24 booleans, so after 20 a request for 5 fails.
      if (bit_ + static_cast<uint64_t>(n) > avail_bits) return fail("a page holds fewer values than its levels need");
      size_t size = static_cast<size_t>(end_ - p_);
      for (int64_t i = 0; i < n; ++i) out.fixed.push_back(static_cast<uint8_t>(read_bits(p_, size, bit_++, 1)));
      out.count += n;
      return {};
    }
    if (type_ == PhysicalType::BYTE_ARRAY) {
      // The values' bytes are at most what is left of the page: room made
      // once, rather than grown value by value.
      auto room = [](auto& v, size_t more) {
        // Growing to at least double keeps many small reads into one buffer from reallocating each
        // time. With 90 of 100 used and 20 more wanted, it reserves 200, not 110.
        if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, v.capacity() * 2));
      };
      room(out.bytes, static_cast<size_t>(end_ - p_));
      room(out.offsets, static_cast<size_t>(std::max<int64_t>(n, 0)));
      return byte_arrays(n, [&](const uint8_t* p, uint32_t len) { out.append_bytes(p, len); });
    }
    uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(width_);
    // The length is checked before anything is copied, so a failed read leaves both `out` and p_
    // as they were.
    if (bytes > static_cast<uint64_t>(end_ - p_)) return fail("a page holds fewer values than its levels need");
    out.fixed.insert(out.fixed.end(), p_, p_ + bytes);
    p_ += bytes;
    out.count += n;
    return {};
  }

  // Booleans and fixed-width values are passed over in one step. Byte arrays have to be walked,
  // since only its prefix tells where each one ends.
  Status skip(int64_t n, ValueBuffer&) override {
    if (type_ == PhysicalType::BOOLEAN) {
      if (bit_ + static_cast<uint64_t>(n) > static_cast<uint64_t>(end_ - p_) * 8)
        return fail("a page holds fewer values than its levels need");
      bit_ += static_cast<uint64_t>(n);
      return {};
    }
    if (type_ == PhysicalType::BYTE_ARRAY) return byte_arrays(n, [](const uint8_t*, uint32_t) {});
    uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(width_);
    if (bytes > static_cast<uint64_t>(end_ - p_)) return fail("a page holds fewer values than its levels need");
    p_ += bytes;
    return {};
  }

 private:
  // Hands each of the next n length-prefixed byte arrays to `each`.
  template <class Each>
  Status byte_arrays(int64_t n, Each each) {
    // The bytes 3 0 0 0 a b c are one value of length 3 and move p_ by 7. If a later value is cut
    // short, those before it have already been handed over.
    for (int64_t i = 0; i < n; ++i) {
      if (end_ - p_ < 4) return fail("a page holds fewer values than its levels need");
      uint32_t len;
      // Copied because the prefix can start at any address, where a direct 32-bit load might be
      // misaligned.
      std::memcpy(&len, p_, 4);
      p_ += 4;
      // Compared with the bytes left, so p_ is not moved beyond end_ by a damaged length.
      if (len > static_cast<uint64_t>(end_ - p_)) return fail("a byte array runs past the end of its page");
      each(p_, len);
      p_ += len;
    }
    return {};
  }

  PhysicalType type_;
  int width_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bit_ = 0;
};

// Booleans as a 4-byte length followed by the hybrid at a width of 1 bit. Data too short for the
// length is remembered in bad_ and reported by decode().
class RleBoolDecoder : public ValueDecoder {
 public:
  RleBoolDecoder(const uint8_t* data, size_t size) {
    if (size < 4) {
      bad_ = true;
      return;
    }
    uint32_t len;
    std::memcpy(&len, data, 4);
    // A length beyond the data is cut to what is there: 10 bytes announcing 100 are read as 6. If
    // values are then missing, decode() reports it.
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

// The page holds the first byte of every value, then every second byte, and so on; decoding
// gathers them again. With 3 values of width 4, value 1 is made of bytes 1, 4, 7 and 10.
class ByteStreamSplitDecoder : public ValueDecoder {
 public:
  ByteStreamSplitDecoder(int width, const uint8_t* data, size_t size) : width_(width), data_(data) {
    // total_ is both the number of values and the distance between the byte streams. A width of 0
    // or less is kept out of the division and, like a size that is no multiple of the width, fails
    // at the first decode().
    total_ = width > 0 ? size / static_cast<size_t>(width) : 0;
    bad_ = width <= 0 || size % static_cast<size_t>(width) != 0;
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    if (bad_) return fail("BYTE_STREAM_SPLIT data does not fit the value width");
    if (pos_ + static_cast<size_t>(n) > total_) return fail("a page holds fewer values than its levels need");
    size_t base = out.fixed.size();
    out.fixed.resize(base + static_cast<size_t>(n) * static_cast<size_t>(width_));
    // pos_ is the number of values already delivered, so a later read goes on at the same place in
    // each stream.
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

// Picks the decoder for a page and refuses encodings that do not suit the column's type. The
// decoders defined here keep pointers into `data`, so it must outlive them, and they report
// damaged content from decode(), not from this call.
Result<std::unique_ptr<ValueDecoder>> make_value_decoder(Encoding encoding, PhysicalType type, int32_t type_length,
                                                         const uint8_t* data, size_t size,
                                                         const ValueBuffer* dictionary) {
  int width = physical_width(type, type_length);
  switch (encoding) {
    case Encoding::PLAIN:
      return std::unique_ptr<ValueDecoder>(new PlainDecoder(type, width, data, size));
    case Encoding::PLAIN_DICTIONARY:
    case Encoding::RLE_DICTIONARY:
      // start_data_page passes null until a dictionary is loaded, and load_dictionary passes null
      // because its own values are plain.
      if (!dictionary) return fail("a dictionary-encoded page comes without a dictionary page");
      return decoder::make_dictionary_decoder(dictionary, data, size);
    case Encoding::RLE:
      if (type != PhysicalType::BOOLEAN) return fail("RLE encoding is only defined for booleans");
      return std::unique_ptr<ValueDecoder>(new RleBoolDecoder(data, size));
    case Encoding::DELTA_BINARY_PACKED: {
      if (type != PhysicalType::INT32 && type != PhysicalType::INT64)
        return fail("DELTA_BINARY_PACKED is only defined for integers");
      return decoder::make_delta_int_decoder(type == PhysicalType::INT32, data, size);
    }
    case Encoding::DELTA_LENGTH_BYTE_ARRAY: {
      if (type != PhysicalType::BYTE_ARRAY) return fail("DELTA_LENGTH_BYTE_ARRAY is only defined for byte arrays");
      return decoder::make_delta_length_decoder(data, size);
    }
    case Encoding::DELTA_BYTE_ARRAY: {
      if (type != PhysicalType::BYTE_ARRAY && type != PhysicalType::FIXED_LEN_BYTE_ARRAY)
        return fail("DELTA_BYTE_ARRAY is only defined for byte arrays");
      // Width 0 tells the decoder that the values vary in length.
      return decoder::make_delta_byte_array_decoder(type == PhysicalType::FIXED_LEN_BYTE_ARRAY ? width : 0, data, size);
    }
    // The remaining types have a fixed width. For FIXED_LEN_BYTE_ARRAY it is the declared type
    // length, which the decoder checks itself.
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
