/*
 * Converts instants between the system clock, RFC 3339 text, the compact signing form and the
 * program's date text. Both directions split an instant into whole days since 1970 and the seconds
 * left in the day, and leave the calendar arithmetic to the helpers of civil_date.hpp. Parsing
 * eats a string_view from the front, so its steps must run in the order of the text. The functions
 * share no state.
 */
#include "s3/client/s3_time.hpp"

#include <cstdio>

namespace fw::s3::client {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero. For -1 second and 86400
// this gives day -1, so the rest of the day is 86399 and not -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Takes exactly `n` digits, with no sign or blank; `s` and `out` change only on success.
bool read_digits(std::string_view& s, size_t n, int64_t& out) {
  if (s.size() < n) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

bool expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::string trim_zeros(std::string digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

}  // namespace

// The nanoseconds stay in range before 1970 too: one nanosecond before the epoch becomes seconds
// -1 and nanos 999,999,999.
S3Time S3Time::from(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = floor_div(ns, 1'000'000'000);
  return S3Time{secs, static_cast<uint32_t>(ns - secs * 1'000'000'000)};
}

std::optional<S3Time> parse_rfc3339(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  if (!read_digits(s, 4, year) || !expect(s, '-') || !read_digits(s, 2, month) || !expect(s, '-') ||
      !read_digits(s, 2, day))
    return std::nullopt;
  if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
  s.remove_prefix(1);
  if (!read_digits(s, 2, hour) || !expect(s, ':') || !read_digits(s, 2, minute) || !expect(s, ':') ||
      !read_digits(s, 2, second))
    return std::nullopt;
  uint32_t nanos = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    size_t n = 0;
    // The weight of the next digit in nanoseconds: ".12" adds 100,000,000 and 20,000,000. After
    // nine digits it is 0, so further digits are consumed but add nothing; the fraction is cut,
    // not rounded.
    uint32_t scale = 100'000'000;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      nanos += static_cast<uint32_t>(s[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  int64_t offset = 0;
  if (s == "Z" || s == "z") {
    s.remove_prefix(1);
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int64_t oh, om;
    if (!read_digits(s, 2, oh) || !expect(s, ':') || !read_digits(s, 2, om) || oh > 23 || om > 59) return std::nullopt;
    // Local time minus the offset is UTC: 14:00+02:00 has the offset 7200 and reads as 12:00Z.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. The table allows 29 days in February, which the
  // leap year test below narrows.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  if (second == 60) second = 59;  // a leap second reads as the second before it
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return S3Time{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

std::string format_date_text(const S3Time& t) {
  int64_t days = floor_div(t.seconds, 86400);
  int64_t rem = t.seconds - days * 86400;
  CivilDate c = civil_from_days(days);
  char buf[128];
  if (c.year < 1 || c.year > 9999) {
    std::string out = std::to_string(t.seconds);
    if (t.nanos != 0) {
      std::snprintf(buf, sizeof buf, "%09u", t.nanos);
      out += "." + trim_zeros(buf);
    }
    return out;
  }
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month,
                c.day, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  std::string out = buf;
  uint32_t micros = t.nanos / 1000;
  // Tests the microseconds, not the nanoseconds: 999 ns would otherwise leave a bare "." before
  // the "Z". With 120,000,000 ns the digits "120000" are trimmed to ".12".
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, "%06u", micros);
    out += "." + trim_zeros(buf);
  }
  out += 'Z';
  return out;
}

// The signer takes the first eight characters as its date, so the layout must keep the day at the
// front.
std::string amz_date(int64_t unix_seconds) {
  int64_t days = floor_div(unix_seconds, 86400);
  int64_t rem = unix_seconds - days * 86400;
  CivilDate c = civil_from_days(days);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(c.year), c.month, c.day,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

}  // namespace fw::s3::client
