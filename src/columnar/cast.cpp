/*
 * Converts arrays from one column type to another, row by row, and holds the text parsers this
 * needs. The cast function unpacks dictionaries, settles the simple cases, asks can_cast and then
 * runs one loop chosen by the source and target types. Text rows go through cast_text_value,
 * numbers through read_number and cast_number_value, and dates and timestamps through
 * temporal_convert. The loops append to the builder in a shared Caster, whose bad method decides
 * whether a failed row ends the cast or becomes null. Each row must add exactly one entry, or
 * later rows would shift.
 */
#include "columnar/cast.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "columnar/compute.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"
#include "columnar/timezone.hpp"

namespace fw::columnar {

namespace {

using i128 = __int128;

// Reads exactly n digits from pos, so "7:" fails for n = 2. Too short a text is refused before any
// access, and v is written only on success. Callers pass small counts, which keeps r from
// overflowing.
bool digits(std::string_view s, size_t pos, size_t n, int64_t* v) {
  if (pos + n > s.size()) return false;
  int64_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  *v = r;
  return true;
}

// The month must already be known to lie in 1 to 12, as it indexes the table. By the leap rule
// February has 29 days in 2000 and 2024 but 28 in 1900.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : d[m - 1];
}

// Parses YYYY-MM-DD at the start of s; answers the characters used.
size_t parse_date_prefix(std::string_view s, int64_t* days) {
  // A result of 0 means no date was found. Month and day may have one digit, so "2024-2-9 x" gives
  // 8 and leaves the rest to the caller.
  size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
  size_t ystart = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  size_t ylen = p - ystart;
  // Six digits at most keep the later arithmetic in range: year 999999 is about 365 million days,
  // which fits in 32 bits and, as milliseconds, in 64.
  if (ylen < 4 || ylen > 6) return 0;
  int64_t y, m, d;
  if (!digits(s, ystart, ylen, &y)) return 0;
  if (neg) y = -y;
  if (p >= s.size() || s[p] != '-') return 0;
  ++p;
  size_t mstart = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p - mstart < 1 || p - mstart > 2 || !digits(s, mstart, p - mstart, &m)) return 0;
  if (p >= s.size() || s[p] != '-') return 0;
  ++p;
  size_t dstart = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  if (p - dstart < 1 || p - dstart > 2 || !digits(s, dstart, p - dstart, &d)) return 0;
  // The month is tested before the day, since days_in_month would otherwise index outside its
  // table.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<unsigned>(m))) return 0;
  *days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return p;
}

// Parses HH:MM[:SS[.f]] at the start of s; answers the characters used.
size_t parse_time_prefix(std::string_view s, int64_t* nanos) {
  int64_t h, m, sec = 0, frac = 0;
  // Hours and minutes need two digits each, so "9:30" fails. The size test precedes the access to
  // s[2].
  if (!digits(s, 0, 2, &h) || s.size() < 5 || s[2] != ':' || !digits(s, 3, 2, &m)) return 0;
  size_t p = 5;
  if (p < s.size() && s[p] == ':') {
    if (!digits(s, p + 1, 2, &sec)) return 0;
    p += 3;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
      ++p;
      size_t start = p;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        // Digits after the ninth are consumed but dropped, so the text still counts as fully used.
        if (p - start < 9) frac = frac * 10 + (s[p] - '0');
        ++p;
      }
      if (p == start) return 0;
      // Scales the fraction to nanoseconds: for ".5", frac is 5 and eight multiplications make it
      // 500000000.
      for (size_t k = std::min<size_t>(p - start, 9); k < 9; ++k) frac *= 10;
    }
  }
  // A second of 60 passes, for leap seconds, and is simply added: in a timestamp, 23:59:60 is
  // midnight of the next day.
  if (h > 23 || m > 59 || sec > 60) return 0;
  *nanos = ((h * 60 + m) * 60 + sec) * 1000000000 + frac;
  return p;
}

}  // namespace

bool parse_bool_text(std::string_view s, bool* out) {
  const std::string l = ascii_lower(trim_space_tab(s));
  if (l == "true" || l == "t" || l == "yes" || l == "y" || l == "on" || l == "1") return *out = true, true;
  if (l == "false" || l == "f" || l == "no" || l == "n" || l == "off" || l == "0") return *out = false, true;
  return false;
}

bool parse_date_text(std::string_view s, int64_t* days) {
  s = trim_space_tab(s);
  // The whole trimmed text has to be used up. The test for empty is needed because a failed parse
  // answers 0, which would equal the size of an empty text.
  return !s.empty() && parse_date_prefix(s, days) == s.size();
}

bool parse_time_text(std::string_view s, int64_t* nanos) {
  s = trim_space_tab(s);
  return !s.empty() && parse_time_prefix(s, nanos) == s.size();
}

// Splits a point in time into whole seconds since 1970 and nanoseconds. A written offset is
// already applied to the result, and has_offset tells the caller so; without one the numbers are
// the wall-clock reading. A date alone means midnight.
bool parse_timestamp_text(std::string_view s, int64_t* seconds, int64_t* nanos, bool* has_offset) {
  s = trim_space_tab(s);
  int64_t days;
  size_t p = parse_date_prefix(s, &days);
  if (p == 0) return false;
  int64_t tod = 0;
  *has_offset = false;
  if (p < s.size() && (s[p] == 'T' || s[p] == 't' || s[p] == ' ')) {
    size_t used = parse_time_prefix(s.substr(p + 1), &tod);
    if (used == 0) return false;
    p += 1 + used;
    std::string_view rest = trim_space_tab(s.substr(p));
    if (!rest.empty()) {
      int32_t off;
      if (rest == "UTC" || rest == "utc")
        off = 0;
      else if (!parse_utc_offset(rest, &off))
        return false;
      *has_offset = true;
      // Local time minus its offset is UTC. For 00:30 at +01:00, tod becomes -1800 seconds, which
      // falls on the day before.
      tod -= static_cast<int64_t>(off) * 1000000000;
    }
  } else if (p != s.size()) {
    return false;
  }
  // Rounds down, not toward zero, so that nanos ends up between 0 and 999999999. A tod of
  // -250000000 gives -1 second and 750000000 nanoseconds.
  int64_t total_secs = days * 86400 + (tod >= 0 ? tod / 1000000000 : -((-tod + 999999999) / 1000000000));
  *seconds = total_secs;
  *nanos = tod - (total_secs - days * 86400) * 1000000000;
  return true;
}

namespace {

std::string cannot(std::string_view text, const DataType& to) {
  return "Cannot cast string '" + std::string(text) + "' to value of " + to.to_string() + " type";
}

// Covers the range from the lowest int64 to the highest uint64; the 128-bit result holds both, and
// int_fits narrows it later. The pointer comparison refuses trailing characters, as in "12x".
bool parse_int(std::string_view s, i128* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return *out = v, true;
  // A second try for values above the int64 maximum, such as 18446744073709551615.
  uint64_t u;
  r = std::from_chars(s.data(), s.data() + s.size(), u);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return *out = u, true;
  return false;
}

bool parse_double(std::string_view s, double* out) {
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const std::string l = ascii_lower(s);
  if (l == "inf" || l == "infinity") return *out = INFINITY, true;
  if (l == "-inf" || l == "-infinity") return *out = -INFINITY, true;
  if (l == "nan" || l == "-nan") return *out = NAN, true;
  // Text beyond the range of a double, such as "1e400", is reported as an error here, so infinity
  // arises only from the words above.
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Compares in 128 bits, so neither a negative value nor a large unsigned one wraps on the way.
// Types other than integers answer false.
bool int_fits(const DataType& t, i128 v) {
  switch (t.id) {
    case TypeId::Int8:
      return v >= INT8_MIN && v <= INT8_MAX;
    case TypeId::Int16:
      return v >= INT16_MIN && v <= INT16_MAX;
    case TypeId::Int32:
      return v >= INT32_MIN && v <= INT32_MAX;
    case TypeId::Int64:
      return v >= INT64_MIN && v <= INT64_MAX;
    case TypeId::UInt8:
      return v >= 0 && v <= UINT8_MAX;
    case TypeId::UInt16:
      return v >= 0 && v <= UINT16_MAX;
    case TypeId::UInt32:
      return v >= 0 && v <= UINT32_MAX;
    case TypeId::UInt64:
      return v >= 0 && v <= static_cast<i128>(UINT64_MAX);
    default:
      return false;
  }
}

// The narrowing casts do not check anything: int_fits must have accepted v for the same type.
// Int64 takes the default branch.
void append_int(ArrayBuilder& b, const DataType& t, i128 v) {
  switch (t.id) {
    case TypeId::Int8:
      b.append_value(static_cast<int8_t>(v));
      break;
    case TypeId::Int16:
      b.append_value(static_cast<int16_t>(v));
      break;
    case TypeId::Int32:
      b.append_value(static_cast<int32_t>(v));
      break;
    case TypeId::UInt8:
      b.append_value(static_cast<uint8_t>(v));
      break;
    case TypeId::UInt16:
      b.append_value(static_cast<uint16_t>(v));
      break;
    case TypeId::UInt32:
      b.append_value(static_cast<uint32_t>(v));
      break;
    case TypeId::UInt64:
      b.append_value(static_cast<uint64_t>(v));
      break;
    default:
      b.append_value(static_cast<int64_t>(v));
      break;
  }
}

// Numeric view of one value: integer (with the value), or floating.
struct Number {
  bool is_float = false;
  i128 i = 0;
  double f = 0;
};

// Dates, times, timestamps and durations come back as their stored count, in their own unit. Types
// with no single number, such as text or lists, give nullopt.
std::optional<Number> read_number(const ArrayData& a, int64_t k) {
  Number n;
  switch (a.type->id) {
    case TypeId::Boolean:
      n.i = a.bool_value(k);
      return n;
    case TypeId::Int8:
      n.i = a.values<int8_t>()[k];
      return n;
    case TypeId::Int16:
      n.i = a.values<int16_t>()[k];
      return n;
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      n.i = a.values<int32_t>()[k];
      return n;
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
      n.i = a.values<int64_t>()[k];
      return n;
    case TypeId::UInt8:
      n.i = a.values<uint8_t>()[k];
      return n;
    case TypeId::UInt16:
      n.i = a.values<uint16_t>()[k];
      return n;
    case TypeId::UInt32:
      n.i = a.values<uint32_t>()[k];
      return n;
    case TypeId::UInt64:
      n.i = a.values<uint64_t>()[k];
      return n;
    case TypeId::Float16:
      n.is_float = true, n.f = half_to_float(a.values<uint16_t>()[k]);
      return n;
    case TypeId::Float32:
      n.is_float = true, n.f = a.values<float>()[k];
      return n;
    case TypeId::Float64:
      n.is_float = true, n.f = a.values<double>()[k];
      return n;
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      int w = bit_width(*a.type) / 8;
      n.is_float = true;
      // This reads the raw buffer, so the array's offset has to be added by hand.
      n.f = decimal_to_double(a.buffers[1]->data + (a.offset + k) * w, w, a.type->scale);
      return n;
    }
    default:
      return std::nullopt;
  }
}

bool is_numeric(TypeId id) { return is_integer(id) || is_floating(id) || is_decimal(id) || id == TypeId::Boolean; }

// Unit-converted temporal value: days for dates, nanoseconds-of-unit etc.
bool temporal_convert(const DataType& from, const DataType& to, int64_t v, int64_t* out) {
  // Rescales x between two units per second. Going finer multiplies in 128 bits and refuses what
  // does not fit; going coarser rounds down, so -1 millisecond becomes second -1 rather than 0.
  auto scale = [](int64_t x, int64_t from_per, int64_t to_per, int64_t* r) {
    if (to_per >= from_per) {
      i128 y = static_cast<i128>(x) * (to_per / from_per);
      if (y > INT64_MAX || y < INT64_MIN) return false;
      *r = static_cast<int64_t>(y);
    } else {
      int64_t d = from_per / to_per;
      int64_t q = x / d;
      if ((x % d != 0) && x < 0) --q;
      *r = q;
    }
    return true;
  };
  // Everything through (unit per second, value) of a point in time.
  int64_t from_per;
  switch (from.id) {
    case TypeId::Date32:
      // Days are longer than a second and have no units per second. The negative value only marks
      // them until they are turned into seconds below.
      from_per = -86400;
      break;  // days
    case TypeId::Date64:
      from_per = 1000;
      break;
    case TypeId::Timestamp:
      from_per = units_per_second(from.unit);
      break;
    default:
      return false;
  }
  int64_t secs_unit_value = v;
  if (from_per == -86400) {
    // days → seconds
    i128 s = static_cast<i128>(v) * 86400;
    if (s > INT64_MAX || s < INT64_MIN) return false;
    secs_unit_value = static_cast<int64_t>(s);
    from_per = 1;
  }
  switch (to.id) {
    case TypeId::Date32: {
      int64_t secs;
      if (!scale(secs_unit_value, from_per, 1, &secs)) return false;
      // Rounds down again, so second -1 falls on day -1, the last day of 1969, and not on day 0.
      int64_t days = secs / 86400;
      if (secs % 86400 != 0 && secs < 0) --days;
      *out = days;
      return days >= INT32_MIN && days <= INT32_MAX;
    }
    case TypeId::Date64:
      return scale(secs_unit_value, from_per, 1000, out);
    case TypeId::Timestamp:
      return scale(secs_unit_value, from_per, units_per_second(to.unit), out);
    default:
      return false;
  }
}

struct Caster {
  // The array and the type are held by reference and have to outlive the Caster.
  const ArrayData& a;
  const TypePtr& to;
  CastMode mode;
  ArrayBuilder b;
  std::string error;

  Caster(const ArrayData& a_, const TypePtr& to_, CastMode m) : a(a_), to(to_), mode(m), b(to_) {}

  // A value failed: strict answers false with the message.
  bool bad(std::string message) {
    if (mode == CastMode::Strict) {
      error = std::move(message);
      return false;
    }
    // The null takes the place of the failed row, and true means carry on. A caller must therefore
    // not append anything itself after bad.
    b.append_null();
    return true;
  }
};

// Converts one text and appends the result, or hands the failure to bad. It returns false only
// when the whole cast has to stop, so true can also mean that a null was appended.
bool cast_text_value(Caster& c, std::string_view s) {
  const DataType& t = *c.to;
  switch (t.id) {
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      c.b.append_string(s);
      return true;
    case TypeId::FixedSizeBinary:
      // The length must match exactly; the text is neither padded nor cut.
      if (static_cast<int32_t>(s.size()) != t.byte_width) return c.bad(cannot(s, t));
      c.b.append_string(s);
      return true;
    case TypeId::Boolean: {
      bool v;
      if (!parse_bool_text(s, &v)) return c.bad(cannot(s, t));
      c.b.append_bool(v);
      return true;
    }
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: {
      double v;
      if (!parse_double(trim_space_tab(s), &v)) return c.bad(cannot(s, t));
      // A finite number that would round to infinity is refused, not stored
      // as infinity; one that rounds to the largest value (the text that
      // value is shown as, "3.4028235e38", is a little above it) is that value.
      // The bounds lie half a step past the largest value of each type.
      if (std::isfinite(v) && ((t.id == TypeId::Float32 && std::fabs(v) >= 0x1.ffffffp+127) ||
                               (t.id == TypeId::Float16 && std::fabs(v) >= 65520.0)))
        return c.bad(cannot(s, t));
      if (t.id == TypeId::Float64)
        c.b.append_value(v);
      else if (t.id == TypeId::Float32)
        c.b.append_value(static_cast<float>(v));
      else
        c.b.append_value(float_to_half(static_cast<float>(v)));
      return true;
    }
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      uint8_t buf[32];
      int w = bit_width(t) / 8;
      if (!parse_decimal(s, t.precision, t.scale, buf, w)) return c.bad(cannot(s, t));
      c.b.append_bytes(buf, static_cast<size_t>(w));
      return true;
    }
    case TypeId::Date32:
    case TypeId::Date64: {
      int64_t days;
      if (!parse_date_text(s, &days)) {
        int64_t secs, nanos;
        bool off;
        if (!parse_timestamp_text(s, &secs, &nanos, &off)) return c.bad(cannot(s, t));
        // A full timestamp is accepted too and cut down to its day, rounding down. A written
        // offset counts: 2024-01-01T00:30+01:00 lies on 2023-12-31 in UTC, and that is the day
        // stored.
        days = secs / 86400 - (secs % 86400 < 0 ? 1 : 0);
      }
      if (t.id == TypeId::Date32) {
        if (days < INT32_MIN || days > INT32_MAX) return c.bad(cannot(s, t));
        c.b.append_value(static_cast<int32_t>(days));
      } else {
        c.b.append_value(static_cast<int64_t>(days * 86400000));
      }
      return true;
    }
    case TypeId::Time32:
    case TypeId::Time64: {
      int64_t nanos;
      if (!parse_time_text(s, &nanos)) return c.bad(cannot(s, t));
      // Cuts off what the unit cannot hold. For milliseconds the divisor is 1000000, so
      // 01:00:00.1239 becomes 3600123.
      int64_t v = nanos / (1000000000 / units_per_second(t.unit));
      if (t.id == TypeId::Time32)
        c.b.append_value(static_cast<int32_t>(v));
      else
        c.b.append_value(v);
      return true;
    }
    case TypeId::Timestamp: {
      int64_t secs, nanos;
      bool has_offset;
      if (!parse_timestamp_text(s, &secs, &nanos, &has_offset)) return c.bad(cannot(s, t));
      // Text without an offset is a local time in the column's zone and is moved to UTC. Text with
      // one is in UTC already and must not be moved twice.
      if (!has_offset && t.timezone) {
        auto zone = TimeZone::find(*t.timezone);
        if (zone) secs -= zone->offset_of_local(secs);
      }
      int64_t per = units_per_second(t.unit);
      // nanos is never negative, so it is added even before 1970: in milliseconds, -1 second and
      // 750000000 nanoseconds give -1000 + 750 = -250.
      i128 v = static_cast<i128>(secs) * per + nanos / (1000000000 / per);
      if (v > INT64_MAX || v < INT64_MIN) return c.bad(cannot(s, t));
      c.b.append_value(static_cast<int64_t>(v));
      return true;
    }
    case TypeId::Interval: {
      int32_t months = 0, days = 0;
      int64_t nanos = 0;
      if (!parse_interval_text(s, &months, &days, &nanos)) return c.bad(cannot(s, t));
      if (t.interval == IntervalUnit::MonthDayNano) {
        // The 16 bytes are months, days and nanoseconds, at positions 0, 4 and 8.
        uint8_t v[16];
        std::memcpy(v, &months, 4);
        std::memcpy(v + 4, &days, 4);
        std::memcpy(v + 8, &nanos, 8);
        c.b.append_bytes(v, 16);
      } else if (t.interval == IntervalUnit::DayTime) {
        // This unit has no place for months or for parts of a millisecond, so such a value is
        // refused rather than rounded. "1 day 1.5 secs" becomes the pair 1 and 1500.
        if (months != 0 || nanos % 1000000 != 0 || nanos / 1000000 > INT32_MAX || nanos / 1000000 < INT32_MIN)
          return c.bad(cannot(s, t));
        int32_t v[2] = {days, static_cast<int32_t>(nanos / 1000000)};
        c.b.append_bytes(v, 8);
      } else {
        if (days != 0 || nanos != 0) return c.bad(cannot(s, t));
        c.b.append_value(months);
      }
      return true;
    }
    case TypeId::Duration: {
      // The text is a bare count in the target's own unit: "90" for a duration in seconds means 90
      // seconds.
      i128 v;
      if (!parse_int(trim_space_tab(s), &v) || v > INT64_MAX || v < INT64_MIN) return c.bad(cannot(s, t));
      c.b.append_value(static_cast<int64_t>(v));
      return true;
    }
    default:
      if (is_integer(t.id)) {
        i128 v;
        if (!parse_int(trim_space_tab(s), &v) || !int_fits(t, v)) return c.bad(cannot(s, t));
        append_int(c.b, t, v);
        return true;
      }
      return c.bad("Unsupported cast from " + c.a.type->to_string() + " to " + t.to_string());
  }
}

bool cast_number_value(Caster& c, const Number& n) {
  const DataType& t = *c.to;
  // Used for each value the target cannot hold, NaN included.
  auto overflow = [&]() { return c.bad("Can't cast value to " + t.to_string() + ": out of range"); };
  if (t.id == TypeId::Boolean) {
    c.b.append_bool(n.is_float ? n.f != 0 : n.i != 0);
    return true;
  }
  if (is_integer(t.id)) {
    i128 v;
    if (n.is_float) {
      // A coarse bound that removes NaN, infinity and huge values before the conversion; the upper
      // limit is 2 to the power 64. int_fits then applies the exact range. Fractions are cut
      // toward zero, so -3.9 becomes -3 and 300.7 fails for Int8 as 300.
      if (!std::isfinite(n.f) || n.f >= 1.8446744073709552e19 || n.f <= -9.3e18) return overflow();
      v = static_cast<i128>(std::trunc(n.f));
    } else {
      v = n.i;
    }
    if (!int_fits(t, v)) return overflow();
    append_int(c.b, t, v);
    return true;
  }
  if (is_floating(t.id)) {
    double d = n.is_float ? n.f : static_cast<double>(n.i);
    if (t.id == TypeId::Float64)
      c.b.append_value(d);
    else if (t.id == TypeId::Float32)
      c.b.append_value(static_cast<float>(d));
    else
      c.b.append_value(float_to_half(static_cast<float>(d)));
    return true;
  }
  if (is_decimal(t.id)) {
    // Both kinds of number are written out as text, so that parse_decimal alone decides on
    // precision and scale.
    std::string text;
    if (n.is_float) {
      if (!std::isfinite(n.f)) return overflow();
      // Printed at its full length (a large double has hundreds of digits),
      // so that parse_decimal sees every one and refuses what does not fit.
      const int digits = std::max(0, std::min<int>(t.scale, 30));
      // The first call only measures. For 1234.5 with two digits the length is 7, so the string
      // gets 8 places for the closing zero byte, which pop_back then removes.
      const int length = std::snprintf(nullptr, 0, "%.*f", digits, n.f);
      if (length <= 0) return overflow();
      text.resize(static_cast<size_t>(length) + 1);
      std::snprintf(text.data(), text.size(), "%.*f", digits, n.f);
      text.pop_back();
    } else {
      bool neg = n.i < 0;
      // Integers come from at most 64-bit columns, so the negation cannot overflow 128 bits.
      unsigned __int128 m = neg ? static_cast<unsigned __int128>(-n.i) : static_cast<unsigned __int128>(n.i);
      // The loop runs at least once, so that zero gives "0" and not an empty text.
      do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
      } while (m);
      if (neg) text.insert(text.begin(), '-');
    }
    uint8_t buf[32];
    int w = bit_width(t) / 8;
    if (!parse_decimal(text, t.precision, t.scale, buf, w)) return overflow();
    c.b.append_bytes(buf, static_cast<size_t>(w));
    return true;
  }
  return c.bad("Unsupported cast from " + c.a.type->to_string() + " to " + t.to_string());
}

}  // namespace

// Reads pairs of number and unit, as in "1 mon 2 days 3.5 secs", in whatever order. Units not
// named stay 0, and blank text fails. On failure the outputs may already hold some of the values.
bool parse_interval_text(std::string_view s, int32_t* months, int32_t* days, int64_t* nanos) {
  *months = 0, *days = 0, *nanos = 0;
  bool seen[3] = {false, false, false};
  size_t p = 0;
  auto skip = [&] {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  };
  auto word = [&] {
    size_t b = p;
    while (p < s.size() && s[p] != ' ' && s[p] != '\t') ++p;
    return s.substr(b, p - b);
  };
  skip();
  if (p >= s.size()) return false;
  while (p < s.size()) {
    std::string_view number = word();
    skip();
    std::string_view unit = word();
    skip();
    int kind = unit == "mon" || unit == "mons" || unit == "month" || unit == "months"     ? 0
               : unit == "day" || unit == "days"                                          ? 1
               : unit == "sec" || unit == "secs" || unit == "second" || unit == "seconds" ? 2
                                                                                          : -1;
    // Each kind may appear once, so "1 day 2 days" fails. A number without a unit fails too, as
    // the empty word matches none.
    if (kind < 0 || seen[kind] || number.empty()) return false;
    seen[kind] = true;
    if (kind < 2) {
      i128 v;
      if (!parse_int(number, &v) || v > INT32_MAX || v < INT32_MIN) return false;
      (kind == 0 ? *months : *days) = static_cast<int32_t>(v);
      continue;
    }
    // The sign is taken off first and applied to the total at the end. Otherwise "-0.5" would lose
    // it, since its whole part is 0.
    bool negative = number[0] == '-';
    if (negative || number[0] == '+') number.remove_prefix(1);
    size_t dot = number.find('.');
    std::string_view whole = number.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    // One side of the dot may be empty, as in "5." or ".5", but not both. More than nine decimals
    // are refused here, whereas a time of day drops them.
    if ((whole.empty() && frac.empty()) || frac.size() > 9) return false;
    for (char ch : whole)
      if (ch < '0' || ch > '9') return false;
    for (char ch : frac)
      if (ch < '0' || ch > '9') return false;
    i128 secs = 0;
    for (char ch : whole) {
      secs = secs * 10 + (ch - '0');
      // The limit is 9223372036 seconds. Testing after each digit also keeps a very long number
      // from overflowing secs.
      if (secs > INT64_MAX / 1000000000) return false;
    }
    i128 part = 0;
    // Missing digits count as zeros, so ".5" gives 500000000.
    for (size_t k = 0; k < 9; ++k) part = part * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    i128 v = secs * 1000000000 + part;
    // Needed besides the test on seconds: 9223372036.9 passes that one but exceeds 64 bits once
    // the fraction is added.
    if (v > INT64_MAX) return false;
    *nanos = static_cast<int64_t>(negative ? -v : v);
  }
  return true;
}

// Answers for the types alone; single values can still fail in cast. A dictionary source is judged
// by its value type. The order matters, as text targets are accepted before the source type is
// looked at.
bool can_cast(const DataType& from_in, const DataType& to) {
  const DataType& from = value_type_of(from_in);
  if (from.equals(to) || from.id == TypeId::Null) return true;
  if (is_string(to.id)) return true;
  if (is_binary_like(from.id)) return !is_nested(to.id);
  if (is_numeric(from.id)) return is_numeric(to.id);
  if (is_temporal(from.id)) {
    // Dates and timestamps convert among one another, since each is a point in time. Other
    // temporal types do not become dates.
    if (from.id == TypeId::Date32 || from.id == TypeId::Date64 || from.id == TypeId::Timestamp)
      return to.id == TypeId::Date32 || to.id == TypeId::Date64 || to.id == TypeId::Timestamp || is_integer(to.id);
    return is_integer(to.id) || to.id == from.id;
  }
  return false;
}

Result<ArrayPtr> cast(const ArrayPtr& array_in, const TypePtr& to, CastMode mode) {
  // Unpacked first, so that nothing below has to deal with a dictionary source.
  ArrayPtr array = decode_dictionary(array_in);
  const ArrayData& a = *array;
  if (a.type->equals(*to)) return array;
  if (a.type->id == TypeId::Null) return make_null_array(to, a.length);
  // The result is a plain array of the value type; no dictionary is built.
  if (to->id == TypeId::Dictionary) return cast(array, to->value_type, mode);
  if (!can_cast(*a.type, *to)) return fail("Unsupported cast from " + a.type->to_string() + " to " + to->to_string());
  Caster c(a, to, mode);
  c.b.reserve(a.length);
  int64_t n = a.length;
  // Anything to text.
  if (is_string(to->id)) {
    if (a.type->id == TypeId::Binary || a.type->id == TypeId::LargeBinary || a.type->id == TypeId::FixedSizeBinary) {
      for (int64_t i = 0; i < n; ++i) {
        if (a.is_null(i)) {
          c.b.append_null();
          continue;
        }
        std::string_view s = a.type->id == TypeId::FixedSizeBinary ? a.fixed_view(i) : a.view(i);
        if (!is_valid_utf8(s)) {
          // When bad returns true it has already appended the null, so the loop must move on
          // without appending the text.
          if (!c.bad("Cannot cast binary value to string: invalid UTF-8")) return fail(c.error);
          continue;
        }
        c.b.append_string(s);
      }
      return c.b.finish();
    }
    auto f = ValueFormatter::make(array);
    if (!f) return fail("Unsupported cast from " + a.type->to_string() + " to " + to->to_string());
    std::string text;
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i)) {
        c.b.append_null();
        continue;
      }
      // One string is reused for all rows, so the previous row has to be cleared.
      text.clear();
      f->write(i, text);
      c.b.append_string(text);
    }
    return c.b.finish();
  }
  if (is_binary_like(a.type->id)) {
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i)) {
        c.b.append_null();
        continue;
      }
      if (!cast_text_value(c, a.view(i))) return fail(c.error);
    }
    return c.b.finish();
  }
  if (a.type->id == TypeId::FixedSizeBinary && is_binary_like(to->id)) {
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i))
        c.b.append_null();
      else
        c.b.append_string(a.fixed_view(i));
    }
    return c.b.finish();
  }
  bool from_time_point =
      a.type->id == TypeId::Date32 || a.type->id == TypeId::Date64 || a.type->id == TypeId::Timestamp;
  bool to_time_point = to->id == TypeId::Date32 || to->id == TypeId::Date64 || to->id == TypeId::Timestamp;
  if (from_time_point && to_time_point) {
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i)) {
        c.b.append_null();
        continue;
      }
      // Date32 is stored in 32 bits, the other two in 64, so the buffer must be read accordingly.
      int64_t v = a.type->id == TypeId::Date32 ? a.values<int32_t>()[i] : a.values<int64_t>()[i];
      int64_t r;
      if (!temporal_convert(*a.type, *to, v, &r)) {
        if (!c.bad("Can't cast value to " + to->to_string() + ": out of range")) return fail(c.error);
        continue;
      }
      if (to->id == TypeId::Date32)
        c.b.append_value(static_cast<int32_t>(r));
      else
        c.b.append_value(r);
    }
    return c.b.finish();
  }
  // The stored count is taken as it is: a date gives its days, a timestamp its units since 1970. A
  // narrow target still goes through the range test.
  if (is_temporal(a.type->id) && is_integer(to->id)) {
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i)) {
        c.b.append_null();
        continue;
      }
      auto num = read_number(a, i);
      if (!cast_number_value(c, *num)) return fail(c.error);
    }
    return c.b.finish();
  }
  if (is_numeric(a.type->id) && is_numeric(to->id)) {
    for (int64_t i = 0; i < n; ++i) {
      if (a.is_null(i)) {
        c.b.append_null();
        continue;
      }
      auto num = read_number(a, i);
      if (!cast_number_value(c, *num)) return fail(c.error);
    }
    return c.b.finish();
  }
  return fail("Unsupported cast from " + a.type->to_string() + " to " + to->to_string());
}

// Runs the text through cast as an array of one row, so a single value follows the same rules as a
// column. Strict mode makes unreadable text an error instead of a null.
Result<ArrayPtr> parse_scalar(std::string_view text, const TypePtr& to) {
  ArrayBuilder b(utf8());
  b.append_string(text);
  return cast(b.finish(), to, CastMode::Strict);
}

}  // namespace fw::columnar
