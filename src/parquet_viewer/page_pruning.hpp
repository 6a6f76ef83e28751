#pragma once
// What the bounds of a column tell a filter before its values are read: the
// row groups (footer statistics) or the pages of a row group (column index
// with its offset index) whose minimums, maximums and null counts prove
// that no row can match, and the rows of a row group that are left to read.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "columnar/array.hpp"
#include "parquet_viewer/parquet_filter.hpp"

namespace fw::parquet {

// Rows of a row group (counted from its first) as ascending, disjoint,
// non-empty [first, end) spans.
using RowSpans = std::vector<std::pair<int64_t, int64_t>>;

// One flag per unit (row group or page): false where the unit's minimum and
// maximum prove that no value passes the comparison `p`, true wherever a
// bound is missing or the test cannot be made. Floating-point bounds leave
// NaN out, which the comparisons order above every number (below, with its
// sign set): they decide only an equality with a number.
std::vector<bool> compare_bounds_keep(const FilterPredicate& p, const columnar::ArrayPtr& mins,
                                      const columnar::ArrayPtr& maxes, size_t units);

// The rows of row group g that may match, from the column indexes of the
// predicates' columns: nothing when every row may (no usable index, or no
// page ruled out); an empty list when no row can.
std::optional<RowSpans> page_row_spans(const ParquetFile& file, const ParquetFilterSpec& spec, size_t g);

}  // namespace fw::parquet
