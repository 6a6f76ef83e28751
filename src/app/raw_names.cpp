#include "app/raw_names.hpp"

#include "base/utf8.hpp"

namespace fw {

namespace {

// The private-use characters that stand for single bytes: U+F780 … U+F7FF,
// whose UTF-8 form is EF 9E 80 … EF 9F BF.
bool is_byte_character(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         (static_cast<unsigned char>(s[i + 1]) == 0x9E || static_cast<unsigned char>(s[i + 1]) == 0x9F) &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

void append_byte_character(std::string& out, unsigned char byte) { append_utf8(out, 0xF700u + byte); }

}  // namespace

std::string raw_name_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = decode_utf8(bytes, i).length;
    if (n == 0 || is_byte_character(bytes, i)) {
      // A stray byte, or a character that would read as one: byte by byte.
      const size_t take = n == 0 ? 1 : n;
      for (size_t k = 0; k < take; ++k) append_byte_character(out, static_cast<unsigned char>(bytes[i + k]));
      i += take;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string raw_name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (is_byte_character(text, i)) {
      out.push_back(static_cast<char>(decode_utf8(text, i).code_point - 0xF700u));
      i += 3;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace fw
