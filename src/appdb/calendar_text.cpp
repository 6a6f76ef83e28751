/*
 * Lower-cases and escapes UTF-8 text, and converts between date or time text and numbers. Both
 * text functions walk their input through next_code_point, which moves forward by at least one
 * byte even on a bad one, so their loops end on any input. They build a new string and treat bad
 * bytes differently: to_lower keeps them, escape replaces them. The date and time parsers check
 * length and separators before reading digits at fixed positions.
 */
#include "appdb/calendar_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "base/civil_date.hpp"
#include "base/utf8.hpp"

namespace fw::appdb::caltext {

namespace {

// Lies above 0x10FFFF, the last Unicode code point, so it can't collide with a decoded character;
// to_lower also starts from it to mean "no previous character".
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `i` and advances past it; an invalid byte gives
// kInvalid and advances by one.
char32_t next_code_point(std::string_view s, size_t& i) {
  const Utf8Char c = decode_utf8(s, i);
  if (c.length == 0) {
    ++i;
    return kInvalid;
  }
  i += c.length;
  return c.code_point;
}

// Created once on first use and kept for the life of the process, independent of the global
// locale. newlocale gives null when the locale is missing; is_letter and simple_lower then work
// for ASCII only.
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_letter(char32_t c) {
  if (c == kInvalid) return false;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range test covers both cases; '@'
  // (0x40) becomes 0x60 and stays outside.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  locale_t loc = unicode_locale();
  return loc && iswalpha_l(static_cast<wint_t>(c), loc);
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = unicode_locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

// `m` must be 1 to 12, since it indexes the table. By the century rule 1900 has 28 days in
// February and 2000 has 29.
int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Does no bounds check: the caller must know that `from + count` lies within `s`.
bool digits(std::string_view s, size_t from, size_t count, int& value) {
  value = 0;
  for (size_t k = from; k < from + count; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    value = value * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t previous = kInvalid;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_code_point(text, i);
    if (c == kInvalid) {
      out += text[start];
    } else if (c == 0x130) {
      // Capital I with dot above lowers to i followed by a combining dot.
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // Capital sigma ends a word as the final form.
      size_t probe = i;
      // Looks ahead with a copy of the position, so the next letter is still processed by the
      // loop. Sigma after a letter at the end of the text becomes 0x3C2; a sigma standing alone
      // becomes 0x3C3.
      bool next_is_letter = i < text.size() && is_letter(next_code_point(text, probe));
      append_utf8(out, is_letter(previous) && !next_is_letter ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lower(c));
    }
    previous = c;
  }
  return out;
}

std::string escape(std::string_view text, bool quote_marks) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_code_point(text, i);
    if (c == kInvalid) {
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '"':
      case '\\':
        if (quote_marks) out += '\\';
        out += static_cast<char>(c);
        continue;
      default:
        break;
    }
    bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (control) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<int64_t> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return std::nullopt;
  // The month is tested before days_in_month uses it as an index. 2023-02-29 is refused here
  // because 29 exceeds 28.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::string format_date(int64_t days) {
  const CivilDate c = civil_from_days(days);
  char buf[64];
  // The width is a minimum: year 10000 gives eleven characters, which parse_date would refuse.
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

bool is_time_hhmm(std::string_view s) {
  if (s.size() != 5 || s[2] != ':') return false;
  int h = 0, m = 0;
  return digits(s, 0, 2, h) && digits(s, 3, 2, m) && h <= 23 && m <= 59;
}

}  // namespace fw::appdb::caltext
