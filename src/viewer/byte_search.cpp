/*
 * Compares many bytes at once and turns the results into bit masks or counts. The 64-byte mask
 * function is picked once, at start-up, and reached through a pointer; the counting asks for the
 * processor's ability at each call. Both have an SSE2 form for processors without AVX2.
 */
#include "viewer/byte_search.hpp"

#include <immintrin.h>

#include "base/cpu.hpp"

namespace fw::viewer {

namespace {

uint64_t mask64_sse2(const char* data, char a, char b) {
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb));
    // Each load yields 16 bits, moved to the place of its block: a match at byte 5 of block 2 sets
    // bit 37.
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << (16 * i);
  }
  return mask;
}

__attribute__((target("avx2"))) uint64_t mask64_avx2(const char* data, char a, char b) {
  const __m256i va = _mm256_set1_epi8(a);
  const __m256i vb = _mm256_set1_epi8(b);
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
  const __m256i m0 = _mm256_or_si256(_mm256_cmpeq_epi8(x0, va), _mm256_cmpeq_epi8(x0, vb));
  const __m256i m1 = _mm256_or_si256(_mm256_cmpeq_epi8(x1, va), _mm256_cmpeq_epi8(x1, vb));
  // The mask comes back as a signed int. Without the cast to uint32_t, a match at byte 31 would
  // spread its sign over the upper 32 bits.
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m0))) |
         (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32);
}

using MaskFn = uint64_t (*)(const char*, char, char);

MaskFn pick_mask_fn() { return cpu_has_avx2() ? mask64_avx2 : mask64_sse2; }

const MaskFn g_mask = pick_mask_fn();

__attribute__((target("avx2"))) size_t count_avx2(const char* data, size_t size, char a) {
  const __m256i va = _mm256_set1_epi8(a);
  size_t count = 0, i = 0;
  // Only whole 32-byte steps are loaded, so no read passes the end; the loop below counts the up
  // to 31 bytes left.
  for (; i + 32 <= size; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    count +=
        static_cast<size_t>(__builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, va)))));
  }
  for (; i < size; ++i) count += data[i] == a;
  return count;
}

size_t count_sse2(const char* data, size_t size, char a) {
  const __m128i va = _mm_set1_epi8(a);
  size_t count = 0, i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    count += static_cast<size_t>(__builtin_popcount(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, va)))));
  }
  for (; i < size; ++i) count += data[i] == a;
  return count;
}

}  // namespace

uint64_t match_mask64(const char* data, char a, char b) { return g_mask(data, a, b); }

size_t count_byte(const char* data, size_t size, char a) {
  return cpu_has_avx2() ? count_avx2(data, size, a) : count_sse2(data, size, a);
}

}  // namespace fw::viewer
