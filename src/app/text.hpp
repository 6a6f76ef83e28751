#pragma once
// Text encoding helpers that several readers share, so that every decoder
// writes code points the same way.
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw {

// The value of one hexadecimal digit of either case, or -1 for any other
// byte.
int hex_digit_value(char c);

// Percent-decodes bytes ("%41" → "A"); an invalid or cut escape stays as it
// is. The result is raw bytes: a caller that needs text makes it valid UTF-8.
std::string percent_decode(std::string_view text);

// The text in double quotes as a debug rendering shows it: quotes and
// backslashes escaped, \n \r \t \0 named, other control bytes as \u{hex}.
// Used where a sentence quotes a value the user or a peer gave.
std::string debug_quote(std::string_view text);

// Hands `put` the inside of a JSON string literal for `text`, in pieces:
// quotes, backslashes and control bytes escaped the way the JSON writer does
// (\b \f \n \r \t, else \u00XX), every other byte as it is.
template <class Put>
void put_json_string_body(std::string_view text, Put&& put) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    if (i > plain) put(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        put(std::string_view("\\\""));
        break;
      case '\\':
        put(std::string_view("\\\\"));
        break;
      case '\b':
        put(std::string_view("\\b"));
        break;
      case '\f':
        put(std::string_view("\\f"));
        break;
      case '\n':
        put(std::string_view("\\n"));
        break;
      case '\r':
        put(std::string_view("\\r"));
        break;
      case '\t':
        put(std::string_view("\\t"));
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(std::string_view(escaped, 6));
      }
    }
  }
  if (text.size() > plain) put(text.substr(plain));
}

// Appends `text` as a JSON string literal: quotes, backslashes and control
// bytes escaped the way the JSON writer does, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace fw
