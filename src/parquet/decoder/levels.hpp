#pragma once
// Repetition and definition levels of a data page: the RLE / bit-packed
// hybrid, the deprecated BIT_PACKED form, or none (every level zero).
#include <cstddef>
#include <cstdint>

#include "app/result.hpp"
#include "parquet/encoding.hpp"

namespace fw::parquet {

class LevelDecoder {
 public:
  void init_rle(const uint8_t* data, size_t size, int bit_width) {
    mode_ = Mode::Rle;
    rle_.reset(data, size, bit_width);
  }
  void init_bit_packed(const uint8_t* data, size_t size, int bit_width);
  void init_zero() { mode_ = Mode::Zero; }
  // Decodes exactly n levels or fails.
  Status get(int16_t* out, int64_t n);
  // Passes over the next n levels when they are all `level` within one run;
  // otherwise consumes nothing and answers false.
  bool take_run(int16_t level, int64_t n) {
    return mode_ == Mode::Rle && level >= 0 && rle_.take_repeat(static_cast<uint32_t>(level), n);
  }

 private:
  enum class Mode { Zero, Rle, BitPacked } mode_ = Mode::Zero;
  RleDecoder rle_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int bit_width_ = 0;
  uint64_t bit_ = 0;
};

// The bits of a level of at most `max_level`.
int bit_width_for(int max_level);

}  // namespace fw::parquet
