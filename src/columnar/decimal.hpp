#pragma once
// Decimal values of any width (4, 8, 16 or 32 bytes, little-endian two's
// complement, as Arrow stores them): text form, parsing and ordering.
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::columnar {

// Appends the value scaled by 10^-scale, e.g. 12345 with scale 2 as 123.45.
void append_decimal(const uint8_t* le, int nbytes, int32_t scale, std::string& out);

// Parses a decimal text (optional sign, digits, optional fraction, optional
// exponent) into `out` (nbytes little-endian). Strict: fails when the value
// needs more than `precision` digits or loses non-zero fraction digits
// beyond `scale`.
bool parse_decimal(std::string_view text, int32_t precision, int32_t scale, uint8_t* out, int nbytes);

// Why a text does not parse as a decimal of (precision, scale).
enum class DecimalProblem { None, NotANumber, TooLarge, TooManyDecimals };
DecimalProblem decimal_problem(std::string_view text, int32_t precision, int32_t scale, int nbytes);

// Sign-extends a big-endian two's complement integer of `n` bytes into
// `out` (nbytes little-endian); false when it does not fit.
bool decimal_from_big_endian(const uint8_t* be, size_t n, uint8_t* out, int nbytes);

// Writes `le` (nbytes) as big-endian two's complement of exactly `n` bytes.
void decimal_to_big_endian(const uint8_t* le, int nbytes, uint8_t* out, size_t n);

// -1, 0 or 1 comparing two signed little-endian integers of nbytes.
int compare_decimal(const uint8_t* a, const uint8_t* b, int nbytes);

// The value as a double (for casts between decimals and floats).
double decimal_to_double(const uint8_t* le, int nbytes, int32_t scale);

}  // namespace fw::columnar
