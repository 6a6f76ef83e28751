#pragma once
// Reading helpers shared by the decoders: bit fields of LSB-first streams,
// ULEB128 and zigzag integers, and the byte budget of one read.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fw::parquet::decoder {

// Bytes that one read's values may take; see kMaxDecodedBytes.
constexpr uint64_t kDecodeBudget = 1ull << 30;

// Reads `w` bits (w <= 64) at bit offset `bit` of an LSB-first bit stream of
// `size` bytes; the caller has checked that the bits lie inside.
inline uint64_t read_bits(const uint8_t* base, size_t size, uint64_t bit, int w) {
  if (w == 0) return 0;
  size_t byte = static_cast<size_t>(bit >> 3);
  int shift = static_cast<int>(bit & 7);
  uint64_t lo = 0;
  if (byte + 8 <= size) {
    std::memcpy(&lo, base + byte, 8);
  } else {
    for (size_t k = 0; byte + k < size && k < 8; ++k) lo |= static_cast<uint64_t>(base[byte + k]) << (8 * k);
  }
  uint64_t v = lo >> shift;
  if (shift + w > 64) {
    uint64_t hi = byte + 8 < size ? base[byte + 8] : 0;
    v |= hi << (64 - shift);
  }
  return w == 64 ? v : (v & ((uint64_t{1} << w) - 1));
}

inline bool read_uleb(const uint8_t*& p, const uint8_t* end, uint64_t* out) {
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

inline bool read_zigzag(const uint8_t*& p, const uint8_t* end, int64_t* out) {
  uint64_t u;
  if (!read_uleb(p, end, &u)) return false;
  *out = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  return true;
}

}  // namespace fw::parquet::decoder
