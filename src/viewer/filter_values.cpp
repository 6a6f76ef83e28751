/*
 * Reads numbers from text and turns the sign of an ordering into the answer of a compare operator.
 * parse_decimal_number checks the grammar by hand, lets from_chars convert, and falls back on
 * out_of_range_value for magnitudes a double cannot hold. That helper does no checking of its own
 * and relies on the text having passed the grammar.
 */
#include "viewer/filter_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/ascii.hpp"

namespace fw::viewer {

namespace {

// The value of a decimal text beyond a double's range: infinity when its
// order of magnitude is positive, else zero.
double out_of_range_value(std::string_view digits, bool negative) {
  // Order of magnitude: position of the first non-zero digit relative to the
  // point, plus the exponent.
  size_t i = 0;
  bool seen_nonzero = false, after_point = false;
  int64_t zeros_after_point = 0, int_digits = 0;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    // Leading zeros count only after the point, where each lowers the magnitude by one: "0.001"
    // has two, "007" none.
    if (!seen_nonzero && c == '0') {
      if (after_point) ++zeros_after_point;
      continue;
    }
    seen_nonzero = true;
    if (!after_point) ++int_digits;
  }
  if (!seen_nonzero) return negative ? -0.0 : 0.0;
  int64_t exponent = 0;
  if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) neg = digits[i++] == '-';
    // The cap keeps a very long exponent from overflowing the integer.
    for (; i < digits.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (digits[i] - '0'), 1000000000);
    if (neg) exponent = -exponent;
  }
  // "12e-400" gives 2 - 400 = -398 and becomes zero; "0.001e400" gives -2 + 400 = 398 and becomes
  // infinity.
  const int64_t order = (int_digits > 0 ? int_digits : -zeros_after_point) + exponent;
  const double v = order > 0 ? HUGE_VAL : 0.0;
  return negative ? -v : v;
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    // from_chars accepts no leading plus, so the sign is taken off here and applied to the result.
    // A second sign then fails the digit check.
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (ascii_iequal(body, "nan")) return std::nan("");
  // Only digits, one point and an exponent reach the parser, so nothing of
  // from_chars' wider grammar (hexadecimal, "nan(…)") slips through.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and ".e5" do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // from_chars would read "1e" as 1 and stop before the "e"; here the whole text is refused.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, even a trailing space, makes the text not a number.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves `v` unchanged, so the
  // text has to tell which it was.
  if (ec == std::errc::result_out_of_range) return out_of_range_value(body, negative);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

bool compare_holds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::Eq:
      return order == 0;
    case CompareOp::Neq:
      return order != 0;
    case CompareOp::Lt:
      return order < 0;
    case CompareOp::Lte:
      return order <= 0;
    case CompareOp::Gt:
      return order > 0;
    case CompareOp::Gte:
      return order >= 0;
  }
  // Reached only when `op` holds none of the listed values.
  return false;
}

}  // namespace fw::viewer
