/*
 * Checks JSON text that arrives in blocks of any size and records the place and message of a
 * problem. feed passes over a byte order mark, then gives the grammar a Reader that lexes the
 * block on demand. A token cut by the block's end leaves its state in the validator's members, and
 * the next block's Reader resumes from there. finish must follow the last block, because only then
 * is it known whether an open token or container is an error. After a recorded failure both refuse
 * to go on.
 */
#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"
#include "jsonlarge/validate.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

// The column is a 1-based byte count from the start of the current line: a line starting at offset
// 10 with a problem at 14 gives column 5. The return value is false so that callers can record and
// leave in one statement.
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
    // The inversion also sets the upper 16 bits, which stand for no byte. Without the 0xFFFF mask,
    // a block of sixteen spaces would look like a hit at position 16 and end the skip early.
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
  // Only the second byte has a narrowed range: after E0 and F0 it shuts out overlong forms, after
  // ED the surrogates, after F4 values above U+10FFFF. For E2 82 41 the result is -2, which points
  // at the 41.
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
  // 80 to C1 and F5 to FF cannot start a sequence, so the bad byte is the first one, at distance
  // zero.
  return 0;
}

// Setting bit 0x20 folds the letters to lower case, and the unsigned subtraction wraps for
// anything below 'a', so one comparison covers both ends: 'F' gives 5 and passes, 'G' gives 6 and
// fails.
inline bool is_hex(unsigned char c) { return ascii_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }

}  // namespace

// The validator's lexing under the grammar, over one block: every byte is
// read, lines are counted for a problem's place, and a token the block ends
// inside is kept in the validator's members to go on with the next block.
struct JsonStreamValidator::Reader {
  using Token = JsonGrammar::Token;

  JsonStreamValidator& v;
  const unsigned char* const start;
  const unsigned char* p;
  const unsigned char* const end;
#if defined(__SSE2__)
  // The string scan's constants, set once per block.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i control = _mm_set1_epi8(static_cast<char>(0xA0));
#endif

  // base_ is the input offset of this block's first byte, so positions count through all blocks
  // fed so far.
  uint64_t offset(const unsigned char* q) const { return v.base_ + static_cast<uint64_t>(q - start); }
  Token bad(const unsigned char* q, const char* message) {
    v.fail_offset(offset(q), message);
    return Token::kBad;
  }
  // Whoever pauses has already put the token's inner state in the validator; this adds which kind
  // of token it was, for resume to choose the right routine.
  Token pause(Lexing what) {
    v.lexing_ = what;
    return Token::kPause;
  }

  void fail(JsonGrammar::Fault f) { v.fail_offset(offset(p), JsonGrammar::message(f)); }
  void take() { ++p; }

  // Whitespace before a token; runs of spaces (indentation) go sixteen at a time.
  [[gnu::always_inline]] bool next(uint8_t& c) {
    for (;;) {
      // False means the block is used up, not that the input has ended.
      if (p == end) return false;
      c = *p;
      if (c > ' ') return true;
      if (c == ' ') {
        p = skip_spaces(p + 1, end);
        continue;
      }
      if (c == '\t' || c == '\r') {
        ++p;
        continue;
      }
      if (c == '\n') {
        ++p;
        // Line feeds are counted only here. That is enough, because a raw one inside a string is
        // an error, and a number stops in front of it without consuming it.
        ++v.line_;
        v.line_start_ = offset(p);
        p = skip_spaces(p, end);
        continue;
      }
      // Other control bytes are handed over like the start of a token; they are not white space in
      // JSON.
      return true;
    }
  }

  [[gnu::always_inline]] Token resume() {
    Lexing was = v.lexing_;
    // Cleared before going on, so that it stays kNone if the token completes; a token that runs
    // out of bytes again sets it anew through pause.
    v.lexing_ = kNone;
    switch (was) {
      case kNone:
        return Token::kEnd;
      case kString:
        // escape_ and utf8_need_ are never both set, since each is back at zero before the
        // string's body continues.
        return string_from(v.escape_ ? kInEscape : v.utf8_need_ ? kInUtf8 : kInBody);
      case kNumber:
        return number();
      case kLiteral:
        return literal();
    }
    return Token::kEnd;
  }

  // The opening quote must have been taken already, or it would be read as the closing quote of an
  // empty string.
  [[gnu::always_inline]] Token string() { return string_from(kInBody); }

  // c must be the byte at p, since the accepted cases step over it. For a byte that starts no
  // scalar p stays put, so a fault is placed on that byte.
  [[gnu::always_inline]] Token scalar(uint8_t c) {
    switch (c) {
      case 't':
        v.literal_ = "true";
        return literal_start();
      case 'f':
        v.literal_ = "false";
        return literal_start();
      case 'n':
        v.literal_ = "null";
        return literal_start();
      case '-':
        v.num_ = kMinus;
        ++p;
        return number();
      case '0':
        v.num_ = kZero;
        ++p;
        return number();
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        v.num_ = kInt;
        ++p;
        return number();
      default:
        return Token::kNoValue;
    }
  }

  // Where a string goes on: in its body, after a backslash, or inside a
  // UTF-8 sequence.
  enum StringPart { kInBody, kInEscape, kInUtf8 };

  // One loop serves fresh and resumed strings: the jumps enter it at the point where the previous
  // block stopped. It returns kEnd with p just past the closing quote.
  [[gnu::always_inline]] Token string_from(StringPart part) {
    unsigned char c;
    if (part == kInEscape) goto l_escape;
    if (part == kInUtf8) goto l_utf8;
    for (;;) {
#if defined(__SSE2__)
      while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // SSE2 compares bytes only as signed, so flipping the top bit puts them in unsigned order.
        // 0x1F becomes 0x9F (-97), below the limit 0xA0 (-96), while a space becomes exactly 0xA0
        // and is not marked.
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                       _mm_cmplt_epi8(_mm_xor_si128(x, flip), control));
        // The sign bits of x itself add the non-ASCII bytes, so the scan stops at these too and
        // their UTF-8 gets checked.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(x));
        if (mask) {
          p += __builtin_ctz(mask);
          goto l_string_byte;
        }
        p += 16;
      }
#endif
      // Handles the last bytes, fewer than sixteen when SSE2 is used, and is where a string
      // notices the end of the block.
      for (;;) {
        if (p == end) return pause(kString);
        c = *p;
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto l_string_byte;
        ++p;
      }
    l_string_byte:
      c = *p;
      if (c == '"') {
        ++p;
        return Token::kEnd;
      }
      if (c == '\\') {
        ++p;
        v.escape_ = 1;
        goto l_escape;
      }
      if (c < 0x20) return bad(p, "control character (\\u0000-\\u001F) found while parsing a string");
      // utf8_sequence may read four bytes, whatever the lead byte says. Nearer to the block's end
      // the sequence is checked byte by byte below, with its state in members.
      if (end - p >= 4) {
        // The whole sequence is in the block: check it in place.
        int step = utf8_sequence(p);
        // step is zero or negative here, so subtracting it moves forward to the offending byte.
        if (step <= 0) return bad(p - step, "invalid UTF-8 in a string");
        p += step;
        continue;
      }
      v.utf8_lo_ = 0x80;
      v.utf8_hi_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        v.utf8_need_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        v.utf8_need_ = 2;
        if (c == 0xE0) v.utf8_lo_ = 0xA0;
        if (c == 0xED) v.utf8_hi_ = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        v.utf8_need_ = 3;
        if (c == 0xF0) v.utf8_lo_ = 0x90;
        if (c == 0xF4) v.utf8_hi_ = 0x8F;
      } else {
        return bad(p, "invalid UTF-8 in a string");
      }
      ++p;
    l_utf8:
      // If a block ends after E2 82, utf8_need_ is 1 and the next block's first byte must complete
      // the character.
      while (v.utf8_need_) {
        if (p == end) return pause(kString);
        c = *p;
        if (c < v.utf8_lo_ || c > v.utf8_hi_) return bad(p, "invalid UTF-8 in a string");
        // The narrowed range held for the second byte only; later ones may be anything from 80 to
        // BF.
        v.utf8_lo_ = 0x80;
        v.utf8_hi_ = 0xBF;
        --v.utf8_need_;
        ++p;
      }
      continue;
    l_escape:
      if (v.escape_ == 1) {
        if (p == end) return pause(kString);
        c = *p;
        if (json_short_escape(c)) {
          v.escape_ = 0;
          ++p;
          continue;
        }
        if (c != 'u') return bad(p, "invalid escape in a string");
        v.escape_ = 5;  // four hex digits are due
        ++p;
      }
      while (v.escape_ > 1) {
        if (p == end) return pause(kString);
        if (!is_hex(*p)) return bad(p, "invalid \\u escape: expected four hexadecimal digits");
        --v.escape_;
        ++p;
      }
      // The fourth digit brings the count to 1, which would mean "after a backslash". It is reset
      // before any pause can store it.
      v.escape_ = 0;
    }
  }

  // A state machine whose state survives the block's end. The byte after the number ends it and is
  // left unread for the grammar. "-0.5e+3" passes through kMinus, kZero, kDot, kFrac, kE, kESign
  // and kExp.
  [[gnu::always_inline]] Token number() {
    unsigned char c;
    for (;;) {
      if (p == end) return pause(kNumber);
      c = *p;
      switch (v.num_) {
        case kMinus:
          if (c == '0')
            v.num_ = kZero;
          else if (ascii_digit(c))
            v.num_ = kInt;
          else
            return bad(p, "invalid number");
          break;
        case kZero:
          if (c == '.')
            v.num_ = kDot;
          else if ((c | 0x20) == 'e')
            v.num_ = kE;
          else if (ascii_digit(c))
            return bad(p, "invalid number: a leading zero must not be followed by digits");
          else
            return Token::kEnd;
          break;
        case kInt:
          while (ascii_digit(c)) {
            // Pausing here keeps the state, so "12" and "34" in two blocks are read as one number.
            if (++p == end) return pause(kNumber);
            c = *p;
          }
          if (c == '.')
            v.num_ = kDot;
          else if ((c | 0x20) == 'e')
            v.num_ = kE;
          else
            return Token::kEnd;
          break;
        case kDot:
          if (ascii_digit(c))
            v.num_ = kFrac;
          else
            return bad(p, "invalid number");
          break;
        case kFrac:
          while (ascii_digit(c)) {
            if (++p == end) return pause(kNumber);
            c = *p;
          }
          if ((c | 0x20) == 'e')
            v.num_ = kE;
          else
            return Token::kEnd;
          break;
        case kE:
          if (c == '+' || c == '-')
            v.num_ = kESign;
          else if (ascii_digit(c))
            v.num_ = kExp;
          else
            return bad(p, "invalid number");
          break;
        case kESign:
          if (ascii_digit(c))
            v.num_ = kExp;
          else
            return bad(p, "invalid number");
          break;
        case kExp:
          while (ascii_digit(c)) {
            if (++p == end) return pause(kNumber);
            c = *p;
          }
          return Token::kEnd;
      }
      // Steps over the byte that changed the state; the digit loops have already consumed their
      // own digits.
      ++p;
    }
  }

  [[gnu::always_inline]] Token literal_start() {
    ++p;
    v.literal_pos_ = 1;
    return literal();
  }
  [[gnu::always_inline]] Token literal() {
    // Compares up to the terminating null. With "nul" at a block's end, literal_pos_ is 3 and the
    // next block must begin with the last "l". What follows the word is not looked at here.
    while (v.literal_[v.literal_pos_]) {
      if (p == end) return pause(kLiteral);
      if (*p != static_cast<unsigned char>(v.literal_[v.literal_pos_])) return bad(p, "invalid literal");
      ++p;
      ++v.literal_pos_;
    }
    return Token::kEnd;
  }
};

bool JsonStreamValidator::feed(const char* data, size_t n) {
  if (failed_) return false;
  const auto* start = reinterpret_cast<const unsigned char*>(data);
  Reader r{*this, start, start, start + n};
  // The mark may be split between blocks, so bom_seen_ counts its matched bytes. 3 means the
  // question is settled, either by a full mark or by a first byte that is not EF.
  while (bom_seen_ < 3 && r.p < r.end) {
    if (*r.p == kBom[bom_seen_]) {
      ++r.p;
      ++bom_seen_;
    } else if (bom_seen_ == 0) {
      bom_seen_ = 3;
    } else {
      return fail_offset(0, "expected a value");
    }
  }
  if (!grammar_.run(r)) return false;
  // Moved on only after the whole block is lexed, because offset() adds the position inside the
  // block to it. The bytes of a mark are included.
  base_ += n;
  return true;
}

bool JsonStreamValidator::finish() {
  if (failed_) return false;
  if (bom_seen_ > 0 && bom_seen_ < 3) return fail_offset(0, "expected a value");
  // An open token is reported before the container around it: input ending in ["ab is an
  // unfinished string, not an unfinished array.
  switch (lexing_) {
    case kString:
      return fail_offset(base_, "end of file while parsing a string");
    case kLiteral:
      return fail_offset(base_, "end of file while parsing a value");
    case kNumber:
      // These states still need a digit. In the others, as after "12" or "1.5", the end of the
      // input completes the number.
      if (num_ == kMinus || num_ == kDot || num_ == kE || num_ == kESign)
        return fail_offset(base_, "end of file while parsing a number");
      break;
    case kNone:
      break;
  }
  const JsonNesting& nesting = grammar_.nesting();
  // A whole value at the top: done, or a number that only the end ends.
  if (grammar_.state() == JsonGrammar::kDone || (grammar_.state() == JsonGrammar::kAfter && nesting.depth() == 0))
    return true;
  if (nesting.depth() == 0) return fail_offset(base_, "end of file while parsing a value");
  return fail_offset(
      base_, nesting.top_object() ? "end of file while parsing an object" : "end of file while parsing an array");
}

}  // namespace fw::jsonlarge
