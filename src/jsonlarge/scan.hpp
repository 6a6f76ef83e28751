#pragma once
// Byte searches of the hot loops: the walkers skip runs of uninteresting
// bytes sixteen at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jsonl/line_feeds.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

// The first double quote or backslash in [p, end), or nullptr.
inline const char* find_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p)
    if (*p == '"' || *p == '\\') return p;
  return nullptr;
}

// The first byte in [p, end) that is one of the six structural bytes of a
// replay (double quote, brackets, braces, comma), or nullptr.
inline const char* find_structural(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  // '[' 0x5B and '{' 0x7B both become 0x5B once bit 0x20 is cleared, ']'
  // 0x5D and '}' 0x7D both 0x5D; no other byte does.
  const __m128i clear20 = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i open = _mm_set1_epi8(0x5B);
  const __m128i close = _mm_set1_epi8(0x5D);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i folded = _mm_and_si128(v, clear20);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comma)),
                               _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    char c = *p;
    if (c == '"' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return p;
  }
  return nullptr;
}

using jsonl::count_line_feeds;

}  // namespace fw::jsonlarge
