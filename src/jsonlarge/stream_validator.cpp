#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"
#include "jsonlarge/validate.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

JsonStreamValidator::JsonStreamValidator() { stack_.reserve(4); }

void JsonStreamValidator::push(bool is_object) {
  uint64_t word = depth_ >> 6, bit = depth_ & 63;
  if (word >= stack_.size()) stack_.push_back(0);
  if (is_object)
    stack_[word] |= (uint64_t{1} << bit);
  else
    stack_[word] &= ~(uint64_t{1} << bit);
  ++depth_;
  top_object_ = is_object;
}

void JsonStreamValidator::pop() {
  --depth_;
  if (depth_ > 0) {
    uint64_t d = depth_ - 1;
    top_object_ = (stack_[d >> 6] >> (d & 63)) & 1;
  }
}

bool JsonStreamValidator::fail_offset(uint64_t offset, const char* message) {
  failed_ = true;
  message_ = message;
  error_offset_ = offset;
  error_line_ = line_;
  error_column_ = offset - line_start_ + 1;
  return false;
}

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

// The first byte at or after p that is not a space.
inline const unsigned char* skip_spaces(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(
                         _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space))) &
                     0xFFFFu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && *p == ' ') ++p;
  return p;
}

// Length of the UTF-8 sequence that starts with the non-ASCII byte at p
// (4 readable bytes), or minus the distance to its first bad byte.
inline int utf8_sequence(const unsigned char* p) {
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return (p[1] & 0xC0) == 0x80 ? 2 : -1;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi) return -1;
    return (p[2] & 0xC0) == 0x80 ? 3 : -2;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi) return -1;
    if ((p[2] & 0xC0) != 0x80) return -2;
    return (p[3] & 0xC0) == 0x80 ? 4 : -3;
  }
  return 0;
}

inline bool is_hex(unsigned char c) { return ascii_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }

}  // namespace

// The scan is one function with a label per state, so a token is checked in a
// tight loop and the state is written back only when a block ends inside it.
bool JsonStreamValidator::feed(const char* data, size_t n) {
  if (failed_) return false;
  const auto* start = reinterpret_cast<const unsigned char*>(data);
  const auto* p = start;
  const auto* end = start + n;
  unsigned char c;
#if defined(__SSE2__)
  // The string scan's constants, set once per block.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i control = _mm_set1_epi8(static_cast<char>(0xA0));
#endif

#define JL_OFF(q) (base_ + static_cast<uint64_t>((q)-start))
#define JL_FAIL(q, msg) return fail_offset(JL_OFF(q), msg)
#define JL_SUSPEND(s) \
  do {                \
    state_ = (s);     \
    goto suspend;     \
  } while (0)
// Whitespace before a token; runs of spaces (indentation) go sixteen at a time.
#define JL_SKIP_WS(s)              \
  for (;;) {                       \
    if (p == end) JL_SUSPEND(s);   \
    c = *p;                        \
    if (c > ' ') break;            \
    if (c == ' ') {                \
      p = skip_spaces(p + 1, end); \
      continue;                    \
    }                              \
    if (c == '\t' || c == '\r') {  \
      ++p;                         \
      continue;                    \
    }                              \
    if (c == '\n') {               \
      ++p;                         \
      ++line_;                     \
      line_start_ = JL_OFF(p);     \
      p = skip_spaces(p, end);     \
      continue;                    \
    }                              \
    break;                         \
  }

  if (bom_seen_ < 3) {
    while (p < end && bom_seen_ < 3) {
      if (*p == kBom[bom_seen_]) {
        ++p;
        ++bom_seen_;
      } else if (bom_seen_ == 0) {
        bom_seen_ = 3;
      } else {
        return fail_offset(0, "expected a value");
      }
    }
  }

  switch (state_) {
    case kValue:
      goto l_value;
    case kArrayFirst:
      goto l_array_first;
    case kArrayNext:
      goto l_array_next;
    case kObjectFirst:
      goto l_object_first;
    case kObjectNext:
      goto l_object_next;
    case kColon:
      goto l_colon;
    case kAfter:
      goto l_after;
    case kDone:
      goto l_done;
    case kString:
      if (escape_) goto l_escape;
      if (utf8_need_) goto l_utf8;
      goto l_string;
    case kNumber:
      goto l_number;
    case kLiteral:
      goto l_literal;
  }

l_value:
  JL_SKIP_WS(kValue);
l_value_byte:
  switch (c) {
    case '"':
      ++p;
      key_ = false;
      goto l_string;
    case '{':
      ++p;
      push(true);
      goto l_object_first;
    case '[':
      ++p;
      push(false);
      goto l_array_first;
    case 't':
      literal_ = "true";
      goto l_literal_start;
    case 'f':
      literal_ = "false";
      goto l_literal_start;
    case 'n':
      literal_ = "null";
      goto l_literal_start;
    case '-':
      num_ = kMinus;
      ++p;
      goto l_number;
    case '0':
      num_ = kZero;
      ++p;
      goto l_number;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      num_ = kInt;
      ++p;
      goto l_number;
    default:
      JL_FAIL(p, "expected a value");
  }

l_array_first:
  JL_SKIP_WS(kArrayFirst);
  if (c == ']') {
    ++p;
    pop();
    goto l_after;
  }
  goto l_value_byte;

l_array_next:
  JL_SKIP_WS(kArrayNext);
  if (c == ']') JL_FAIL(p, "trailing comma");
  goto l_value_byte;

l_object_first:
  JL_SKIP_WS(kObjectFirst);
  if (c == '}') {
    ++p;
    pop();
    goto l_after;
  }
  if (c != '"') JL_FAIL(p, "expected a member name in double quotes");
  ++p;
  key_ = true;
  goto l_string;

l_object_next:
  JL_SKIP_WS(kObjectNext);
  if (c == '"') {
    ++p;
    key_ = true;
    goto l_string;
  }
  if (c == '}') JL_FAIL(p, "trailing comma");
  JL_FAIL(p, "expected a member name in double quotes");

l_colon:
  JL_SKIP_WS(kColon);
  if (c != ':') JL_FAIL(p, "expected `:`");
  ++p;
  goto l_value;

l_after:
  if (depth_ == 0) goto l_done;
  JL_SKIP_WS(kAfter);
  if (top_object_) {
    if (c == ',') {
      ++p;
      goto l_object_next;
    }
    if (c == '}') {
      ++p;
      pop();
      goto l_after;
    }
    JL_FAIL(p, "expected `,` or `}`");
  }
  if (c == ',') {
    ++p;
    goto l_array_next;
  }
  if (c == ']') {
    ++p;
    pop();
    goto l_after;
  }
  JL_FAIL(p, "expected `,` or `]`");

l_done:
  JL_SKIP_WS(kDone);
  JL_FAIL(p, "trailing characters after the value");

l_string:
  for (;;) {
#if defined(__SSE2__)
    {
      while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmplt_epi8(_mm_xor_si128(v, flip), control));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
        if (mask) {
          p += __builtin_ctz(mask);
          goto l_string_byte;
        }
        p += 16;
      }
    }
#endif
    for (;;) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto l_string_byte;
      ++p;
    }
  l_string_byte:
    c = *p;
    if (c == '"') {
      ++p;
      if (key_) goto l_colon;
      goto l_after;
    }
    if (c == '\\') {
      ++p;
      escape_ = 1;
      goto l_escape;
    }
    if (c < 0x20) JL_FAIL(p, "control character (\\u0000-\\u001F) found while parsing a string");
    if (end - p >= 4) {
      // The whole sequence is in the block: check it in place.
      int step = utf8_sequence(p);
      if (step <= 0) JL_FAIL(p - step, "invalid UTF-8 in a string");
      p += step;
      continue;
    }
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      utf8_need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      utf8_need_ = 2;
      if (c == 0xE0) utf8_lo_ = 0xA0;
      if (c == 0xED) utf8_hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      utf8_need_ = 3;
      if (c == 0xF0) utf8_lo_ = 0x90;
      if (c == 0xF4) utf8_hi_ = 0x8F;
    } else {
      JL_FAIL(p, "invalid UTF-8 in a string");
    }
    ++p;
  l_utf8:
    while (utf8_need_) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      if (c < utf8_lo_ || c > utf8_hi_) JL_FAIL(p, "invalid UTF-8 in a string");
      utf8_lo_ = 0x80;
      utf8_hi_ = 0xBF;
      --utf8_need_;
      ++p;
    }
    continue;
  l_escape:
    if (escape_ == 1) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          escape_ = 0;
          ++p;
          continue;
        case 'u':
          escape_ = 5;  // four hex digits are due
          ++p;
          break;
        default:
          JL_FAIL(p, "invalid escape in a string");
      }
    }
    while (escape_ > 1) {
      if (p == end) JL_SUSPEND(kString);
      if (!is_hex(*p)) JL_FAIL(p, "invalid \\u escape: expected four hexadecimal digits");
      --escape_;
      ++p;
    }
    escape_ = 0;
  }

l_number:
  for (;;) {
    if (p == end) JL_SUSPEND(kNumber);
    c = *p;
    switch (num_) {
      case kMinus:
        if (c == '0')
          num_ = kZero;
        else if (ascii_digit(c))
          num_ = kInt;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kZero:
        if (c == '.')
          num_ = kDot;
        else if ((c | 0x20) == 'e')
          num_ = kE;
        else if (ascii_digit(c))
          JL_FAIL(p, "invalid number: a leading zero must not be followed by digits");
        else
          goto l_after;
        break;
      case kInt:
        while (ascii_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        if (c == '.')
          num_ = kDot;
        else if ((c | 0x20) == 'e')
          num_ = kE;
        else
          goto l_after;
        break;
      case kDot:
        if (ascii_digit(c))
          num_ = kFrac;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kFrac:
        while (ascii_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        if ((c | 0x20) == 'e')
          num_ = kE;
        else
          goto l_after;
        break;
      case kE:
        if (c == '+' || c == '-')
          num_ = kESign;
        else if (ascii_digit(c))
          num_ = kExp;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kESign:
        if (ascii_digit(c))
          num_ = kExp;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kExp:
        while (ascii_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        goto l_after;
    }
    ++p;
  }

l_literal_start:
  ++p;
  literal_pos_ = 1;
l_literal:
  while (literal_[literal_pos_]) {
    if (p == end) JL_SUSPEND(kLiteral);
    if (*p != static_cast<unsigned char>(literal_[literal_pos_])) JL_FAIL(p, "invalid literal");
    ++p;
    ++literal_pos_;
  }
  goto l_after;

suspend:
  base_ += n;
  return true;

#undef JL_SKIP_WS
#undef JL_SUSPEND
#undef JL_FAIL
#undef JL_OFF
}

bool JsonStreamValidator::finish() {
  if (failed_) return false;
  if (bom_seen_ > 0 && bom_seen_ < 3) return fail_offset(0, "expected a value");
  switch (state_) {
    case kDone:
      return true;
    case kNumber:
      if (num_ == kMinus || num_ == kDot || num_ == kE || num_ == kESign)
        return fail_offset(base_, "end of file while parsing a number");
      if (depth_ == 0) return true;
      break;
    case kString:
      return fail_offset(base_, "end of file while parsing a string");
    case kLiteral:
      return fail_offset(base_, "end of file while parsing a value");
    default:
      break;
  }
  if (depth_ == 0) return fail_offset(base_, "end of file while parsing a value");
  return fail_offset(base_, top_object_ ? "end of file while parsing an object" : "end of file while parsing an array");
}

}  // namespace fw::jsonlarge
