/*
 * Reads UTF-8 one sequence at a time and builds character counting and white-space trimming on
 * that. The trimmer uses the decoder directly because it must tell a malformed byte from a real
 * character, while char_at hides that difference behind U+FFFD and length 1, so that a forward
 * scan moves on at each step. Returned views point into the caller's text.
 */
#include "mcp/unicode.hpp"

#include <cstdint>

namespace fw::mcp {

namespace {

// The code point and length of the UTF-8 sequence at `pos`; length 0 when the
// bytes there are not a valid sequence.
struct Decoded {
  char32_t c = 0;
  size_t length = 0;
};

Decoded decode_at(std::string_view s, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || pos + n > s.size()) return {};
  // The shift leaves just the lead byte's payload bits: for E3 80 80, n is 3, the mask is 0x0F and
  // c starts at 3, then two shifts by six give U+3000.
  char32_t c = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {};
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  return {c, n};
}

}  // namespace

size_t char_at(std::string_view text, size_t pos, char32_t& c) {
  Decoded d = decode_at(text, pos);
  if (d.length == 0) {
    c = 0xFFFD;
    return 1;
  }
  c = d.c;
  return d.length;
}

std::string_view first_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  char32_t c;
  while (count > 0 && pos < text.size()) {
    pos += char_at(text, pos, c);
    --count;
  }
  return text.substr(0, pos);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_white_space(d.c)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    Decoded d = decode_at(text, start);
    // The sequence must fill the whole span stepped over. With the bytes 20 80 at the end, the
    // step back lands on the space, but it decodes to length 1, not 2, so trimming stops and the
    // stray byte stays.
    if (d.length != end - start || !is_white_space(d.c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace fw::mcp
