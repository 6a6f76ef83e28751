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

// Appends `text` as a JSON string literal: quotes, backslashes and control
// bytes escaped the way the JSON writer does, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace fw
