#pragma once
// Query export: the full result of a query written to a file by DuckDB's
// COPY, in CSV, JSON, JSON Lines or Parquet. No cache and no row limit:
// DuckDB runs the query again and streams its rows into the file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "sql/sql_state.hpp"

namespace fw::sql {

struct SqlExportResult {
  uint64_t rows = 0;
  uint64_t elapsed_ms = 0;
};

// The COPY options of a format name ("csv", "json", "jsonl", "parquet",
// exactly), or none.
std::optional<std::string> export_copy_options(std::string_view format);

// The query of the last statement: trimmed, trailing semicolons removed.
std::string export_query_text(std::string_view statement);

// Body of sql_export after the format was accepted. `started` is when the
// command began, so the time includes any wait for the engine.
Result<SqlExportResult> sql_export_query(SqlState& state, const std::vector<std::string>& statements,
                                         const std::string& path, const std::string& copy_options,
                                         std::chrono::steady_clock::time_point started);

}  // namespace fw::sql
