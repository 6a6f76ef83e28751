#include "base/utf8.hpp"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace fw {

namespace {

// Length of the valid UTF-8 sequence at `p` (1–4), or 0 when the bytes there
// do not start one; `max_prefix` is set to the length of the longest valid
// prefix, which is replaced by a single U+FFFD.
size_t utf8_sequence(const unsigned char* p, size_t left, size_t& max_prefix) {
  const unsigned char c = p[0];
  max_prefix = 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    const unsigned char x = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    max_prefix = i + 1;
  }
  return need;
}

// Length of the run of ASCII bytes at the start of `data`: 32 bytes a step
// while the run lasts, then 8, then one.
size_t ascii_prefix(const char* data, size_t size) {
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// Our own check rather than a library's: a library validator that dispatches
// through process-wide objects aborts a thread still validating while those
// objects are destroyed at exit.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0, prefix = 0;
  while (i < n) {
    i += ascii_prefix(bytes.data() + i, n - i);
    if (i >= n) break;
    const size_t len = utf8_sequence(p + i, n - i, prefix);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t ascii = ascii_prefix(bytes.data() + i, bytes.size() - i);
    size_t j = i + ascii;
    // Extend over valid multi-byte sequences too, so valid text is copied in
    // one piece.
    size_t prefix = 0;
    while (j < bytes.size()) {
      if (p[j] < 0x80) {
        ++j;
        continue;
      }
      const size_t len = utf8_sequence(p + j, bytes.size() - j, prefix);
      if (len == 0) break;
      j += len;
    }
    out.append(bytes.data() + i, j - i);
    if (j >= bytes.size()) break;
    out.append("\xEF\xBF\xBD");
    i = j + prefix;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace fw
