#include "parquet_viewer/filter_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/cpu.hpp"
#include "base/fold_search.hpp"
#include "base/utf8.hpp"
#include "columnar/compute.hpp"
#include "viewer/literal_search.hpp"

namespace fw::parquet {

namespace col = fw::columnar;

namespace {

// Every comparison is one of three tests, maybe inverted: a != s is not
// a == s, a >= s is not a < s, a <= s is not a > s.
enum class Test : uint8_t { Equal, Less, Greater };

struct Plan {
  Test test;
  bool invert;
};

Plan plan_of(viewer::CompareOp op) {
  switch (op) {
    case viewer::CompareOp::Eq:
      return {Test::Equal, false};
    case viewer::CompareOp::Neq:
      return {Test::Equal, true};
    case viewer::CompareOp::Lt:
      return {Test::Less, false};
    case viewer::CompareOp::Gte:
      return {Test::Less, true};
    case viewer::CompareOp::Gt:
      return {Test::Greater, false};
    case viewer::CompareOp::Lte:
      return {Test::Greater, true};
  }
  return {Test::Equal, false};
}

template <Test test, class T>
inline bool holds(T a, T s) {
  if constexpr (test == Test::Equal) return a == s;
  if constexpr (test == Test::Less) return a < s;
  return a > s;
}

// Values [from, n) a byte of flags at a time; `from` is a multiple of 8.
template <Test test, class T>
inline __attribute__((always_inline)) void flags_scalar(const T* v, int64_t from, int64_t n, T s, uint8_t flip,
                                                        uint8_t* out) {
  for (int64_t base = from; base < n; base += 8) {
    const int64_t count = n - base < 8 ? n - base : 8;
    uint8_t byte = 0;
    for (int64_t j = 0; j < count; ++j) byte |= static_cast<uint8_t>(holds<test>(v[base + j], s) << j);
    // Bits past the last value stay clear, inverted or not.
    const uint8_t used = count == 8 ? 0xff : static_cast<uint8_t>((1u << count) - 1);
    out[base >> 3] = static_cast<uint8_t>((byte ^ flip) & used);
  }
}

// Signed 32- and 64-bit lanes, eight values to a byte of flags.
template <Test test>
__attribute__((target("avx2"))) void flags_avx2_32(const int32_t* v, int64_t n, int32_t s, uint8_t flip, uint8_t* out) {
  const __m256i sv = _mm256_set1_epi32(s);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    __m256i m;
    if constexpr (test == Test::Equal)
      m = _mm256_cmpeq_epi32(x, sv);
    else if constexpr (test == Test::Less)
      m = _mm256_cmpgt_epi32(sv, x);
    else
      m = _mm256_cmpgt_epi32(x, sv);
    out[i >> 3] = static_cast<uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)) ^ flip);
  }
  flags_scalar<test>(v, i, n, s, flip, out);
}

template <Test test>
__attribute__((target("avx2"))) inline unsigned four_flags(const int64_t* v, __m256i sv) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
  __m256i m;
  if constexpr (test == Test::Equal)
    m = _mm256_cmpeq_epi64(x, sv);
  else if constexpr (test == Test::Less)
    m = _mm256_cmpgt_epi64(sv, x);
  else
    m = _mm256_cmpgt_epi64(x, sv);
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(m)));
}

template <Test test>
__attribute__((target("avx2"))) void flags_avx2_64(const int64_t* v, int64_t n, int64_t s, uint8_t flip, uint8_t* out) {
  const __m256i sv = _mm256_set1_epi64x(s);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    out[i >> 3] = static_cast<uint8_t>((four_flags<test>(v + i, sv) | four_flags<test>(v + i + 4, sv) << 4) ^ flip);
  flags_scalar<test>(v, i, n, s, flip, out);
}

const bool kAvx2 = cpu_has_avx2();

template <Test test, class T>
void flags(const T* v, int64_t n, T s, uint8_t flip, uint8_t* out) {
  // Signed 32- and 64-bit values, and unsigned ones under equality (which
  // does not care for the order), go through the vector compares.
  if constexpr ((sizeof(T) == 4 || sizeof(T) == 8) && (std::is_signed_v<T> || test == Test::Equal)) {
    if (kAvx2) {
      if constexpr (sizeof(T) == 4)
        flags_avx2_32<test>(reinterpret_cast<const int32_t*>(v), n, static_cast<int32_t>(s), flip, out);
      else
        flags_avx2_64<test>(reinterpret_cast<const int64_t*>(v), n, static_cast<int64_t>(s), flip, out);
      return;
    }
  }
  flags_scalar<test>(v, 0, n, s, flip, out);
}

template <class T>
void flags_for(const col::ArrayData& a, const col::ArrayData& scalar, Plan plan, uint8_t* out) {
  const T* v = a.values<T>();
  const T s = scalar.values<T>()[0];
  const uint8_t flip = plan.invert ? 0xff : 0;
  switch (plan.test) {
    case Test::Equal:
      flags<Test::Equal>(v, a.length, s, flip, out);
      break;
    case Test::Less:
      flags<Test::Less>(v, a.length, s, flip, out);
      break;
    case Test::Greater:
      flags<Test::Greater>(v, a.length, s, flip, out);
      break;
  }
}

// Floating-point values compare as the general kernel orders them
// (`float_order_key`: -0 equal to 0, every NaN one value above infinity).
template <class F>
void float_flags(const col::ArrayData& a, const col::ArrayData& scalar, Plan plan, uint8_t* out) {
  const F* v = a.values<F>();
  std::vector<int64_t> keys(static_cast<size_t>(a.length));
  for (int64_t i = 0; i < a.length; ++i) keys[static_cast<size_t>(i)] = col::float_order_key(static_cast<double>(v[i]));
  const int64_t s = col::float_order_key(static_cast<double>(scalar.values<F>()[0]));
  const uint8_t flip = plan.invert ? 0xff : 0;
  switch (plan.test) {
    case Test::Equal:
      flags<Test::Equal>(keys.data(), a.length, s, flip, out);
      break;
    case Test::Less:
      flags<Test::Less>(keys.data(), a.length, s, flip, out);
      break;
    case Test::Greater:
      flags<Test::Greater>(keys.data(), a.length, s, flip, out);
      break;
  }
}

// A kernel's result: its flags, with the values' own nulls (whose buffer
// starts where the values do). The buffer is shared, not moved, so the null
// count beside it is right whatever order the compiler works the arguments
// out in.
col::ArrayPtr flags_with_nulls_of(const col::ArrayData& a, std::vector<uint8_t> out) {
  const bool has_nulls = a.null_count != 0 && !a.buffers.empty() && a.buffers[0];
  return col::make_array(col::boolean(), a.length,
                         {has_nulls ? a.buffers[0] : nullptr, col::make_buffer(std::move(out))},
                         has_nulls ? a.null_count : 0);
}

}  // namespace

col::ArrayPtr compare_numbers(const col::ArrayPtr& values, const col::ArrayData& scalar, viewer::CompareOp op) {
  const col::ArrayData& a = *values;
  if (scalar.length < 1 || scalar.is_null(0) || !a.type->equals(*scalar.type)) return nullptr;
  if (a.buffers.size() < 2 || !a.buffers[1] || scalar.buffers.size() < 2 || !scalar.buffers[1]) return nullptr;
  // The result's validity is the values' own buffer, which must then start
  // where the values do.
  if (a.null_count != 0 && a.offset != 0) return nullptr;
  const int64_t n = a.length;
  std::vector<uint8_t> out(static_cast<size_t>((n + 7) / 8));
  const Plan plan = plan_of(op);
  switch (a.type->id) {
    case col::TypeId::Int8:
      flags_for<int8_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::Int16:
      flags_for<int16_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::Int32:
    case col::TypeId::Date32:
    case col::TypeId::Time32:
    case col::TypeId::Decimal32:
      flags_for<int32_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::Int64:
    case col::TypeId::Date64:
    case col::TypeId::Time64:
    case col::TypeId::Timestamp:
    case col::TypeId::Duration:
    case col::TypeId::Decimal64:
      flags_for<int64_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::UInt8:
      flags_for<uint8_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::UInt16:
      flags_for<uint16_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::UInt32:
      flags_for<uint32_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::UInt64:
      flags_for<uint64_t>(a, scalar, plan, out.data());
      break;
    case col::TypeId::Float32:
      float_flags<float>(a, scalar, plan, out.data());
      break;
    case col::TypeId::Float64:
      float_flags<double>(a, scalar, plan, out.data());
      break;
    default:
      return nullptr;
  }
  return flags_with_nulls_of(a, std::move(out));
}

void flags_from_keys(const int32_t* keys, int64_t n, const uint8_t* hit, int64_t entries, uint8_t* out) {
  const uint64_t limit = entries < 0 ? 0 : static_cast<uint64_t>(entries);
  // A block of rows takes one flag byte each (independent loads), then
  // sixteen bytes at a time become sixteen bits.
  alignas(16) uint8_t block[64];
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (int j = 0; j < 64; ++j) {
      const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(keys[i + j]));
      block[j] = k < limit ? hit[k] : 0;
    }
    for (int j = 0; j < 64; j += 16) {
      const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block + j));
      const int bits = _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_setzero_si128()));
      out[(i + j) >> 3] = static_cast<uint8_t>(bits);
      out[((i + j) >> 3) + 1] = static_cast<uint8_t>(bits >> 8);
    }
  }
  for (; i < n; i += 8) {
    const int64_t end = n - i < 8 ? n : i + 8;
    uint8_t byte = 0;
    for (int64_t j = i; j < end; ++j) {
      const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(keys[j]));
      byte |= static_cast<uint8_t>((k < limit && hit[k]) << (j - i));
    }
    out[i >> 3] = byte;
  }
}

namespace {

// Sets the flag of every valid value of `a` (offsets `o`, its bytes `hay`
// from offset `begin`) that holds `needle` as a case-insensitive pattern
// match finds it: by the characters' simple case folding, on the value as
// UTF-8 with each bad sequence one U+FFFD. False when the needle gives no
// run to search for.
bool folded_contains_into(const col::ArrayData& a, const int32_t* o, size_t begin, std::string_view hay,
                          std::string_view needle, std::vector<uint8_t>& out) {
  const fw::FoldSearch search(needle, {}, fw::FoldSearch::Rule::SimpleFold);
  if (!search.usable()) return false;
  const int64_t n = a.length;
  int64_t i = 0;
  std::string repaired;
  for (size_t pos = 0; pos < hay.size();) {
    const auto hit = search.find(hay, pos);
    if (hit.begin >= hay.size()) break;
    const int32_t at = static_cast<int32_t>(begin + hit.begin);
    i = static_cast<int64_t>(std::upper_bound(o + i + 1, o + n + 1, at) - o) - 1;
    const size_t value_start = static_cast<size_t>(o[i]) - begin;
    const size_t value_end = static_cast<size_t>(o[i + 1]) - begin;
    if (hit.end > value_end) {
      pos = hit.begin + 1;
      continue;
    }
    std::string_view value = hay.substr(value_start, value_end - value_start);
    if (!is_valid_utf8(value)) {
      repaired = utf8_lossy(value);
      value = repaired;
    }
    if (a.is_valid(i) && fw::contains_simply_folded(value, needle))
      out[static_cast<size_t>(i >> 3)] |= static_cast<uint8_t>(1u << (i & 7));
    pos = value_end;
  }
  return true;
}

}  // namespace

col::ArrayPtr contains_mask(const col::ArrayPtr& text, std::string_view needle, bool case_sensitive) {
  const col::ArrayData& a = *text;
  if (needle.empty() || a.type->id != col::TypeId::Utf8 || a.buffers.size() < 3 || !a.buffers[1]) return nullptr;
  if (a.null_count != 0 && a.offset != 0) return nullptr;
  const int64_t n = a.length;
  const int32_t* o = a.buffers[1]->as<int32_t>() + a.offset;
  const char* bytes = a.buffers[2] ? reinterpret_cast<const char*>(a.buffers[2]->data) : "";
  const size_t begin = n > 0 ? static_cast<size_t>(o[0]) : 0;
  const size_t end = n > 0 ? static_cast<size_t>(o[n]) : 0;
  const std::string_view hay(bytes + begin, end - begin);
  std::vector<uint8_t> out(static_cast<size_t>((n + 7) / 8), 0);
  if (!case_sensitive) {
    // Bytes past ASCII could fold to ASCII letters (the Kelvin sign to k):
    // then every spelling of the needle's characters is searched, and each
    // value holding one is compared as the pattern match reads it.
    unsigned char any = 0;
    for (char c : needle) any |= static_cast<unsigned char>(c);
    for (char c : hay) any |= static_cast<unsigned char>(c);
    if (any & 0x80) {
      if (!is_valid_utf8(needle) || !folded_contains_into(a, o, begin, hay, needle, out)) return nullptr;
      return flags_with_nulls_of(a, std::move(out));
    }
  }
  const viewer::LiteralSearch search(needle, !case_sensitive);
  const size_t m = needle.size();
  int64_t i = 0;  // the value that holds byte `pos`, or one before it
  size_t pos = 0;
  while (pos + m <= hay.size()) {
    const size_t hit = search.find(hay, pos);
    if (hit + m > hay.size()) break;
    // The value holding the first byte of the match: the last one that
    // starts at or before it.
    const int32_t at = static_cast<int32_t>(begin + hit);
    i = static_cast<int64_t>(std::upper_bound(o + i + 1, o + n + 1, at) - o) - 1;
    const size_t value_end = static_cast<size_t>(o[i + 1]) - begin;
    if (hit + m <= value_end) {
      if (a.is_valid(i)) out[static_cast<size_t>(i >> 3)] |= static_cast<uint8_t>(1u << (i & 7));
      pos = value_end;
    } else {
      pos = hit + 1;
    }
  }
  return flags_with_nulls_of(a, std::move(out));
}

}  // namespace fw::parquet
