/*
 * Rewrites bytes in other spellings: percent escapes become raw bytes, and text becomes a quoted
 * form for a sentence or for JSON. The functions share no state, and bytes from 0x80 up pass
 * through unchanged.
 */
#include "app/text.hpp"

#include <cstdint>
#include <cstring>

namespace fw {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two bytes must follow the percent sign, so a cut "%4" is copied as it is; "%41" gives 4 * 16
    // + 1 = 65, "A".
    int high = i + 2 < text.size() && text[i] == '%' ? hex_digit_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // Skipping both digits keeps decoded output from being decoded again: "%2541" becomes "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  put_json_string_body(text, [&](std::string_view piece) { out.append(piece); });
  out.push_back('"');
}

}  // namespace fw
