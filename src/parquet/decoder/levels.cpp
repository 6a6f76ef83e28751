/*
 * Hands out a page's levels in order from whichever form an init call selected, keeping its place
 * between calls. An init call must come before the levels of each page are read.
 */
#include "parquet/decoder/levels.hpp"

#include <algorithm>

namespace fw::parquet {

// A maximum of 0 needs 0 bits, 1 needs 1, 3 needs 2 and 4 needs 3.
int bit_width_for(int max_level) {
  int w = 0;
  while ((1 << w) <= max_level) ++w;
  return w;
}

void LevelDecoder::init_bit_packed(const uint8_t* data, size_t size, int bit_width) {
  mode_ = Mode::BitPacked;
  data_ = data;
  size_ = size;
  bit_width_ = bit_width;
  bit_ = 0;
}

Status LevelDecoder::get(int16_t* out, int64_t n) {
  switch (mode_) {
    case Mode::Zero:
      std::fill(out, out + n, 0);
      return {};
    case Mode::Rle:
      if (rle_.get(out, n) != n) return fail("a page holds fewer levels than it announces");
      return {};
    case Mode::BitPacked: {
      // The deprecated BIT_PACKED levels are packed from the most significant bit.
      uint64_t need = static_cast<uint64_t>(n) * static_cast<uint64_t>(bit_width_);
      if (bit_ + need > static_cast<uint64_t>(size_) * 8) return fail("a page holds fewer levels than it announces");
      for (int64_t i = 0; i < n; ++i) {
        int v = 0;
        // At width 2 the byte 10110000 gives the levels 2, 3, 0 and 0.
        for (int b = 0; b < bit_width_; ++b, ++bit_) {
          int bitv = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1;
          v = (v << 1) | bitv;
        }
        out[i] = static_cast<int16_t>(v);
      }
      return {};
    }
  }
  return {};
}

}  // namespace fw::parquet
