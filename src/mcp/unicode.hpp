#pragma once
// Small Unicode helpers for texts that agents send: white space by the
// Unicode White_Space property, read from UTF-8.
#include <string_view>

namespace fw::mcp {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space at either end. Bytes that are not UTF-8 are
// never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace fw::mcp
