/*
 * Walks the bytes a second time to find the fault only once the quick check has failed, and pads
 * by characters rather than bytes.
 */
#include "vault/text.hpp"

namespace fw::vault {

std::optional<std::string> utf8_fault(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::nullopt;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = decode_utf8(bytes, i).length;
    if (n == 0) return "invalid UTF-8 sequence at byte " + std::to_string(i);
    i += n;
  }
  return std::nullopt;
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  for (size_t n = utf8_char_count(text); n < width; ++n) out += ' ';
  return out;
}

}  // namespace fw::vault
