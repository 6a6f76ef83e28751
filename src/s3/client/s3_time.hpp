#pragma once
// Instants as S3 exchanges them: RFC 3339 texts in XML answers, the compact
// "20240501T120000Z" form of request signing, and the date text that every
// S3 answer record of the program writes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/civil_date.hpp"

namespace fw::s3::client {

// An instant with nanosecond precision, counted from 1970-01-01T00:00:00Z.
struct S3Time {
  int64_t seconds = 0;
  uint32_t nanos = 0;  // 0 … 999,999,999

  static S3Time from(std::chrono::system_clock::time_point t);
  friend bool operator==(const S3Time&, const S3Time&) = default;
};

// Reads "2024-05-01T12:00:00.120Z" (any fraction length, "Z" or a numeric
// offset, "T" or "t"). None when the text is not such a time.
std::optional<S3Time> parse_rfc3339(std::string_view text);

// The date text of the program's answers: UTC "YYYY-MM-DDTHH:MM:SSZ" with
// ".micros" (trailing zeros removed) before the "Z" when the time has a
// fraction of at least one microsecond; nanoseconds below that are dropped.
// Outside the years 1 to 9999: the seconds since 1970 in decimal, with
// ".nanos" (nine digits, trailing zeros removed) when they are not zero.
std::string format_date_text(const S3Time& t);

// "20240501T120000Z", the signing time of a request.
std::string amz_date(int64_t unix_seconds);

}  // namespace fw::s3::client
