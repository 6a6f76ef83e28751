#pragma once
// Small non-cryptographic hashes for cache file names and quick checks.
#include <cstdint>
#include <string_view>

namespace fw {

// The 64-bit FNV-1a hash of the bytes.
constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace fw
