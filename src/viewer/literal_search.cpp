#include "viewer/literal_search.hpp"

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "base/cpu.hpp"

namespace fw::viewer {

namespace {

// How common a byte is in ordinary text and data files, higher is more
// common: white space, field separators, digits and lower-case letters first,
// then upper case and punctuation; bytes of other scripts are rarer still.
constexpr std::array<uint8_t, 256> byte_rank() {
  std::array<uint8_t, 256> r{};
  for (int c = 0; c < 256; ++c) r[c] = c < 0x80 ? 40 : 20;
  for (int c = '!'; c <= '~'; ++c) r[c] = 60;
  for (int c = 'A'; c <= 'Z'; ++c) r[c] = 90;
  for (int c = '0'; c <= '9'; ++c) r[c] = 150;
  for (int c = 'a'; c <= 'z'; ++c) r[c] = 140;
  for (const char* s = "etaoinsrhl"; *s; ++s) r[static_cast<unsigned char>(*s)] = 170;
  for (const char* s = "zqxjkv"; *s; ++s) r[static_cast<unsigned char>(*s)] = 100;
  for (const char* s = " ,\t\n\"\r.-:;_/"; *s; ++s) r[static_cast<unsigned char>(*s)] = 200;
  r['0'] = r['1'] = r['2'] = 180;
  // Lead bytes of two-byte UTF-8 sequences are common in accented text.
  for (int c = 0xC3; c <= 0xC5; ++c) r[c] = 120;
  return r;
}

constexpr std::array<uint8_t, 256> kRank = byte_rank();

// What the vector loops compare: two bytes of the needle at their offsets,
// each with the bit that is OR-ed into the text's byte first (0x20 for a
// letter whose case is ignored, which maps 'A'..'Z' onto 'a'..'z' and no
// other byte onto a letter).
struct Probe {
  const std::string& needle;
  bool ascii_case;
  size_t i1, i2;
  char b1, b2, f1, f2;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

bool confirm(const char* at, const Probe& pr) {
  const size_t m = pr.needle.size();
  if (!pr.ascii_case) return std::memcmp(at, pr.needle.data(), m) == 0;
  for (size_t i = 0; i < m; ++i)
    if (lower(at[i]) != pr.needle[i]) return false;
  return true;
}

using FindFn = size_t (*)(const char* p, size_t n, size_t from, const Probe& pr);

// Scalar search of the positions [from, last] (candidate starts).
size_t find_scalar(const char* p, size_t from, size_t last, const Probe& pr) {
  for (size_t k = from; k <= last; ++k)
    if ((p[k + pr.i1] | pr.f1) == pr.b1 && (p[k + pr.i2] | pr.f2) == pr.b2 && confirm(p + k, pr)) return k;
  return SIZE_MAX;
}

__attribute__((target("avx2"))) size_t find_avx2(const char* p, size_t n, size_t from, const Probe& pr) {
  const size_t m = pr.needle.size(), i1 = pr.i1, i2 = pr.i2;
  const size_t last = n - m;
  const __m256i v1 = _mm256_set1_epi8(pr.b1), v2 = _mm256_set1_epi8(pr.b2);
  const __m256i f1 = _mm256_set1_epi8(pr.f1), f2 = _mm256_set1_epi8(pr.f2);
  size_t k = from;
  // Each step looks at the candidate starts [k, k + 32); both loads stay in
  // the buffer while k + 32 + (m - 1) <= n, that is k + 32 <= last + 1.
  for (; k + 32 <= last + 1; k += 32) {
    const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + i1)), f1);
    const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + i2)), f2);
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, v1), _mm256_cmpeq_epi8(b, v2))));
    while (mask) {
      const size_t at = k + static_cast<size_t>(__builtin_ctz(mask));
      if (confirm(p + at, pr)) return at;
      mask &= mask - 1;
    }
  }
  return find_scalar(p, k, last, pr);
}

size_t find_sse2(const char* p, size_t n, size_t from, const Probe& pr) {
  const size_t m = pr.needle.size(), i1 = pr.i1, i2 = pr.i2;
  const size_t last = n - m;
  const __m128i v1 = _mm_set1_epi8(pr.b1), v2 = _mm_set1_epi8(pr.b2);
  const __m128i f1 = _mm_set1_epi8(pr.f1), f2 = _mm_set1_epi8(pr.f2);
  size_t k = from;
  for (; k + 16 <= last + 1; k += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + i1)), f1);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + i2)), f2);
    uint32_t mask =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v1), _mm_cmpeq_epi8(b, v2))));
    while (mask) {
      const size_t at = k + static_cast<size_t>(__builtin_ctz(mask));
      if (confirm(p + at, pr)) return at;
      mask &= mask - 1;
    }
  }
  return find_scalar(p, k, last, pr);
}

FindFn pick_find() { return cpu_has_avx2() ? find_avx2 : find_sse2; }

const FindFn g_find = pick_find();

}  // namespace

LiteralSearch::LiteralSearch(std::string_view needle, bool ascii_case) : needle_(needle), ascii_case_(ascii_case) {
  if (ascii_case_)
    for (char& c : needle_) c = lower(c);
  const size_t m = needle_.size();
  if (m < 2) return;
  // The rarest byte (ties go to the later one: the end of a word varies
  // most), then the rarest other byte, preferring one of another value so
  // that the second compare tests something the first did not.
  auto rank = [&](size_t i) { return kRank[static_cast<unsigned char>(needle_[i])]; };
  size_t a = m - 1;
  for (size_t i = m - 1; i-- > 0;)
    if (rank(i) < rank(a)) a = i;
  auto key = [&](size_t i) { return (needle_[i] == needle_[a] ? 256 : 0) + rank(i); };
  size_t b = a == 0 ? 1 : 0;
  for (size_t i = 0; i < m; ++i)
    if (i != a && key(i) < key(b)) b = i;
  first_ = a < b ? a : b;
  second_ = a < b ? b : a;
}

size_t LiteralSearch::find(std::string_view text, size_t from) const {
  const size_t n = text.size(), m = needle_.size();
  if (m == 0) return from <= n ? from : n;
  if (from > n || n - from < m) return n;
  const char* p = text.data();
  auto fold = [&](size_t i) -> char {
    const char c = needle_[i];
    return ascii_case_ && c >= 'a' && c <= 'z' ? 0x20 : 0;
  };
  if (m == 1 && !fold(0)) {
    const void* hit = std::memchr(p + from, needle_[0], n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : n;
  }
  const Probe probe{needle_,         ascii_case_,      first_,       second_,
                    needle_[first_], needle_[second_], fold(first_), fold(second_)};
  const size_t at = g_find(p, n, from, probe);
  return at == SIZE_MAX ? n : at;
}

}  // namespace fw::viewer
