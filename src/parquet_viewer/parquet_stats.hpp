#pragma once
// What the footer says about the columns: sizes, codecs, encodings, value
// and null counts, and the smallest and largest values of each top-level
// leaf from its statistics. Nothing here reads a data page.
#include <optional>
#include <string>
#include <vector>

#include "columnar/array.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/parquet_service.hpp"

namespace fw::parquet {

// One ColumnStats record per leaf column, in leaf order.
OrderedJson build_column_stats(const ParquetFile& file);
// One RowGroupStats record per row group that has a chunk for the leaf.
OrderedJson build_row_group_stats(const ParquetFile& file, uint64_t leaf_index);

struct MinMax {
  std::optional<std::string> min, max;
};
MinMax parquet_column_statistics(const ParquetFile& file, const ParquetColumn& column);

// The statistics of a leaf per row group as Arrow arrays of the leaf's type
// (null where a row group has none); nothing when the leaf cannot be bound.
struct StatisticsArrays {
  columnar::ArrayPtr mins, maxes;
  // Per row group: false where the writer marked the value as cut short
  // (still a bound, but not a value of the column).
  std::vector<bool> min_exact, max_exact;
};
std::optional<StatisticsArrays> leaf_statistics_arrays(const ParquetFile& file, int leaf);
// Bounds given as plain-encoded values (null pointer: none), one pair per
// unit (row group or page), as arrays of the leaf's type; the exactness
// flags are left empty. Nothing when the leaf cannot be bound.
std::optional<StatisticsArrays> leaf_bound_arrays(const ParquetFile& file, int leaf,
                                                  const std::vector<const std::string*>& lows,
                                                  const std::vector<const std::string*>& highs);

// The position of the least (or greatest) value; -1 when all are null.
int64_t array_min_max_index(const columnar::ArrayPtr& array, bool want_min);

}  // namespace fw::parquet
