#include "notes/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstring>

namespace fw::notes::text {

namespace {

// Length of the valid sequence that starts with `b0`, and the range of its
// second byte; 0 for a byte that starts none.
struct Lead {
  int length;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return {3, 0x80, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4, 0x80, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Bytes of the well-formed sequence at `i`, or the negated length of the
// maximal invalid subpart there (at least 1).
long sequence_at(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  Lead lead = lead_of(b0);
  if (lead.length == 0) return -1;
  if (i + 1 >= s.size()) return -1;
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lead.lo || b1 > lead.hi) return -1;
  for (int k = 2; k < lead.length; ++k) {
    if (i + k >= s.size()) return -k;
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return -k;
  }
  return lead.length;
}

}  // namespace

char32_t next_char(std::string_view s, size_t& pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> n);
  for (int k = 1; k < n && pos + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += n;
  return c;
}

bool is_ascii(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  const char* p = bytes.data();
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  const char* p = bytes.data();
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    out.append(bytes.data() + start, i - start);
    if (i >= bytes.size()) break;
    long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.data() + i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    } else {
      append_utf8(out, kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    if (!is_space(next_char(s, pos))) return s.substr(at);
  }
  return s.substr(s.size());
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  // Scan forward and remember where the last non-space character ended, so
  // no backward decoding is needed.
  size_t pos = 0, end = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (!is_space(c)) end = pos;
  }
  return s.substr(0, end);
}

namespace {
// Without a branch, so that the compiler can work on many bytes at once.
inline char ascii_lower(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}
}  // namespace

void ascii_lower_in_place(std::string& s) {
  for (char& ch : s) ch = ascii_lower(ch);
}

void lower_into(std::string_view s, std::string& out) {
  out.clear();
  if (is_ascii(s)) {
    out.resize(s.size());
    const char* in = s.data();
    char* o = out.data();
    for (size_t i = 0, n = s.size(); i < n; ++i) o[i] = ascii_lower(in[i]);
    return;
  }
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
  if (U_FAILURE(status)) {
    out.assign(s);
    ascii_lower_in_place(out);
  }
}

std::string lower(std::string_view s) {
  std::string out;
  lower_into(s, out);
  return out;
}

std::string_view take_chars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t k = 0; k < n && pos < s.size(); ++k) next_char(s, pos);
  return s.substr(0, pos);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char b : s)
    if ((b & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace fw::notes::text
