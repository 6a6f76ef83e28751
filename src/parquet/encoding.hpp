#pragma once
// Parquet value and level encodings: PLAIN, dictionary indices, the
// RLE/bit-packed hybrid, DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY,
// DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT. Decoders stream: they decode as
// many values as asked and never size anything from a count in the data, so
// a page that lies about its contents fails instead of allocating.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "parquet/format.hpp"

namespace fw::parquet {

// An instant in nanoseconds since 1970-01-01 as an INT96 timestamp
// (nanoseconds of the day, then the Julian day, both little-endian); false
// outside the 32-bit Julian day range.
bool int96_from_nanos(__int128 nanos, uint8_t* out);

// Decoded physical values: fixed-width values packed in `fixed` (booleans
// one byte each), byte arrays as offsets into `bytes`.
struct ValueBuffer {
  int width = 0;  // bytes per fixed value; 0 for BYTE_ARRAY
  std::vector<uint8_t> fixed;
  std::vector<int64_t> offsets{0};
  std::vector<uint8_t> bytes;
  int64_t count = 0;

  void clear() {
    fixed.clear();
    offsets.assign(1, 0);
    bytes.clear();
    count = 0;
  }
  std::string_view bytes_at(int64_t i) const {
    return {reinterpret_cast<const char*>(bytes.data()) + offsets[static_cast<size_t>(i)],
            static_cast<size_t>(offsets[static_cast<size_t>(i) + 1] - offsets[static_cast<size_t>(i)])};
  }
  void append_bytes(const uint8_t* p, size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    offsets.push_back(static_cast<int64_t>(bytes.size()));
    ++count;
  }
};

int physical_width(PhysicalType type, int32_t type_length);

// The RLE / bit-packed hybrid of levels and dictionary indices.
class RleDecoder {
 public:
  RleDecoder() = default;
  RleDecoder(const uint8_t* data, size_t size, int bit_width) { reset(data, size, bit_width); }
  void reset(const uint8_t* data, size_t size, int bit_width);
  // Decodes up to n values; answers how many (fewer only when the data ends).
  int64_t get(uint32_t* out, int64_t n);
  int64_t get(int16_t* out, int64_t n);
  // Passes over the next n values when they all lie in one run of `value`;
  // otherwise consumes nothing and answers false.
  bool take_repeat(uint32_t value, int64_t n);
  bool failed() const { return failed_; }

 private:
  template <class T>
  int64_t get_impl(T* out, int64_t n);
  bool next_run();

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  int bit_width_ = 0;
  uint64_t repeat_left_ = 0;
  uint32_t repeat_value_ = 0;
  uint64_t packed_left_ = 0;
  const uint8_t* packed_ = nullptr;
  uint64_t packed_bit_ = 0;
  bool failed_ = false;
};

// Writes the RLE / bit-packed hybrid: runs of 8 or more equal values become
// RLE runs, the rest bit-packed groups of 8.
class RleEncoder {
 public:
  explicit RleEncoder(int bit_width) : bit_width_(bit_width) {}
  void put(uint32_t value) { values_.push_back(value); }
  // The encoded bytes of every value put.
  std::string finish();

  // The encoded bytes of `n` values (none negative) appended to `out`: the
  // bytes `finish` gives for the same values, without holding them twice.
  static void encode(const uint32_t* values, size_t n, int bit_width, std::string& out);
  static void encode(const int16_t* values, size_t n, int bit_width, std::string& out);

 private:
  int bit_width_;
  std::vector<uint32_t> values_;
};

// DELTA_BINARY_PACKED, streaming.
class DeltaBitPackDecoder {
 public:
  Status init(const uint8_t* data, size_t size);
  // The next n values as 64-bit integers (32-bit columns wrap like 32-bit
  // arithmetic when `width32`).
  Status get(int64_t* out, int64_t n, bool width32);
  int64_t remaining() const { return remaining_; }
  // Bytes from the start of the data to the end of all values.
  Result<size_t> total_size() const;

 private:
  Status next_block();
  Status next_miniblock();

  const uint8_t* begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t block_size_ = 0, miniblocks_ = 0, per_mini_ = 0;
  int64_t remaining_ = 0;  // values not yet returned
  bool first_pending_ = false;
  int64_t last_ = 0;
  int64_t min_delta_ = 0;
  std::vector<uint8_t> widths_;
  uint64_t mini_index_ = 0;
  uint64_t mini_left_ = 0;
  const uint8_t* mini_data_ = nullptr;
  uint64_t mini_bit_ = 0;
  int mini_width_ = 0;
  size_t header_size_ = 0;
};

class ValueDecoder {
 public:
  virtual ~ValueDecoder() = default;
  // Appends n decoded values to out; fails when the data runs short or is
  // malformed.
  virtual Status decode(int64_t n, ValueBuffer& out) = 0;
  // Passes over n values; `scratch` may be used and is left cleared.
  virtual Status skip(int64_t n, ValueBuffer& scratch) {
    scratch.clear();
    FW_TRY_STATUS(decode(n, scratch));
    scratch.clear();
    return {};
  }
};

// A decoder for the page's value section. `dictionary` is required for the
// dictionary encodings.
Result<std::unique_ptr<ValueDecoder>> make_value_decoder(Encoding encoding, PhysicalType type, int32_t type_length,
                                                         const uint8_t* data, size_t size,
                                                         const ValueBuffer* dictionary);

// A decoder of a dictionary-encoded value section that answers the indices
// themselves (4-byte unsigned values) instead of the values they stand for;
// an index at or past `dictionary_count` is an error.
std::unique_ptr<ValueDecoder> make_dictionary_index_decoder(const uint8_t* data, size_t size, int64_t dictionary_count);

}  // namespace fw::parquet
