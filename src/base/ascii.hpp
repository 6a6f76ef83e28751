#pragma once
// ASCII letter case, digits and trimming by bytes, independent of the C
// locale: only A–Z and a–z change case, only 0–9 are digits, every other byte
// (UTF-8 included) stays as it is. Pure and thread-safe.
#include <string>
#include <string_view>

namespace fw {

// Without a branch, so that the compiler can work on many bytes at once.
inline char ascii_lower(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

inline void ascii_lower_in_place(std::string& s) {
  for (char& ch : s) ch = ascii_lower(ch);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  ascii_lower_in_place(out);
  return out;
}

inline bool ascii_letter(char ch) { return static_cast<unsigned char>((ch | 0x20) - 'a') < 26; }

inline bool ascii_digit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

inline char ascii_upper(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = ascii_upper(ch);
  return out;
}

// The text without any of `bytes` at its start, its end, or both.
inline std::string_view trim_start_any(std::string_view text, std::string_view bytes) {
  const size_t first = text.find_first_not_of(bytes);
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

inline std::string_view trim_end_any(std::string_view text, std::string_view bytes) {
  const size_t last = text.find_last_not_of(bytes);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

inline std::string_view trim_any(std::string_view text, std::string_view bytes) {
  return trim_end_any(trim_start_any(text, bytes), bytes);
}

// Space and tab: the optional white space around HTTP header and cookie
// values.
inline constexpr std::string_view kSpaceTab = " \t";
// The C locale's white space: space, tab, line feed, vertical tab, form feed
// and carriage return. (Unicode white space: trim_unicode_white_space.)
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

inline std::string_view trim_space_tab(std::string_view text) { return trim_any(text, kSpaceTab); }
inline std::string_view trim_ascii_white_space(std::string_view text) { return trim_any(text, kAsciiWhiteSpace); }

// Equal when the letters are compared without their case.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace fw
