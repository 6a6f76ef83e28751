#include "jsonlarge/validate_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "base/cpu.hpp"
#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fw::jsonlarge {

namespace {

constexpr size_t kChunk = 64;
constexpr size_t kLookahead = 8;   // bytes a chunk's escapes may read past it
constexpr size_t kScalarMax = 64;  // longest number or literal checked here
constexpr size_t kPad = kChunk + kScalarMax + kLookahead;

// Bytes that may end a number or literal: whitespace and the punctuation.
struct Ends {
  bool table[256] = {};
  constexpr Ends() {
    for (unsigned char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}'}) table[c] = true;
  }
};
constexpr Ends kEnds;

inline bool digit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }
inline bool hex(uint8_t c) { return digit(c) || static_cast<uint8_t>((c | 0x20) - 'a') < 6; }

inline uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// A number or literal at `p`, followed by whitespace or punctuation.
[[gnu::always_inline]] inline bool scalar_ok(const uint8_t* p) {
  switch (*p) {
    case 't':
      return std::memcmp(p, "true", 4) == 0 && kEnds.table[p[4]];
    case 'f':
      return std::memcmp(p, "false", 5) == 0 && kEnds.table[p[5]];
    case 'n':
      return std::memcmp(p, "null", 4) == 0 && kEnds.table[p[4]];
    default:
      break;
  }
  const uint8_t* q = p;
  if (*q == '-') ++q;
  if (*q == '0') {
    ++q;
  } else if (digit(*q)) {
    while (digit(*q)) ++q;
  } else {
    return false;
  }
  if (*q == '.') {
    ++q;
    if (!digit(*q)) return false;
    while (digit(*q)) ++q;
  }
  if ((*q | 0x20) == 'e') {
    ++q;
    if (*q == '+' || *q == '-') ++q;
    if (!digit(*q)) return false;
    while (digit(*q)) ++q;
  }
  return q - p < static_cast<ptrdiff_t>(kScalarMax) && kEnds.table[*q];
}

struct Masks {
  uint64_t quote, backslash, op, ws, control;
};

inline Masks classify(const uint8_t* p) {
  Masks m{};
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lower = _mm_set1_epi8(0x20),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), colon = _mm_set1_epi8(':'),
                comma = _mm_set1_epi8(','), space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'),
                lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), c1f = _mm_set1_epi8(0x1F);
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i folded = _mm_or_si128(v, lower);  // "[" and "]" fold onto "{" and "}"
    auto bits = [&](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x))) << (16 * i);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.op |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                              _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, comma))));
    m.ws |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                              _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    m.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, c1f), v));
  }
#else
  for (int i = 0; i < 64; ++i) {
    uint8_t c = p[i];
    uint64_t b = uint64_t{1} << i;
    if (c == '"') m.quote |= b;
    if (c == '\\') m.backslash |= b;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') m.op |= b;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') m.ws |= b;
    if (c < 0x20) m.control |= b;
  }
#endif
  return m;
}

}  // namespace

char* JsonIndexCheck::space(size_t want) {
  if (buf_.size() < len_ + want + kPad) {
    buf_.resize(len_ + want + kPad);
    index_.resize(buf_.size() + kChunk);
  }
  return reinterpret_cast<char*>(buf_.data() + len_);
}

bool JsonIndexCheck::commit(size_t n) {
  if (bad_) return false;
  len_ += n;
  return run(false);
}

bool JsonIndexCheck::feed(const char* data, size_t n) {
  std::memcpy(space(n), data, n);
  return commit(n);
}

bool JsonIndexCheck::finish() {
  if (bad_) return false;
  if (scanned_) return grammar_.state() == JsonGrammar::kDone && in_string_ == 0 && escaped_ == 0;
  space(0);
  // Spaces after the end: the last chunk, its escapes and scalars read them.
  std::memset(buf_.data() + len_, ' ', kPad);
  if (!run(true)) return false;
  return grammar_.state() == JsonGrammar::kDone && in_string_ == 0 && escaped_ == 0;
}

bool JsonIndexCheck::run(bool final) {
  if (!started_) {
    if (len_ < 3 && !final) return true;
    started_ = true;
    if (len_ >= 3 && buf_[0] == 0xEF && buf_[1] == 0xBB && buf_[2] == 0xBF) indexed_ = utf8_done_ = 3;
  }
  // Chunks whose escapes can see their next bytes.
  size_t end = final ? len_ : (len_ >= kLookahead ? len_ - kLookahead : 0);
  if (!stage1(end, final)) return bad_ = true, false;
  // UTF-8 up to a character start (the rest waits for its last bytes).
  size_t cut = final ? len_ : indexed_;
  if (!final)
    while (cut > utf8_done_ && cut + 4 > indexed_ && (buf_[cut] & 0xC0) == 0x80) --cut;
  if (cut > utf8_done_) {
    if (!is_valid_utf8({reinterpret_cast<const char*>(buf_.data() + utf8_done_), cut - utf8_done_}))
      return bad_ = true, false;
    utf8_done_ = cut;
  }
  // Structurals whose scalars lie wholly in covered bytes. A byte that
  // stops every digit run at the end of the held bytes: a number that
  // reaches it is longer than the window and refused.
  size_t stop = count_;
  if (!final) {
    buf_[len_] = ' ';
    size_t limit = indexed_ >= kScalarMax ? indexed_ - kScalarMax : 0;
    stop = static_cast<size_t>(std::lower_bound(index_.data() + next_, index_.data() + count_, limit) - index_.data());
  }
  if (!stage2(buf_.data(), index_.data(), next_, stop)) return bad_ = true, false;
  if (final) return true;
  // Keep what is still due at the front of the buffer.
  size_t keep = utf8_done_;
  if (next_ < count_ && index_[next_] < keep) keep = index_[next_];
  if (keep > 0) {
    std::memmove(buf_.data(), buf_.data() + keep, len_ - keep);
    len_ -= keep;
    indexed_ -= keep;
    utf8_done_ -= keep;
    size_t due = count_ - next_;
    for (size_t i = 0; i < due; ++i) index_[i] = index_[next_ + i] - static_cast<uint32_t>(keep);
    next_ = 0;
    count_ = due;
  }
  return true;
}

namespace {

// The chunk pass for one instruction set: `Classify` finds the byte classes
// of 64 bytes. Writes the structural positions to `out` (which has room for
// 64 more than it can fill) and answers where it stopped, or null when a
// chunk broke a rule.
using Carries = JsonIndexCheck::Carry;

// Which bytes of a chunk a backslash escapes (bit i + 1 for a backslash at
// i); backslashes are rare, so one at a time.
[[gnu::always_inline]] inline uint64_t escaped_bytes(uint64_t backslash, Carries& carry) {
  uint64_t escaped = carry.escaped;
  uint64_t bs = backslash & ~carry.escaped;
  carry.escaped = 0;
  while (bs) {
    int i = __builtin_ctzll(bs);
    if (i == 63) {
      carry.escaped = 1;
      break;
    }
    escaped |= uint64_t{2} << i;
    bs &= ~(uint64_t{3} << i);
  }
  return escaped;
}

// The bytes of a chunk inside strings (their opening quotes included) from
// its unescaped quotes.
[[gnu::always_inline]] inline uint64_t string_mask(uint64_t quotes, Carries& carry) {
  uint64_t in_string = prefix_xor(quotes) ^ carry.in_string;
  carry.in_string = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
  return in_string;
}

// With `CheckScalars`, the numbers and literals are checked here too, which
// takes them off the grammar; their bytes must be readable after the window.
template <Masks (*Classify)(const uint8_t*), bool CheckScalars>
[[gnu::always_inline]] inline uint32_t* index_chunks(const uint8_t* buf, size_t& indexed, size_t end, bool final,
                                                     Carries& carry, uint32_t* out) {
  while (indexed + kChunk <= end || (final && indexed < end)) {
    const uint8_t* p = buf + indexed;
    Masks m = Classify(p);
    uint64_t escaped = escaped_bytes(m.backslash, carry);
    uint64_t quotes = m.quote & ~escaped;
    uint64_t in_string = string_mask(quotes, carry);
    // Outside strings: no backslash and no control byte but whitespace;
    // inside: no control byte at all.
    if ((m.backslash & ~in_string) | (m.control & (in_string | ~m.ws))) return nullptr;
    for (uint64_t e = escaped; e; e &= e - 1) {
      int i = __builtin_ctzll(e);
      if (json_short_escape(p[i])) continue;
      if (p[i] != 'u' || !hex(p[i + 1]) || !hex(p[i + 2]) || !hex(p[i + 3]) || !hex(p[i + 4])) return nullptr;
    }
    uint64_t string_tail = in_string ^ quotes;  // string bodies and closing quotes
    uint64_t scalar = ~(m.op | m.ws);
    uint64_t nonquote_scalar = scalar & ~quotes;
    uint64_t follows = (nonquote_scalar << 1) | carry.after_scalar;
    carry.after_scalar = nonquote_scalar >> 63;
    uint64_t s = (m.op | (scalar & ~follows)) & ~string_tail;
    if constexpr (CheckScalars) {
      for (uint64_t starts = s & ~(m.op | m.quote); starts; starts &= starts - 1)
        if (!scalar_ok(p + std::countr_zero(starts))) return nullptr;
    }
    uint32_t at = static_cast<uint32_t>(indexed);
    int count = std::popcount(s);
    // Four at a time, past the count into the spare room: fewer branches.
    for (int j = 0; j < count; j += 4) {
      out[j] = at + static_cast<uint32_t>(std::countr_zero(s));
      s &= s - 1;
      out[j + 1] = at + static_cast<uint32_t>(std::countr_zero(s));
      s &= s - 1;
      out[j + 2] = at + static_cast<uint32_t>(std::countr_zero(s));
      s &= s - 1;
      out[j + 3] = at + static_cast<uint32_t>(std::countr_zero(s));
      s &= s - 1;
    }
    out += count;
    indexed += kChunk;
  }
  return out;
}

template <bool CheckScalars>
uint32_t* index_chunks_base(const uint8_t* buf, size_t& indexed, size_t end, bool final, Carries& carry,
                            uint32_t* out) {
  return index_chunks<classify, CheckScalars>(buf, indexed, end, final, carry, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline uint64_t bits_avx2(__m256i x, int i) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(x))) << (32 * i);
}

[[gnu::target("avx2")]] inline Masks classify_avx2(const uint8_t* p) {
  Masks m{};
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), lower = _mm256_set1_epi8(0x20),
                open = _mm256_set1_epi8('{'), close = _mm256_set1_epi8('}'), colon = _mm256_set1_epi8(':'),
                comma = _mm256_set1_epi8(','), space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'),
                lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'), c1f = _mm256_set1_epi8(0x1F);
  for (int i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    __m256i folded = _mm256_or_si256(v, lower);
    m.quote |= bits_avx2(_mm256_cmpeq_epi8(v, quote), i);
    m.backslash |= bits_avx2(_mm256_cmpeq_epi8(v, backslash), i);
    m.op |=
        bits_avx2(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, open), _mm256_cmpeq_epi8(folded, close)),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(v, colon), _mm256_cmpeq_epi8(v, comma))),
                  i);
    m.ws |= bits_avx2(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab)),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))),
                      i);
    m.control |= bits_avx2(_mm256_cmpeq_epi8(_mm256_min_epu8(v, c1f), v), i);
  }
  return m;
}

template <bool CheckScalars>
[[gnu::target("avx2,bmi,popcnt")]] uint32_t* index_chunks_avx2(const uint8_t* buf, size_t& indexed, size_t end,
                                                               bool final, Carries& carry, uint32_t* out) {
  return index_chunks<classify_avx2, CheckScalars>(buf, indexed, end, final, carry, out);
}

const bool kHasAvx2 = cpu_has_avx2_bmi_popcnt();
#endif

template <bool CheckScalars>
uint32_t* index_chunks_best(const uint8_t* buf, size_t& indexed, size_t end, bool final, Carries& carry,
                            uint32_t* out) {
#if defined(__x86_64__)
  if (kHasAvx2) return index_chunks_avx2<CheckScalars>(buf, indexed, end, final, carry, out);
#endif
  return index_chunks_base<CheckScalars>(buf, indexed, end, final, carry, out);
}

}  // namespace

bool JsonIndexCheck::stage1(size_t end, bool final) {
  Carries carry{in_string_, after_scalar_, escaped_};
  uint32_t* out = index_chunks_best<false>(buf_.data(), indexed_, end, final, carry, index_.data() + count_);
  if (!out) return false;
  in_string_ = carry.in_string;
  after_scalar_ = carry.after_scalar;
  escaped_ = carry.escaped;
  count_ = static_cast<size_t>(out - index_.data());
  return true;
}

bool JsonIndexCheck::scan(char* data, size_t n, bool last) {
  if (bad_) return false;
  if (index_.size() < n + kChunk) index_.resize(n + kChunk);
  size_t count = 0;
  if (!index_window(data, n, last, index_.data(), count) || !check_window(data, index_.data(), count))
    return bad_ = true, false;
  return true;
}

bool JsonIndexCheck::index_window(char* data, size_t n, bool last, uint32_t* index, size_t& count) {
  scanned_ = true;
  auto* p = reinterpret_cast<uint8_t*>(data);
  if (!started_) {
    started_ = true;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) std::memset(p, ' ', 3);
  }
  Carries carry{in_string_, after_scalar_, escaped_};
  size_t indexed = 0;
  uint32_t* out = index_chunks_best<true>(p, indexed, n, last, carry, index);
  if (!out) return false;
  in_string_ = carry.in_string;
  after_scalar_ = carry.after_scalar;
  escaped_ = carry.escaped;
  count = static_cast<size_t>(out - index);
  // UTF-8 of the characters that begin in this window: one cut by its end
  // is checked here with its continuation bytes, which the next window
  // then leaves out.
  size_t from = utf8_carry_, to = n;
  if (!last)
    while (to < n + 3 && (p[to] & 0xC0) == 0x80) ++to;
  utf8_carry_ = to - n;
  return to <= from || is_valid_utf8({data + from, to - from});
}

namespace {

// The escapes and the string mask of a chunk, as `index_chunks` finds them.
[[gnu::always_inline]] inline void carry_chunk(uint64_t quote, uint64_t backslash, Carries& carry) {
  string_mask(quote & ~escaped_bytes(backslash, carry), carry);
}

void carry_chunks_base(const uint8_t* p, size_t chunks, Carries& carry) {
  for (size_t c = 0; c < chunks; ++c, p += kChunk) {
    uint64_t quote = 0, backslash = 0;
    for (int i = 0; i < 64; ++i) {
      quote |= uint64_t{p[i] == '"'} << i;
      backslash |= uint64_t{p[i] == '\\'} << i;
    }
    carry_chunk(quote, backslash, carry);
  }
}

#if defined(__x86_64__)
[[gnu::target("avx2,bmi")]] void carry_chunks_avx2(const uint8_t* p, size_t chunks, Carries& carry) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  for (size_t c = 0; c < chunks; ++c, p += kChunk) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    uint64_t q = bits_avx2(_mm256_cmpeq_epi8(a, quote), 0) | bits_avx2(_mm256_cmpeq_epi8(b, quote), 1);
    uint64_t bs = bits_avx2(_mm256_cmpeq_epi8(a, backslash), 0) | bits_avx2(_mm256_cmpeq_epi8(b, backslash), 1);
    carry_chunk(q, bs, carry);
  }
}
#endif

}  // namespace

JsonIndexCheck::Carry JsonIndexCheck::carry_after(const char* data, size_t n, Carry in) {
  if (n == 0) return in;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  const size_t chunks = (n + kChunk - 1) / kChunk;
#if defined(__x86_64__)
  if (kHasAvx2)
    carry_chunks_avx2(p, chunks, in);
  else
#endif
    carry_chunks_base(p, chunks, in);
  // The chunk's last byte: a number or literal may run on past it.
  const uint8_t b = p[chunks * kChunk - 1];
  const bool op = b == '{' || b == '}' || b == '[' || b == ']' || b == ':' || b == ',';
  const bool ws = b == ' ' || b == '\t' || b == '\n' || b == '\r';
  in.after_scalar = !op && !ws && b != '"';
  return in;
}

bool JsonIndexCheck::index_window_from(char* data, size_t n, bool first, bool last, Carry in, uint32_t* index,
                                       size_t& count) {
  auto* p = reinterpret_cast<uint8_t*>(data);
  if (first && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) std::memset(p, ' ', 3);
  size_t indexed = 0;
  uint32_t* out = index_chunks_best<true>(p, indexed, n, last, in, index);
  if (!out) return false;
  count = static_cast<size_t>(out - index);
  // UTF-8 as in `index_window`: the continuation bytes this window starts
  // with were checked with the character the window before ends in.
  size_t from = 0, to = n;
  if (!first)
    while (from < 3 && from < n && (p[from] & 0xC0) == 0x80) ++from;
  if (!last)
    while (to < n + 3 && (p[to] & 0xC0) == 0x80) ++to;
  return to <= from || is_valid_utf8({data + from, to - from});
}

void JsonIndexCheck::windows_done(Carry last_out) {
  scanned_ = true;
  started_ = true;
  in_string_ = last_out.in_string;
  after_scalar_ = last_out.after_scalar;
  escaped_ = last_out.escaped;
}

bool JsonIndexCheck::check_window(const char* data, const uint32_t* index, size_t count) {
  // The window's numbers and literals were checked where it was indexed.
  scalars_checked_ = true;
  size_t k = 0;
  return stage2(reinterpret_cast<const uint8_t*>(data), index, k, count);
}

namespace {

// The quick pass's side of the grammar: the structural bytes idx[k, stop)
// of `b`, taken as they are read. Strings were checked with the chunks;
// numbers and literals are checked here unless the windows' indexing did.
struct IndexReader {
  using Token = JsonGrammar::Token;

  const uint8_t* b;
  const uint32_t* idx;
  size_t k;
  const size_t stop;
  const bool scalars_checked;
  uint32_t pos = 0;

  Token resume() { return Token::kEnd; }
  bool next(uint8_t& c) {
    if (k == stop) return false;
    pos = idx[k++];
    c = b[pos];
    return true;
  }
  void take() {}
  Token string() { return Token::kEnd; }
  Token scalar(uint8_t) { return scalars_checked || scalar_ok(b + pos) ? Token::kEnd : Token::kBad; }
  void fail(JsonGrammar::Fault) {}
};

}  // namespace

bool JsonIndexCheck::stage2(const uint8_t* b, const uint32_t* idx, size_t& k, size_t stop) {
  IndexReader r{b, idx, k, stop, scalars_checked_};
  if (!grammar_.run(r)) return false;
  k = r.k;
  return true;
}

}  // namespace fw::jsonlarge
