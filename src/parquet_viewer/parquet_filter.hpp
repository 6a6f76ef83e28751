#pragma once
// The Parquet viewer's filter: its records as the window sends them, their
// evaluation on record batches (column at a time, with the columnar
// kernels), the plan that rules row groups out from footer statistics
// before anything is read, and the scan of a local file that collects the
// numbers of the matching rows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "viewer/records.hpp"

namespace fw::parquet {

// The viewer's text operators plus `regex`, which only this viewer has.
enum class FilterTextOp : uint8_t { Contains, Equals, StartsWith, EndsWith, Regex };

// One condition on one top-level column, bound by its number.
struct FilterPredicate {
  enum class Kind : uint8_t { Compare, Text, IsNull };
  Kind kind = Kind::Compare;
  uint64_t column = 0;
  viewer::CompareOp compare_op = viewer::CompareOp::Eq;  // Compare
  FilterTextOp text_op = FilterTextOp::Contains;         // Text
  std::string value;                                     // Compare, Text: always text
  bool case_sensitive = false;                           // Text
  bool negated = false;                                  // IsNull
};

struct ParquetFilterSpec {
  std::vector<FilterPredicate> predicates;
  viewer::Combine combine = viewer::Combine::All;
  std::optional<viewer::QuickSearch> quick_search;

  bool has_quick_search() const { return quick_search && !quick_search->text.empty(); }
  // No predicates and no quick-search text: every row, nothing to scan.
  bool empty() const { return predicates.empty() && !has_quick_search(); }
};

// Argument readers (throw fw::json::DecodeError with the deserializer reason).
FilterTextOp read_json(const fw::json::Json& v, fw::json::Tag<FilterTextOp>);
FilterPredicate read_json(const fw::json::Json& v, fw::json::Tag<FilterPredicate>);
ParquetFilterSpec read_json(const fw::json::Json& v, fw::json::Tag<ParquetFilterSpec>);

// ---- evaluation on a batch ----------------------------------------------

// The text as a one-element array of `type`, or "'{}' is not a valid {} value".
Result<columnar::ArrayPtr> parse_filter_value(const std::string& text, const columnar::TypePtr& type);
// One boolean (or null) per value of `column`.
Result<columnar::ArrayPtr> text_filter_mask(const columnar::ArrayPtr& column, FilterTextOp op, const std::string& value,
                                            bool case_sensitive);
// The masks of the predicates over the dictionaries of dictionary-encoded
// columns, kept across the batches of a chunk: a predicate is then
// evaluated once per dictionary entry, and each row only looks its entry up.
struct DictionaryMasks {
  struct Entry {
    size_t slot = 0;                // the predicate's position; the quick search comes after them
    columnar::ArrayPtr dictionary;  // kept alive so that its address stays its identity
    columnar::ArrayPtr mask;        // one flag per dictionary entry, no nulls
    std::vector<uint8_t> hits;      // the mask as one byte (0 or 1) per entry, filled on first use
    // Worked out on the chunk's dictionary read apart, before the scan: the
    // first dictionary of the same length met in the slot takes it.
    bool of_chunk = false;
  };
  std::vector<Entry> entries;
};

// The rows of `batch` that match (no nulls). Batch column k is top-level
// column scan_columns[k]. Dictionary arrays are evaluated on their
// dictionary, through `memo` when one is given.
Result<columnar::ArrayPtr> eval_parquet_filter(const ParquetFilterSpec& spec, const columnar::RecordBatch& batch,
                                               const std::vector<uint64_t>& scan_columns,
                                               DictionaryMasks* memo = nullptr);

// ---- planning -----------------------------------------------------------

// The top-level columns a filter reads: ascending, distinct, in range.
std::vector<uint64_t> filter_scan_columns(const ParquetFilterSpec& spec, uint64_t column_count);
// One flag per row group: false where the footer statistics prove that no
// row can match. Never fails: anything unknown keeps the row group.
std::vector<bool> prune_row_groups(const ParquetFile& file, const ParquetFilterSpec& spec);

struct FilterPlan {
  uint64_t row_groups_total = 0;
  uint64_t row_groups_kept = 0;
  uint64_t rows_total = 0;
  uint64_t rows_to_scan = 0;
  uint64_t bytes_to_scan = 0;
  uint64_t bytes_total = 0;
  std::vector<std::string> scan_columns;
  std::vector<std::string> notes;
};
FilterPlan plan_parquet_filter(const ParquetFile& file, const ParquetFilterSpec& spec);
OrderedJson filter_plan_json(const FilterPlan& plan);

// ---- scan ---------------------------------------------------------------

// The most row numbers one result holds.
inline constexpr size_t kMaxFilterMatches = 5'000'000;
inline constexpr int64_t kFilterBatchRows = 8192;

// Called on the scanning thread after every batch with the result so far
// and the number of kept row groups finished.
using FilterProgress = std::function<void(const FilterResult&, uint64_t row_groups_done)>;

// Scans the kept row groups on every core (filter_scan_threads), merging
// their matches in file order; of each, only the rows of the pages that
// the column indexes leave are read. Answers the result reached, up to the last
// whole row group, also when `cancel` stopped it; fails with "Cannot open '{}': {}",
// "Cannot build Parquet reader: {}", "Scan failed: {}" or an evaluation
// message.
Result<FilterResult> parquet_filter_scan(const ParquetFile& file, const std::string& path,
                                         const ParquetFilterSpec& spec, const std::atomic<bool>& cancel,
                                         const FilterProgress& progress);

// The threads of one filter scan: one per core this process may run on.
size_t filter_scan_threads();

// The wait between two progress reports: 100 ms below 200,000 matches, then
// 100 ms per whole 100,000, since each publication copies the match list.
uint64_t filter_progress_interval_ms(uint64_t matches);

}  // namespace fw::parquet
