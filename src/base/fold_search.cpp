#include "base/fold_search.hpp"

#include <immintrin.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "base/cpu.hpp"
#include "base/utf8.hpp"

namespace fw {

namespace {

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The full lower case of UTF-16 text by the root rules (never the Turkish
// or Lithuanian ones of a process's locale).
std::u16string lower16(const std::u16string& text) {
  std::u16string out(text.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                   reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<char32_t> code_points16(const std::u16string& s, size_t from) {
  std::vector<char32_t> out;
  for (int32_t i = static_cast<int32_t>(from), n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U16_NEXT(s.data(), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::vector<char32_t> code_points8(std::string_view s) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::u16string utf16_of(char32_t c) {
  std::u16string s;
  if (c >= 0x10000) {
    s.push_back(static_cast<char16_t>(U16_LEAD(c)));
    s.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  } else {
    s.push_back(static_cast<char16_t>(c));
  }
  return s;
}

using SourceTable = std::unordered_map<char32_t, std::vector<char32_t>>;

// Every character that changes when lowered, lowered alone and after a
// letter (the context of a word's final sigma); each character of what it
// gives lists it as a source.
SourceTable build_sources() {
  SourceTable table;
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &status);
  if (U_SUCCESS(status)) {
    const int32_t items = uset_getItemCount(set);
    for (int32_t k = 0; k < items; ++k) {
      UChar32 lo = 0, hi = 0;
      UErrorCode item_status = U_ZERO_ERROR;
      if (uset_getItem(set, k, &lo, &hi, nullptr, 0, &item_status) != 0) continue;  // a string, not a range
      for (UChar32 x = lo; x <= hi; ++x) {
        const std::u16string alone = utf16_of(static_cast<char32_t>(x));
        for (const std::u16string& context : {std::u16string(), std::u16string(u"a")}) {
          const std::u16string lowered = lower16(context + alone);
          for (char32_t y : code_points16(lowered, context.size())) {
            if (y == static_cast<char32_t>(x)) continue;
            auto& v = table[y];
            if (std::find(v.begin(), v.end(), static_cast<char32_t>(x)) == v.end())
              v.push_back(static_cast<char32_t>(x));
          }
        }
      }
    }
  }
  uset_close(set);
  for (auto& [c, v] : table) std::sort(v.begin(), v.end());
  return table;
}

// The characters of each simple case folding class, by the class's folded
// character: every character that folds to another one by the simple
// mapping is listed under it.
SourceTable build_fold_classes() {
  SourceTable table;
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
  if (U_SUCCESS(status)) {
    const int32_t items = uset_getItemCount(set);
    for (int32_t k = 0; k < items; ++k) {
      UChar32 lo = 0, hi = 0;
      UErrorCode item_status = U_ZERO_ERROR;
      if (uset_getItem(set, k, &lo, &hi, nullptr, 0, &item_status) != 0) continue;
      for (UChar32 x = lo; x <= hi; ++x) {
        const UChar32 f = u_foldCase(x, U_FOLD_CASE_DEFAULT);
        if (f != x) table[static_cast<char32_t>(f)].push_back(static_cast<char32_t>(x));
      }
    }
  }
  uset_close(set);
  for (auto& [c, v] : table) std::sort(v.begin(), v.end());
  return table;
}

// The characters other than `c` in its simple case folding class.
std::vector<char32_t> fold_class_others(char32_t c) {
  static const SourceTable table = build_fold_classes();
  const char32_t f = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  std::vector<char32_t> out;
  if (f != c) out.push_back(f);
  if (auto it = table.find(f); it != table.end())
    for (char32_t x : it->second)
      if (x != c) out.push_back(x);
  return out;
}

std::string lower8(std::string_view text) {
  std::string out(text.size() * 3 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

// How often a byte turns up in ordinary text and data, in parts per ten
// thousand or so: the probes go where the needle's bytes are rarest.
constexpr std::array<float, 256> byte_frequency() {
  std::array<float, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = 0.5f;
  f['\t'] = f['\n'] = f['\r'] = 30;
  f[' '] = 1500;
  for (const char* s = ",.;:\"'-_/()"; *s; ++s) f[static_cast<unsigned char>(*s)] = 60;
  for (int c = '0'; c <= '9'; ++c) f[c] = 60;
  constexpr float lower[26] = {650, 120, 220, 330, 1000, 170, 160, 480, 570, 15,  60, 320, 190,
                               550, 600, 150, 10,  470,  500, 700, 220, 80,  180, 15, 160, 10};
  for (int c = 0; c < 26; ++c) {
    f['a' + c] = lower[c];
    f['A' + c] = lower[c] / 8 + 1;
  }
  for (int c = 0x80; c < 0xC0; ++c) f[c] = 8;  // continuation bytes
  f[0xC3] = 40;                                // accented Latin letters
  for (int c = 0xC4; c < 0xE0; ++c) f[c] = 6;
  f[0xE2] = 12;  // typographic punctuation
  return f;
}

constexpr std::array<float, 256> kFrequency = byte_frequency();

float set_frequency(const std::string& bytes) {
  float sum = 0;
  for (char c : bytes) sum += kFrequency[static_cast<unsigned char>(c)];
  return sum;
}

void add_byte(std::string& set, char c) {
  if (set.find(c) == std::string::npos) set.push_back(c);
}

constexpr size_t kMaxProbeBytes = 4;

// Vector masks: bit i is set when p[i] is one of the probe's values.
struct Vectors {
  std::array<char, kMaxProbeBytes> a{}, b{};
};

void fill(const std::string& bytes, std::array<char, kMaxProbeBytes>& out) {
  for (size_t i = 0; i < kMaxProbeBytes; ++i) out[i] = bytes[i < bytes.size() ? i : 0];
}

__attribute__((target("avx2"))) inline __m256i in_set256(__m256i x, const __m256i* v) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, v[0]), _mm256_cmpeq_epi8(x, v[1])),
                         _mm256_or_si256(_mm256_cmpeq_epi8(x, v[2]), _mm256_cmpeq_epi8(x, v[3])));
}

inline __m128i in_set128(__m128i x, const __m128i* v) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v[0]), _mm_cmpeq_epi8(x, v[1])),
                      _mm_or_si128(_mm_cmpeq_epi8(x, v[2]), _mm_cmpeq_epi8(x, v[3])));
}

// Calls `test(k)` for the positions k from `k` on where p[k] is in set a and
// p[k + d] in set b, ascending, while whole vectors fit before `last`;
// answers true at the first test that does, with `k` at its position, and
// false with `k` at the first position left to the caller.
template <class Test>
__attribute__((target("avx2"))) bool scan_avx2(const char* p, size_t& k, size_t last, size_t d, const Vectors& s,
                                               Test&& test) {
  __m256i va[4], vb[4];
  for (int i = 0; i < 4; ++i) {
    va[i] = _mm256_set1_epi8(s.a[static_cast<size_t>(i)]);
    vb[i] = _mm256_set1_epi8(s.b[static_cast<size_t>(i)]);
  }
  for (; k + 32 <= last + 1; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + d));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(in_set256(x, va), in_set256(y, vb))));
    while (mask) {
      const size_t at = k + static_cast<size_t>(__builtin_ctz(mask));
      if (test(at)) {
        k = at;
        return true;
      }
      mask &= mask - 1;
    }
  }
  return false;
}

template <class Test>
bool scan_sse2(const char* p, size_t& k, size_t last, size_t d, const Vectors& s, Test&& test) {
  __m128i va[4], vb[4];
  for (int i = 0; i < 4; ++i) {
    va[i] = _mm_set1_epi8(s.a[static_cast<size_t>(i)]);
    vb[i] = _mm_set1_epi8(s.b[static_cast<size_t>(i)]);
  }
  for (; k + 16 <= last + 1; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + d));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(in_set128(x, va), in_set128(y, vb))));
    while (mask) {
      const size_t at = k + static_cast<size_t>(__builtin_ctz(mask));
      if (test(at)) {
        k = at;
        return true;
      }
      mask &= mask - 1;
    }
  }
  return false;
}

const bool g_avx2 = cpu_has_avx2();

}  // namespace

const std::vector<char32_t>& lower_case_sources(char32_t c) {
  static const SourceTable table = build_sources();
  static const std::vector<char32_t> none;
  auto it = table.find(c);
  return it == table.end() ? none : it->second;
}

bool contains_simply_folded(std::string_view text, std::string_view needle) {
  auto folded = [](std::string_view s) {
    std::vector<char32_t> out = code_points8(s);
    for (char32_t& c : out) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    return out;
  };
  const std::vector<char32_t> t = folded(text), n = folded(needle);
  return std::search(t.begin(), t.end(), n.begin(), n.end()) != t.end();
}

FoldSearch::FoldSearch(std::string_view needle, std::string_view stop_bytes, Rule rule) {
  const std::string lowered = rule == Rule::Lower ? lower8(needle) : std::string(needle);
  // The runs of slots, split where a character cannot take part.
  std::vector<Slot> best, current;
  std::string best_run, current_run;
  auto close_run = [&] {
    if (current.size() > best.size()) {
      best = std::move(current);
      best_run = std::move(current_run);
    }
    current.clear();
    current_run.clear();
  };
  for (char32_t c : code_points8(lowered)) {
    Slot slot{utf8_of(c)};
    if (rule == Rule::Lower) {
      for (char32_t x : lower_case_sources(c)) slot.push_back(utf8_of(x));
    } else {
      for (char32_t x : fold_class_others(c)) slot.push_back(utf8_of(x));
    }
    // A combining dot may come from İ when lowering; U+FFFD stands for any
    // bytes that are not UTF-8.
    bool usable = (rule != Rule::Lower || c != U'\u0307') && c != U'\uFFFD';
    for (const std::string& s : slot)
      if (s.find_first_of(stop_bytes) != std::string::npos) usable = false;
    if (!usable) {
      close_run();
      continue;
    }
    current_run += slot.front();
    current.push_back(std::move(slot));
  }
  close_run();
  slots_ = std::move(best);
  run_ = std::move(best_run);
  if (slots_.empty()) return;

  // The probes: within a stretch of slots whose spellings all have one
  // length, every byte sits at a fixed distance from the stretch's start, and
  // so do the last byte of the slot before it and the first of the slot
  // after it. The best pair of one stretch is the one fewest places of
  // ordinary text would pass.
  const size_t m = slots_.size();
  auto one_length = [&](size_t j) {
    for (const std::string& s : slots_[j])
      if (s.size() != slots_[j].front().size()) return false;
    return true;
  };
  float best_cost = 0;
  bool have = false;
  for (size_t a = 0; a <= m; ++a) {
    if (a > 0 && one_length(a - 1)) continue;  // not the start of a stretch
    std::vector<Probe> probes;
    if (a > 0) {
      Probe p{-1, {}};
      for (const std::string& s : slots_[a - 1]) add_byte(p.bytes, s.back());
      probes.push_back(std::move(p));
    }
    size_t b = a;
    long offset = 0;
    for (; b < m && one_length(b); ++b) {
      const size_t len = slots_[b].front().size();
      for (size_t t = 0; t < len; ++t) {
        Probe p{offset + static_cast<long>(t), {}};
        for (const std::string& s : slots_[b]) add_byte(p.bytes, s[t]);
        probes.push_back(std::move(p));
      }
      offset += static_cast<long>(len);
    }
    if (b < m) {
      Probe p{offset, {}};
      for (const std::string& s : slots_[b]) add_byte(p.bytes, s.front());
      probes.push_back(std::move(p));
    }
    std::erase_if(probes, [](const Probe& p) { return p.bytes.size() > kMaxProbeBytes; });
    for (size_t i = 0; i < probes.size(); ++i) {
      const float fi = set_frequency(probes[i].bytes);
      auto consider = [&](const Probe& x, const Probe& y, float cost) {
        if (!have || cost < best_cost) {
          have = true;
          best_cost = cost;
          anchor_ = a;
          first_ = x;
          second_ = y;
        }
      };
      // One probe alone passes its own frequency; a pair, about the product.
      consider(probes[i], probes[i], fi * 10000.0f);
      for (size_t j = i + 1; j < probes.size(); ++j)
        consider(probes[i], probes[j], fi * set_frequency(probes[j].bytes));
    }
    if (b < m) a = b;  // the next stretch starts after slot b
  }
  if (!have) {
    // No position with few enough byte values: every place is confirmed.
    anchor_ = 0;
    first_ = second_ = Probe{};
  }
}

bool FoldSearch::confirm(const char* p, size_t n, size_t start, size_t from, Hit& hit) const {
  size_t pos = start;
  for (size_t j = anchor_; j < slots_.size(); ++j) {
    bool found = false;
    for (const std::string& s : slots_[j]) {
      if (n - pos >= s.size() && std::memcmp(p + pos, s.data(), s.size()) == 0) {
        pos += s.size();
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  hit.end = pos;
  pos = start;
  for (size_t j = anchor_; j-- > 0;) {
    bool found = false;
    for (const std::string& s : slots_[j]) {
      if (pos >= s.size() && std::memcmp(p + pos - s.size(), s.data(), s.size()) == 0) {
        pos -= s.size();
        found = true;
        break;
      }
    }
    if (!found || pos < from) return false;
  }
  hit.begin = pos;
  return pos >= from;
}

FoldSearch::Hit FoldSearch::find(std::string_view text, size_t from) const {
  const size_t n = text.size();
  const Hit none{n, n};
  if (slots_.empty() || from >= n) return none;
  const char* p = text.data();
  Hit hit;
  if (first_.bytes.empty()) {
    for (size_t s = from; s < n; ++s)
      if (confirm(p, n, s, from, hit)) return hit;
    return none;
  }
  // k is the position of the first probe's byte: the anchor slot starts at
  // k - offset, and that start is at or after `from`.
  const long o1 = first_.offset;
  const size_t d = static_cast<size_t>(second_.offset - o1);
  const long k0 = std::max<long>(0, static_cast<long>(from) + o1);
  if (static_cast<size_t>(k0) + d >= n) return none;
  const size_t last = n - 1 - d;
  auto test = [&](size_t k) {
    const long start = static_cast<long>(k) - o1;
    return start >= 0 && static_cast<size_t>(start) <= n && confirm(p, n, static_cast<size_t>(start), from, hit);
  };
  Vectors v;
  fill(first_.bytes, v.a);
  fill(second_.bytes, v.b);
  size_t k = static_cast<size_t>(k0);
  if (g_avx2 ? scan_avx2(p, k, last, d, v, test) : scan_sse2(p, k, last, d, v, test)) return hit;
  auto in = [](const std::string& set, char c) { return set.find(c) != std::string::npos; };
  for (; k <= last; ++k)
    if (in(first_.bytes, p[k]) && in(second_.bytes, p[k + d]) && test(k)) return hit;
  return none;
}

}  // namespace fw
