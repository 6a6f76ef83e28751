#pragma once
// Text helpers of My Calendar: Unicode lower-casing, the escaped
// forms of texts shown to people and agents, and the date and time forms the
// page writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::appdb::caltext {

// Full lower-casing of UTF-8 text (invalid bytes pass through unchanged).
std::string to_lower(std::string_view text);

// Control characters and line breaks written as \n, \r, \t or \u{…}; with
// `quote_marks` also '"' and '\' escaped by a backslash.
std::string escape(std::string_view text, bool quote_marks);

// Days since 1970-01-01 of a YYYY-MM-DD date that exists, else none.
std::optional<int64_t> parse_date(std::string_view text);
std::string format_date(int64_t days);
// 9999-12-31, the last date YYYY-MM-DD can write, in days since 1970-01-01.
inline constexpr int64_t kLastDate = 2932896;
// Whether the text is HH:MM on the 24-hour clock.
bool is_time_hhmm(std::string_view text);

}  // namespace fw::appdb::caltext
