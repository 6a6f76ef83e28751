#pragma once
// Conversions between types. A strict cast fails on the first value that
// does not convert; a lenient cast turns such values into nulls.
//
// Text is parsed as: integers and floats in decimal (floats also inf, NaN),
// booleans as true/false/t/f/yes/no/y/n/on/off/1/0 in any case, decimals
// with an optional exponent, dates as YYYY-MM-DD, times as HH:MM[:SS[.f]],
// timestamps as a date, optionally followed by T or a blank and a time, and
// an optional Z or ±hh:mm offset (without one, the wall time of the type's
// time zone). Any type converts to text through its display form.
#include <string_view>

#include "app/result.hpp"
#include "columnar/array.hpp"

namespace fw::columnar {

enum class CastMode { Strict, Lenient };

Result<ArrayPtr> cast(const ArrayPtr& array, const TypePtr& to, CastMode mode);

// Whether a cast from `from` to `to` exists at all.
bool can_cast(const DataType& from, const DataType& to);

// One value of text parsed to a one-element array of `to`; fails with the
// cast's message.
Result<ArrayPtr> parse_scalar(std::string_view text, const TypePtr& to);

// Parsers shared with other readers; false when the text does not parse.
bool parse_bool_text(std::string_view s, bool* out);
bool parse_date_text(std::string_view s, int64_t* days);
bool parse_time_text(std::string_view s, int64_t* nanos_of_day);
// Seconds and nanoseconds of a timestamp text; `has_offset` tells whether the
// text carried an offset (then the result is UTC), else it is wall time.
bool parse_timestamp_text(std::string_view s, int64_t* seconds, int64_t* nanos, bool* has_offset);
// An interval as its display text shows it ("1 mons 2 days 3.5 secs"); each
// part is optional but at least one is given, and seconds take up to nine
// decimals.
bool parse_interval_text(std::string_view s, int32_t* months, int32_t* days, int64_t* nanos);

}  // namespace fw::columnar
