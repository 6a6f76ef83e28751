#pragma once
// Statements on a DuckDB connection and their rows as JSON, as the data
// tools answer them.
#include <duckdb.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::mcp {

// The columns ("name TYPE") and rows of a query, cut at a limit.
struct QueryRows {
  nlohmann::json columns = nlohmann::json::array();
  nlohmann::json rows = nlohmann::json::array();
  bool more_rows_available = false;
};

// Prepares one statement; more than one, or a statement that is no query
// when `query_only`, is refused (naming the first word of `written`, the
// part the agent wrote, or of `sql` when that is empty).
Result<duckdb_prepared_statement> prepare_one(duckdb_connection connection, const std::string& sql, bool query_only,
                                              std::string_view written = {});

// Runs one statement and keeps at most `limit` of its rows, NULL values
// left out of each row's object.
Result<QueryRows> duckdb_query_rows(duckdb_connection connection, const std::string& sql, uint64_t limit,
                                    bool query_only);

// The first value of the first row when it is an integer, else 0.
Result<int64_t> first_integer(duckdb_connection connection, const std::string& sql);

}  // namespace fw::mcp
