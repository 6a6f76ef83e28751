#pragma once
// Column-at-a-time operations: comparisons against a scalar, boolean logic
// with null propagation, null tests, LIKE / ILIKE and regular-expression
// matches (RE2, linear time, so user patterns are safe), and the selection
// kernels take, filter and concatenate. Every result is a new array.
#include <optional>
#include <span>
#include <string_view>

#include "app/result.hpp"
#include "columnar/array.hpp"

namespace fw::columnar {

enum class CompareOp { Eq, Neq, Lt, Lte, Gt, Gte };

// A dictionary array as a plain array of its value type (others unchanged).
ArrayPtr decode_dictionary(const ArrayPtr& array);

// Compares every value with the first value of `scalar` (a one-element array
// of the same type). Nulls on either side give null.
Result<ArrayPtr> compare(const ArrayPtr& values, const ArrayPtr& scalar, CompareOp op);

// Whether values of the type have an order (numbers, temporal, text, bytes,
// booleans; not nested types).
bool is_orderable(const DataType& type);
// Orders value i of `a` against value j of `b` (same type, both valid);
// floats in the order of `float_order_key`.
int compare_values(const ArrayData& a, int64_t i, const ArrayData& b, int64_t j);

// Floating values as comparisons order them, as IEEE and DuckDB compare
// numbers: -0 and 0 are one value, and every NaN (either sign, any payload)
// is one value above infinity, as DuckDB orders NaN. The keys order as
// signed integers.
int64_t float_order_key(double x);

// Boolean logic; a null on either side gives null.
Result<ArrayPtr> and_(const ArrayPtr& a, const ArrayPtr& b);
Result<ArrayPtr> or_(const ArrayPtr& a, const ArrayPtr& b);
Result<ArrayPtr> not_(const ArrayPtr& a);
// True where the value is null; never null itself.
ArrayPtr is_null(const ArrayPtr& a);
// A boolean array with every null replaced by false.
ArrayPtr fill_null_false(const ArrayPtr& mask);
int64_t count_true(const ArrayData& mask);

// SQL LIKE on a string array: % any run, _ one character, backslash escapes
// the next character. ILIKE when `case_insensitive`.
Result<ArrayPtr> like(const ArrayPtr& strings, std::string_view pattern, bool case_insensitive);
// Unanchored regular-expression search; a pattern that does not compile
// fails with the engine's message.
Result<ArrayPtr> regex_match(const ArrayPtr& strings, std::string_view pattern, bool case_insensitive);

ArrayPtr take(const ArrayPtr& array, std::span<const int64_t> indices);
Result<ArrayPtr> filter(const ArrayPtr& array, const ArrayPtr& mask);
Result<RecordBatch> filter_batch(const RecordBatch& batch, const ArrayPtr& mask);
Result<ArrayPtr> concatenate(std::span<const ArrayPtr> arrays);
Result<RecordBatch> concatenate_batches(std::span<const RecordBatch> batches);

}  // namespace fw::columnar
