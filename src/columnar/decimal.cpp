/*
 * Converts fixed-width little-endian two's complement integers to and from decimal text,
 * big-endian bytes and double. Writing text and converting to double first split the value into a
 * sign and 32-bit limbs, least significant first, and then do long arithmetic on the limbs;
 * parsing goes the other way, from digits through limbs to bytes. Ordering and the big-endian
 * conversions work on the bytes directly. No state is shared and the scale is not kept with the
 * value, so reading and writing a value must use the same scale.
 */
#include "columnar/decimal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fw::columnar {

namespace {

// Magnitude as little-endian 32-bit limbs; answers whether negative.
bool to_limbs(const uint8_t* le, int nbytes, std::vector<uint32_t>& limbs) {
  bool negative = (le[nbytes - 1] & 0x80) != 0;
  std::vector<uint8_t> mag(le, le + nbytes);
  if (negative) {
    // two's complement negate
    int carry = 1;
    for (int i = 0; i < nbytes; ++i) {
      // The cast drops the high bits that integer promotion sets in ~mag[i]; without it the carry
      // would be wrong. A zero byte gives 0xff + 1 = 0x100, so it stays zero and carries 1 onward.
      int v = static_cast<uint8_t>(~mag[i]) + carry;
      mag[i] = static_cast<uint8_t>(v & 0xff);
      carry = v >> 8;
    }
  }
  limbs.assign(static_cast<size_t>((nbytes + 3) / 4), 0);
  for (int i = 0; i < nbytes; ++i) limbs[static_cast<size_t>(i / 4)] |= static_cast<uint32_t>(mag[i]) << (8 * (i % 4));
  return negative;
}

bool limbs_zero(const std::vector<uint32_t>& limbs) {
  return std::all_of(limbs.begin(), limbs.end(), [](uint32_t v) { return v == 0; });
}

// Divides in place; answers the remainder.
uint32_t div_small(std::vector<uint32_t>& limbs, uint32_t d) {
  uint64_t rem = 0;
  for (size_t i = limbs.size(); i-- > 0;) {
    // rem is below d, so the quotient fits in 32 bits.
    uint64_t cur = (rem << 32) | limbs[i];
    limbs[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  return static_cast<uint32_t>(rem);
}

// Multiplies in place by m and adds a; false on overflow of nbytes*8-1 bits.
bool mul_add(std::vector<uint32_t>& limbs, uint32_t m, uint32_t a) {
  uint64_t carry = a;
  for (auto& l : limbs) {
    uint64_t cur = static_cast<uint64_t>(l) * m + carry;
    l = static_cast<uint32_t>(cur);
    carry = cur >> 32;
  }
  // Reports only a carry out of the top limb; a value that merely reaches the sign bit passes here
  // and is caught at the end of parse_decimal_impl.
  return carry == 0;
}

}  // namespace

void append_decimal(const uint8_t* le, int nbytes, int32_t scale, std::string& out) {
  std::vector<uint32_t> limbs;
  bool negative = to_limbs(le, nbytes, limbs);
  std::string digits;
  if (limbs_zero(limbs)) digits = "0";
  while (!limbs_zero(limbs)) {
    uint32_t r = div_small(limbs, 1000000000u);
    // Nine digits come out per division, lowest first. Inner groups keep their zeros and only the
    // last group stops early: 1000000005 gives 5 and eight zeros, then 1, and is reversed
    // afterwards.
    bool last = limbs_zero(limbs);
    for (int k = 0; k < 9; ++k) {
      if (last && r == 0) break;
      digits.push_back(static_cast<char>('0' + r % 10));
      r /= 10;
    }
  }
  std::reverse(digits.begin(), digits.end());
  if (negative) out.push_back('-');
  if (scale <= 0) {
    out += digits;
    // A negative scale multiplies: 12 with scale -3 becomes 12000, while zero stays a single 0.
    if (digits != "0") out.append(static_cast<size_t>(-scale), '0');
    return;
  }
  size_t s = static_cast<size_t>(scale);
  // Pads so that one digit remains before the point: 5 with scale 3 becomes 0005 and prints as
  // 0.005.
  if (digits.size() <= s) digits.insert(0, s - digits.size() + 1, '0');
  out.append(digits, 0, digits.size() - s);
  out.push_back('.');
  out.append(digits, digits.size() - s, s);
}

namespace {

DecimalProblem parse_decimal_impl(std::string_view text, int32_t precision, int32_t scale, uint8_t* out, int nbytes) {
  using P = DecimalProblem;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  text = text.substr(i, end - i);
  if (text.empty()) return P::NotANumber;
  bool negative = false;
  size_t p = 0;
  if (text[p] == '+' || text[p] == '-') negative = text[p++] == '-';
  std::string int_digits, frac_digits;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') int_digits.push_back(text[p++]);
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') frac_digits.push_back(text[p++]);
  }
  if (int_digits.empty() && frac_digits.empty()) return P::NotANumber;
  int64_t exponent = 0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool eneg = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) eneg = text[p++] == '-';
    if (p >= text.size()) return P::NotANumber;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      exponent = exponent * 10 + (text[p++] - '0');
      // The cap keeps the exponent from overflowing and bounds the digit string built below. It
      // applies before the sign, so 1e-1001 is refused too.
      if (exponent > 1000) return P::NotANumber;
    }
    if (eneg) exponent = -exponent;
  }
  if (p != text.size()) return P::NotANumber;
  // All digits as one string with the decimal point at position point.
  std::string all = int_digits + frac_digits;
  int64_t point = static_cast<int64_t>(int_digits.size()) + exponent;
  // Digits wanted: up to point + scale.
  int64_t want = point + scale;
  std::string unscaled;
  for (int64_t k = 0; k < want; ++k)
    unscaled.push_back(k >= 0 && k < static_cast<int64_t>(all.size()) ? all[static_cast<size_t>(k)] : '0');
  for (int64_t k = std::max<int64_t>(want, 0); k < static_cast<int64_t>(all.size()); ++k)
    if (all[static_cast<size_t>(k)] != '0') return P::TooManyDecimals;  // would lose digits
  size_t first = unscaled.find_first_not_of('0');
  // Leading zeros must not count against the precision. An all-zero text leaves no digits, so the
  // limbs stay zero and -0 is stored as 0.
  unscaled = first == std::string::npos ? "" : unscaled.substr(first);
  if (static_cast<int64_t>(unscaled.size()) > precision) return P::TooLarge;
  std::vector<uint32_t> limbs(static_cast<size_t>((nbytes + 3) / 4), 0);
  for (char c : unscaled)
    if (!mul_add(limbs, 10, static_cast<uint32_t>(c - '0'))) return P::TooLarge;
  std::vector<uint8_t> bytes(static_cast<size_t>(nbytes), 0);
  for (int b = 0; b < nbytes; ++b)
    bytes[static_cast<size_t>(b)] = static_cast<uint8_t>(limbs[static_cast<size_t>(b / 4)] >> (8 * (b % 4)));
  // The magnitude must leave the sign bit clear before it is negated, so the lowest value of the
  // width is refused as TooLarge.
  if (bytes[static_cast<size_t>(nbytes - 1)] & 0x80) return P::TooLarge;
  if (negative) {
    int carry = 1;
    for (auto& v : bytes) {
      int x = static_cast<uint8_t>(~v) + carry;
      v = static_cast<uint8_t>(x & 0xff);
      carry = x >> 8;
    }
  }
  // The output is touched only on success, and decimal_problem passes null to get just the
  // verdict.
  if (out) std::memcpy(out, bytes.data(), static_cast<size_t>(nbytes));
  return P::None;
}

}  // namespace

bool parse_decimal(std::string_view text, int32_t precision, int32_t scale, uint8_t* out, int nbytes) {
  return parse_decimal_impl(text, precision, scale, out, nbytes) == DecimalProblem::None;
}

DecimalProblem decimal_problem(std::string_view text, int32_t precision, int32_t scale, int nbytes) {
  return parse_decimal_impl(text, precision, scale, nullptr, nbytes);
}

bool decimal_from_big_endian(const uint8_t* be, size_t n, uint8_t* out, int nbytes) {
  uint8_t fill = (n > 0 && (be[0] & 0x80)) ? 0xff : 0x00;
  // Leading bytes beyond the width must be sign fill.
  size_t excess = n > static_cast<size_t>(nbytes) ? n - static_cast<size_t>(nbytes) : 0;
  for (size_t k = 0; k < excess; ++k)
    if (be[k] != fill) return false;
  // The highest byte kept must carry the same sign: 00 80 00 into two bytes fails, because 80 00
  // would read as negative.
  if (excess > 0 && ((be[excess] & 0x80) != (fill & 0x80))) return false;
  for (int b = 0; b < nbytes; ++b) {
    size_t from_end = static_cast<size_t>(b);
    out[b] = from_end < n ? be[n - 1 - from_end] : fill;
  }
  return true;
}

void decimal_to_big_endian(const uint8_t* le, int nbytes, uint8_t* out, size_t n) {
  uint8_t fill = (le[nbytes - 1] & 0x80) ? 0xff : 0x00;
  for (size_t k = 0; k < n; ++k) {
    size_t b = n - 1 - k;  // little-endian index
    // Short values are sign-extended; when n is below nbytes the high bytes are dropped without a
    // check, so n must be large enough for the value.
    out[k] = b < static_cast<size_t>(nbytes) ? le[b] : fill;
  }
}

int compare_decimal(const uint8_t* a, const uint8_t* b, int nbytes) {
  bool na = a[nbytes - 1] & 0x80, nb = b[nbytes - 1] & 0x80;
  if (na != nb) return na ? -1 : 1;
  // With equal signs, two's complement orders like unsigned bytes from the top, also for
  // negatives: -1 (ff) is above -2 (fe).
  for (int i = nbytes - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

double decimal_to_double(const uint8_t* le, int nbytes, int32_t scale) {
  std::vector<uint32_t> limbs;
  bool negative = to_limbs(le, nbytes, limbs);
  double v = 0;
  // Each step shifts by 2^32 and adds a limb, rounding once the value exceeds the 53 bits of a
  // double.
  for (size_t i = limbs.size(); i-- > 0;) v = v * 4294967296.0 + limbs[i];
  v /= std::pow(10.0, scale);
  return negative ? -v : v;
}

}  // namespace fw::columnar
