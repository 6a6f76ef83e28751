#pragma once
// Sizes of Disk Usage add, subtract and multiply without wrapping: a result
// past the largest 64-bit value stays at it, one below zero at zero.
#include <cstdint>
#include <limits>

namespace fw::disk_usage {

inline constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

inline uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
inline uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > kU64Max ? kU64Max : static_cast<uint64_t>(p);
}

}  // namespace fw::disk_usage
