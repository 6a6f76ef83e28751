#pragma once
// UTF-8 checks, decoding (strict, or lossy with U+FFFD), encoding (of code
// points and of UTF-16), Unicode white space and cutting text at whole
// characters. Pure and thread-safe.
#include <string>
#include <string_view>

namespace fw {

// Whether the bytes are valid UTF-8 (runs of ASCII are checked 32 bytes at
// a time).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid sequence (also one cut off at the end)
// replaced by one U+FFFD; valid input is copied unchanged.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// One character read from UTF-8.
struct Utf8Char {
  char32_t code_point = 0;
  // 1 to 4 bytes; 0 when the bytes there are not valid UTF-8 (a stray or
  // missing continuation byte, an overlong form, a surrogate, a value past
  // U+10FFFF, or a sequence cut off by the end).
  size_t length = 0;
};
// The character that starts at byte `at` (inside `bytes`).
Utf8Char decode_utf8(std::string_view bytes, size_t at);

// Appends the UTF-8 encoding of one code point (1 to 4 bytes). The caller
// passes a scalar value; no check for surrogates or values past U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// The halves of a UTF-16 surrogate pair, and the code point of a pair.
constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t join_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends UTF-16 text, two bytes a code unit in the given byte order, as
// UTF-8: surrogate pairs joined, a lone surrogate or an odd last byte as
// U+FFFD. Answers false when it had to replace something.
bool append_utf16(std::string& out, std::string_view bytes, bool big_endian);

// For text that arrives in pieces: appends `bytes` to `held` and answers the
// longest prefix that is whole UTF-8, keeping an unfinished character at the
// end in `held` for the next piece. Once an invalid sequence arrives,
// everything held goes out with U+FFFD in its place.
std::string take_whole_utf8(std::string& held, std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The text without Unicode white space at its start, its end, or both. Bytes
// that are not valid UTF-8 are never white space.
std::string_view trim_unicode_white_space(std::string_view text);
std::string_view trim_unicode_white_space_start(std::string_view text);
std::string_view trim_unicode_white_space_end(std::string_view text);

// The number of characters of valid UTF-8 (the bytes that do not continue
// a character).
size_t utf8_char_count(std::string_view text);

// The first `count` characters of the text; a byte that is not valid UTF-8
// counts as one character.
std::string_view first_utf8_chars(std::string_view text, size_t count);

}  // namespace fw
