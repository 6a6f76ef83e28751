#pragma once
// The default display text of values: what a cell shows in the viewers, what
// a cast to text yields and what CSV export writes. Numbers in their shortest
// round-trip form, dates as 2024-01-31, timestamps as 2024-01-31T12:00:00.5
// (with +hh:mm when the type has a time zone), binary as lower-case hex,
// lists as [1, 2], structs and maps as {a: 1, b: x}; a null inside a nested
// value shows as nothing.
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "base/civil_date.hpp"
#include "columnar/array.hpp"

namespace fw::columnar {

class ValueFormatter {
 public:
  // Prepares a formatter for the array; fails for a type without a text form.
  static Result<ValueFormatter> make(const ArrayPtr& array);

  // Appends the text of value i; the caller checks that it is not null.
  void write(int64_t i, std::string& out) const;
  std::string text(int64_t i) const {
    std::string s;
    write(i, s);
    return s;
  }

  struct Node;

 private:
  std::shared_ptr<const Node> root_;
};

// Text of one value (never cut), or nothing for a null or an unformattable type.
std::optional<std::string> value_text(const ArrayPtr& array, int64_t i = 0);

// Appends "YYYY-MM-DD"; years outside 0..9999 keep their sign and digits.
void append_date(int64_t days, std::string& out);
// Appends "HH:MM:SS" and the fraction of nanoseconds as .fff, .ffffff or
// .fffffffff (the shortest of these that holds it; nothing when zero).
void append_time_of_day(int64_t nanos_of_day, std::string& out);
// Appends the shortest text that reads back as the same double / float.
void append_double(double v, std::string& out);
void append_float(float v, std::string& out);
float half_to_float(uint16_t h);
uint16_t float_to_half(float f);

}  // namespace fw::columnar
