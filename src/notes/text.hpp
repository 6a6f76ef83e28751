#pragma once
// Text rules of the notes library: UTF-8 decoding with replacement, Unicode
// white space and case, counting and cutting by characters (Unicode scalar
// values). Stateless; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw::notes::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
// Only for text already known to be valid.
char32_t next_char(std::string_view s, size_t& pos);

// The bytes as text: every maximal invalid sequence (also one cut off at
// the end) becomes one U+FFFD.
std::string lossy(std::string_view bytes);
using fw::is_valid_utf8;
bool is_ascii(std::string_view bytes);
using fw::append_utf8;

// Unicode White_Space.
inline bool is_space(char32_t c) { return is_unicode_white_space(c); }
// Unicode Alphabetic, and the general categories Nd, Nl and No.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

// Unicode lower case with the full mapping (one character may become
// several); ASCII text takes a fast path. `s` must be valid UTF-8.
std::string lower(std::string_view s);
void lower_into(std::string_view s, std::string& out);

// The first `n` characters of valid UTF-8 text.
inline std::string_view take_chars(std::string_view s, size_t n) { return first_utf8_chars(s, n); }
inline size_t char_count(std::string_view s) { return utf8_char_count(s); }

}  // namespace fw::notes::text
