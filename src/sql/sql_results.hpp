#pragma once
// Query runs and their cached results: a run executes the editor's
// statements, keeps the last one's rows as the engine streamed them (up to
// the keep limits) under a new result id, and the interface reads pages,
// single cells, and finally drops the result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "sql/sql_state.hpp"
#include "sql/sql_values.hpp"

namespace fw::sql {

// A run keeps at most about this many rows (it may pass it by less than one
// batch) ...
inline constexpr uint64_t kKeepRows = 2'000'000;
// ... and stops keeping once its rows take this much memory.
inline constexpr uint64_t kKeepBytes = uint64_t{1} << 30;

class CachedResult {
 public:
  std::vector<SqlColumn> columns;
  std::vector<ResultBatch> batches;  // none empty, in stream order
  std::vector<uint64_t> starts;      // first row of each batch within the result
  uint64_t rows = 0;

  // The batch holding `row` (which must be below rows).
  size_t batch_of(uint64_t row) const;
};

struct SqlRunResult {
  std::string id;  // empty when the last statement had no columns
  std::vector<SqlColumn> columns;
  uint64_t rows = 0;
  bool truncated = false;
  uint64_t elapsed_ms = 0;
};

struct PageColumn {
  std::vector<std::optional<std::string>> values;
  std::vector<uint32_t> truncated;
};

struct ResultPage {
  uint64_t start = 0;
  uint32_t len = 0;
  std::vector<uint64_t> column_indices;
  std::vector<PageColumn> columns;
  uint32_t elapsed_ms = 0;
};

// What a run read from the engine, before it is cached.
struct QueryRows {
  std::vector<SqlColumn> columns;
  std::vector<ResultBatch> batches;
  uint64_t rows = 0;
  bool truncated = false;
};

// Runs the statements under the engine lock: all but the last as batches,
// the last one streamed and kept up to the limits.
Result<QueryRows> sql_run_query(SqlState& state, const std::vector<std::string>& statements,
                                uint64_t keep_rows = kKeepRows, uint64_t keep_bytes = kKeepBytes);
// Body of sql_run: the run, then the result cached under a new id. An
// interrupted run answers "Cancelled.".
Result<SqlRunResult> sql_run_task(SqlState& state, const std::vector<std::string>& statements);

// Bodies of sql_read_window, sql_read_cell and sql_close_result; they take
// only the results lock.
Result<ResultPage> sql_result_page(SqlState& state, const std::string& id, uint64_t start, uint32_t limit,
                                   const std::vector<uint64_t>& columns);
Result<std::optional<std::string>> sql_result_cell(SqlState& state, const std::string& id, uint64_t row,
                                                   uint64_t column);
void sql_drop_result(SqlState& state, const std::string& id);

}  // namespace fw::sql
