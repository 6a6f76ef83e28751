#pragma once
// The SQL workspace's engine: one in-memory DuckDB database and its one
// connection, opened by the first SQL command that needs it and kept until
// the process exits, and the step through which every SQL body reaches it.
#include <duckdb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "sql/sql_state.hpp"

namespace fw::sql {

// Log target of the workspace's engine.
inline constexpr const char* kEngineLogTarget = "fennowick::sql::sql_engine";

// The database and its connection. Closed only when the last reference goes,
// which for the workspace's engine is never before exit.
class Engine {
 public:
  // A fresh in-memory database and a connection to it; DuckDB's error text
  // on failure.
  static Result<std::shared_ptr<Engine>> open_in_memory();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  duckdb_connection connection() const { return connection_; }
  // A second connection, for work that must not wait for the statement
  // running on the first (Arrow conversions inside a table function).
  duckdb_connection side_connection() const { return side_connection_; }
  // Asks DuckDB to stop the statement the connection is executing. Safe from
  // any thread while another thread runs a statement; harmless when none runs.
  void interrupt() const { duckdb_interrupt(connection_); }

 private:
  Engine() = default;
  duckdb_database database_ = nullptr;
  duckdb_connection connection_ = nullptr;
  duckdb_connection side_connection_ = nullptr;
};

// Opens the workspace's engine: the in-memory database, the settings that
// keep DuckDB from fetching or loading extensions by itself and keep rows in
// source order, then the installed extensions (whose problems are logged
// and never fail the open).
Result<std::shared_ptr<Engine>> open_sql_engine();

// Runs `body(connection)` under the engine lock, opening the engine first
// when it is not open yet (a failed open is answered and tried again by the
// next command). Bodies therefore run one at a time, each to its end.
template <class Body>
auto with_sql_engine(SqlState& state, Body&& body) -> decltype(body(std::declval<duckdb_connection>()));

// Interrupts whatever the workspace's engine is executing; does nothing
// before the engine was opened. Never waits for the engine lock.
void sql_interrupt(SqlState& state);

// 'text' with every single quote doubled.
std::string sql_string_literal(std::string_view text);
// "text" with every double quote doubled.
std::string sql_identifier(std::string_view text);

// A new result id "sql-{pid}-{n}"; n counts from 1 within the process.
std::string next_result_id();

// ---- statements -----------------------------------------------------------

// Executes a text that may hold several statements; DuckDB's error text on
// failure (what ran before the failing statement stays in effect).
Status execute_batch(duckdb_connection connection, const std::string& sql);

// Rows of a question with every value as text (none for NULL).
using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// A prepared statement whose parameters are bound as VARCHAR (or NULL), for
// questions asked once or several times with different values.
class Prepared {
 public:
  static Result<Prepared> prepare(duckdb_connection connection, const std::string& sql);
  Prepared(Prepared&& other) noexcept;
  Prepared& operator=(Prepared&&) = delete;
  ~Prepared();

  Result<TextRows> rows(const std::vector<std::optional<std::string>>& params);

 private:
  Prepared() = default;
  duckdb_prepared_statement statement_ = nullptr;
};

// One question with text parameters, answered as text rows.
Result<TextRows> query_rows(duckdb_connection connection, const std::string& sql,
                            const std::vector<std::optional<std::string>>& params = {});
// The first value of the first row read as a count (0 when absent).
Result<uint64_t> query_count(duckdb_connection connection, const std::string& sql,
                             const std::vector<std::optional<std::string>>& params = {});

// DuckDB's error text as the user reads it: `fallback` when there is none,
// and the query's context ("LINE 1: …" with its caret) once, although
// DuckDB repeats it after some parser errors. Empty only when `fallback` is.
std::string duckdb_error_text(const char* text, std::string_view fallback);
// DuckDB's error text of a failed result, never empty.
std::string result_error(duckdb_result* result);
// The failure of a result: its error text, of kind Cancelled when the
// statement was interrupted.
Error result_failure(duckdb_result* result);

// ---- template body ----------------------------------------------------------

template <class Body>
auto with_sql_engine(SqlState& state, Body&& body) -> decltype(body(std::declval<duckdb_connection>())) {
  std::lock_guard lock(state.engine_mutex);
  if (!state.engine) {
    auto opened = open_sql_engine();
    if (!opened) return opened.take_error();
    {
      std::lock_guard interrupt_lock(state.interrupt_mutex);
      state.interrupt = *opened;
    }
    state.engine = std::move(*opened);
  }
  return body(state.engine->connection());
}

}  // namespace fw::sql
