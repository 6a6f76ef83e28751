#pragma once
// Line feed search of the line index scans: sixty-four bytes at a time.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonl {

// Bit i set when p[i] is a line feed, for 64 bytes.
inline uint64_t line_feed_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t m0 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
  uint64_t m1 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)));
  uint64_t m2 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), lf)));
  uint64_t m3 = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), lf)));
  return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
#else
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= uint64_t{p[i] == '\n'} << i;
  return m;
#endif
}

// Number of line feeds in [p, p + n).
inline uint64_t count_line_feeds(const char* p, size_t n) {
  uint64_t count = 0;
  const char* end = p + n;
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64) count += static_cast<uint64_t>(__builtin_popcountll(line_feed_mask(p)));
#endif
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

}  // namespace fw::jsonl
