#include "sql/sql_export.hpp"

#include "sql/sql_engine.hpp"

namespace fw::sql {

std::optional<std::string> export_copy_options(std::string_view format) {
  if (format == "csv") return "FORMAT csv, HEADER true";
  if (format == "json") return "FORMAT json, ARRAY true";
  if (format == "jsonl") return "FORMAT json";
  if (format == "parquet") return "FORMAT parquet, COMPRESSION zstd";
  return std::nullopt;
}

std::string export_query_text(std::string_view statement) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!statement.empty() && space(statement.front())) statement.remove_prefix(1);
  while (!statement.empty() && space(statement.back())) statement.remove_suffix(1);
  while (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  return std::string(statement);
}

Result<SqlExportResult> sql_export_query(SqlState& state, const std::vector<std::string>& statements,
                                         const std::string& path, const std::string& copy_options,
                                         std::chrono::steady_clock::time_point started) {
  return with_sql_engine(state, [&](duckdb_connection c) -> Result<SqlExportResult> {
    if (statements.empty()) return fail("Nothing to export.");
    for (size_t i = 0; i + 1 < statements.size(); ++i) FW_TRY_STATUS(execute_batch(c, statements[i]));
    std::string copy = "COPY (" + export_query_text(statements.back()) + ") TO " + sql_string_literal(path) + " (" +
                       copy_options + ")";
    FW_TRY(auto rows, query_rows(c, copy));
    SqlExportResult out;
    if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
      try {
        long long n = std::stoll(*rows[0][0]);
        out.rows = n < 0 ? 0 : static_cast<uint64_t>(n);
      } catch (const std::exception&) {
      }
    }
    out.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return out;
  });
}

}  // namespace fw::sql
