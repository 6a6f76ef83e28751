#pragma once
// Run-length decoders of ORC streams: bytes, booleans, and integers in the
// first and second versions of the integer encoding. Each reads from one
// decompressed stream and fails with a sentence when the stream ends early
// or holds a run it cannot hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "convert/orc_avro_common.hpp"

namespace fw::convert::orc {

using detail::ByteReader;

class ByteRleDecoder {
 public:
  ByteRleDecoder() = default;
  explicit ByteRleDecoder(std::string_view bytes) : in_(bytes) {}
  Status next(uint8_t* out, int64_t n);

 private:
  ByteReader in_;
  int64_t left_ = 0;
  bool repeat_ = false;
  uint8_t value_ = 0;
};

// Booleans packed most significant bit first over a byte run-length stream.
class BoolRleDecoder {
 public:
  BoolRleDecoder() = default;
  explicit BoolRleDecoder(std::string_view bytes) : bytes_(bytes) {}
  Result<bool> next();

 private:
  ByteRleDecoder bytes_;
  uint8_t current_ = 0;
  int bits_left_ = 0;
};

class IntRleDecoder {
 public:
  IntRleDecoder() = default;
  IntRleDecoder(std::string_view bytes, bool v2, bool is_signed) : in_(bytes), v2_(v2), signed_(is_signed) {}
  Status next(int64_t* out, int64_t n);

 private:
  Status refill();
  Status refill_v1();
  Status refill_v2();
  Result<uint64_t> read_be(int bytes);
  Status unpack(int width, int64_t count, int64_t* out);

  ByteReader in_;
  bool v2_ = false;
  bool signed_ = false;
  // The decoded values of the current run.
  int64_t run_[512];
  int64_t run_size_ = 0;
  int64_t run_pos_ = 0;
};

}  // namespace fw::convert::orc
