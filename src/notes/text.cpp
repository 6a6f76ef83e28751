/*
 * Decodes UTF-8 one character at a time, classifies code points and lower-cases text. ASCII is
 * settled with plain byte comparisons, and ICU supplies the properties and case mapping for
 * everything else. lower is a wrapper over lower_into, which asks is_ascii first to choose between
 * the two paths.
 */
#include "notes/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstring>

#include "base/ascii.hpp"

namespace fw::notes::text {

char32_t next_char(std::string_view s, size_t& pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The lead byte gives the length, and the mask drops its length bits. For E2 82 AC, n is 3 and
  // the mask 0x0F, so c goes 0x2, 0x82, 0x20AC.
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
    // memcpy allows a load from an unaligned address. The mask tests the top bit of all eight
    // bytes at once, so byte order does not matter.
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

std::string lossy(std::string_view bytes) { return utf8_lossy(bytes); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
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
    // When ICU fails, the output is replaced by the input with ASCII lower-casing, so the caller
    // still gets text.
    out.assign(s);
    ascii_lower_in_place(out);
  }
}

std::string lower(std::string_view s) {
  std::string out;
  lower_into(s, out);
  return out;
}

}  // namespace fw::notes::text
