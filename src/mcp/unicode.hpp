#pragma once
// Small Unicode helpers for texts that agents send: white space by the
// Unicode White_Space property, read from UTF-8.
#include <cstddef>
#include <string_view>

namespace fw::mcp {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The length in bytes of the character at `pos`: its UTF-8 sequence, or 1
// for a byte that does not begin one. Sets `c` to the code point (U+FFFD for a
// byte that is not UTF-8).
size_t char_at(std::string_view text, size_t pos, char32_t& c);

// The first `count` characters (Unicode scalar values) of the text; a byte
// that is not UTF-8 counts as one character.
std::string_view first_chars(std::string_view text, size_t count);

// The text without white space at either end. Bytes that are not UTF-8 are
// never white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace fw::mcp
