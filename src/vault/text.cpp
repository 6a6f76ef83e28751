#include "vault/text.hpp"

#include <cstdint>

namespace fw::vault {

namespace {

// Length of the valid sequence at `i`, or 0 when it is not valid.
size_t sequence_at(std::string_view s, size_t i, uint32_t* code = nullptr) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    if (code) *code = c;
    return 1;
  }
  size_t n;
  uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (code) *code = cp;
  return n;
}

bool is_unicode_space(uint32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::nullopt;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = sequence_at(bytes, i);
    if (n == 0) return "invalid UTF-8 sequence at byte " + std::to_string(i);
    i += n;
  }
  return std::nullopt;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view utf8_prefix(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  for (size_t n = utf8_length(text); n < width; ++n) out += ' ';
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // From the front.
  size_t start = 0;
  while (start < text.size()) {
    uint32_t cp = 0;
    size_t n = sequence_at(text, start, &cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    start += n;
  }
  // From the back: step to the start of each last sequence.
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    uint32_t cp = 0;
    size_t n = sequence_at(text, begin, &cp);
    if (n == 0 || begin + n != end || !is_unicode_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace fw::vault
