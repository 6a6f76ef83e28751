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

// The text in double quotes as a debug rendering shows it: quotes and
// backslashes escaped, \n \r \t \0 named, other control bytes as \u{hex}.
// Used where a sentence quotes a value the user or a peer gave.
std::string debug_quote(std::string_view text);

// Appends `text` as a JSON string literal: quotes, backslashes and control
// bytes escaped the way the JSON writer does, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace fw
