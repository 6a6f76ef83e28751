#pragma once
// The filter's own kernels: a comparison of a column of numbers with one
// value and a text `contains`, written straight into a bitmap (eight or four
// values per vector compare where the processor has AVX2), and dictionary
// keys turned into their entries' flags.
#include <cstdint>
#include <string_view>

#include "columnar/array.hpp"
#include "viewer/records.hpp"

namespace fw::parquet {

// The flags of `values[i] op scalar` (the same scalar type as the values),
// packed with bit i of byte i / 8 for value i; the mask keeps the values'
// validity (a null value stays null). Floating-point values compare in the
// general kernel's total order. Null for a type that is not one of the
// integer types (with their date, time and decimal forms) or a float, or a
// dictionary: the caller then uses the general kernel.
columnar::ArrayPtr compare_numbers(const columnar::ArrayPtr& values, const columnar::ArrayData& scalar,
                                   viewer::CompareOp op);

}  // namespace fw::parquet

namespace fw::parquet {

// The flags of rows given as dictionary keys: bit i of `out` (n bits, the
// rest of the last byte clear) is hit[keys[i]], and clear for a key outside
// [0, entries). Each entry of `hit` is 0 or 1.
void flags_from_keys(const int32_t* keys, int64_t n, const uint8_t* hit, int64_t entries, uint8_t* out);

}  // namespace fw::parquet

namespace fw::parquet {

// The flags of the text values that contain `needle`, found by one literal
// search over the bytes of all the values at once (a match across two values
// does not count); null values stay null. With case_sensitive false, ASCII
// letters match in either case: only where needle and values are all ASCII,
// where this is exactly what the general pattern match answers. Null (use
// the general kernel) otherwise, for an empty needle and for values that
// are not Utf8.
columnar::ArrayPtr contains_mask(const columnar::ArrayPtr& text, std::string_view needle, bool case_sensitive);

}  // namespace fw::parquet
