/*
 * Opens the in-memory DuckDB database with its two connections and turns DuckDB's C calls into
 * Result values and text rows. open_sql_engine takes a bare Engine, applies the settings,
 * registers the Parquet URL support and then loads extensions, in that order. A question travels
 * from query_count through query_rows to a Prepared, whose rows() binds, executes and fetches it;
 * statements whose rows are not wanted go through execute_batch. DuckDB owns its error texts, so
 * they are copied into strings before the result or statement holding them is destroyed.
 */
#include "sql/sql_engine.hpp"

#include <unistd.h>

#include "app/log.hpp"
#include "sql/sql_extensions.hpp"
#include "sql/sql_parquet_url.hpp"
#include "sql/sql_values.hpp"

namespace fw::sql {

Result<std::shared_ptr<Engine>> Engine::open_in_memory() {
  // The shared_ptr owns the engine from the start, so an early return below runs ~Engine on
  // whatever was opened so far.
  std::shared_ptr<Engine> engine(new Engine);
  char* error = nullptr;
  if (duckdb_open_ext(nullptr, &engine->database_, nullptr, &error) != DuckDBSuccess) {
    std::string text = error ? error : "Could not open the in-memory database.";
    if (error) duckdb_free(error);
    return fail(text);
  }
  if (duckdb_connect(engine->database_, &engine->connection_) != DuckDBSuccess ||
      duckdb_connect(engine->database_, &engine->side_connection_) != DuckDBSuccess)
    return fail("Could not connect to the in-memory database.");
  return engine;
}

Engine::~Engine() {
  // Both connections close before the database they belong to. The null checks cover an engine
  // whose opening stopped halfway.
  if (connection_) duckdb_disconnect(&connection_);
  if (side_connection_) duckdb_disconnect(&side_connection_);
  if (database_) duckdb_close(&database_);
}

Result<std::shared_ptr<Engine>> open_sql_engine() {
  FW_TRY(auto engine, Engine::open_in_memory());
  FW_TRY_STATUS(execute_batch(engine->connection(),
                              "SET autoinstall_known_extensions = false;"
                              "SET autoload_known_extensions = false;"
                              "SET preserve_insertion_order = true;"));
  // A failure here fails the open, whereas the extension messages below are only logged.
  FW_TRY_STATUS(register_parquet_url(engine->connection(), engine->side_connection()));
  for (const std::string& message : sql_extension_install(engine->connection(), extension_dirs()))
    log::warn(kEngineLogTarget, "ZUD Ezurazada extensions: " + message);
  return engine;
}

void sql_interrupt(SqlState& state) {
  // Only the interrupt mutex is taken: with_sql_engine holds the engine mutex while a body runs,
  // so waiting for that one would mean waiting for the very statement to be stopped.
  std::lock_guard lock(state.interrupt_mutex);
  if (state.interrupt) state.interrupt->interrupt();
}

// For example, it's becomes 'it''s', outer quotes included.
std::string sql_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sql_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string next_result_id() {
  static std::atomic<uint64_t> counter{0};
  // fetch_add returns the value before the addition, hence the + 1. Being atomic, it gives
  // concurrent callers different numbers.
  uint64_t n = counter.fetch_add(1) + 1;
  return "sql-" + std::to_string(::getpid()) + "-" + std::to_string(n);
}

std::string duckdb_error_text(const char* text, std::string_view fallback) {
  if (!text || !*text) return std::string(fallback);
  std::string out(text);
  // The context block begins with a blank line and "LINE ": when the text
  // ends with the same block twice, the second goes.
  constexpr std::string_view kContext = "\n\nLINE ";
  // Example: "E", then "\n\nLINE 1: x" twice, is 23 characters long. last is 12 and before is 1,
  // both blocks are 11 long and equal, so the text is cut to 12 characters and one block stays.
  size_t last = out.rfind(kContext);
  if (last != std::string::npos && last > 0) {
    size_t before = out.rfind(kContext, last - 1);
    if (before != std::string::npos && last - before == out.size() - last &&
        out.compare(before, last - before, out, last, out.size() - last) == 0)
      out.resize(last);
  }
  return out;
}

std::string result_error(duckdb_result* result) {
  return duckdb_error_text(duckdb_result_error(result), "The statement failed.");
}

Error result_failure(duckdb_result* result) {
  const bool interrupted = duckdb_result_error_type(result) == DUCKDB_ERROR_INTERRUPT;
  return fail(interrupted ? ErrorKind::Cancelled : ErrorKind::Other, result_error(result));
}

Status execute_batch(duckdb_connection connection, const std::string& sql) {
  duckdb_result result;
  if (duckdb_query(connection, sql.c_str(), &result) != DuckDBSuccess) {
    // The error is read before the destroy, which frees its text. A failed result needs destroying
    // too.
    Error error = result_failure(&result);
    duckdb_destroy_result(&result);
    return error;
  }
  duckdb_destroy_result(&result);
  return {};
}

Result<Prepared> Prepared::prepare(duckdb_connection connection, const std::string& sql) {
  Prepared p;
  // A failed prepare still fills statement_, which carries the error text; ~Prepared destroys it
  // after the text was copied.
  if (duckdb_prepare(connection, sql.c_str(), &p.statement_) != DuckDBSuccess) {
    return fail(duckdb_error_text(duckdb_prepare_error(p.statement_), "The statement could not be prepared."));
  }
  return p;
}

// The source is left null, so its destructor skips the statement and it is destroyed once.
Prepared::Prepared(Prepared&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Prepared::~Prepared() {
  if (statement_) duckdb_destroy_prepare(&statement_);
}

Result<TextRows> Prepared::rows(const std::vector<std::optional<std::string>>& params) {
  // Values bound by an earlier call are dropped, so none of them can leak into this one.
  duckdb_clear_bindings(statement_);
  for (size_t i = 0; i < params.size(); ++i) {
    // DuckDB numbers parameters from 1, so params[0] is bound at index 1.
    duckdb_state bound = params[i] ? duckdb_bind_varchar_length(statement_, i + 1, params[i]->data(), params[i]->size())
                                   : duckdb_bind_null(statement_, i + 1);
    if (bound != DuckDBSuccess) {
      return fail(duckdb_error_text(duckdb_prepare_error(statement_), "A parameter could not be bound."));
    }
  }
  duckdb_result result;
  if (duckdb_execute_prepared(statement_, &result) != DuckDBSuccess) {
    std::string error = result_error(&result);
    duckdb_destroy_result(&result);
    return fail(error);
  }
  TextRows rows;
  idx_t columns = duckdb_column_count(&result);
  // A null chunk ends the loop both at the end of the rows and on an error while fetching, which
  // is why the error is looked at again afterwards.
  while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
    idx_t size = duckdb_data_chunk_get_size(chunk);
    for (idx_t r = 0; r < size; ++r) {
      auto& row = rows.emplace_back();
      row.reserve(columns);
      for (idx_t c = 0; c < columns; ++c) row.push_back(vector_text(duckdb_data_chunk_get_vector(chunk, c), r));
    }
    duckdb_destroy_data_chunk(&chunk);
  }
  // With an empty fallback, an empty text means no error. Otherwise the rows collected so far are
  // discarded.
  std::string late_error = duckdb_error_text(duckdb_result_error(&result), "");
  duckdb_destroy_result(&result);
  if (!late_error.empty()) return fail(late_error);
  return rows;
}

Result<TextRows> query_rows(duckdb_connection connection, const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
  FW_TRY(auto prepared, Prepared::prepare(connection, sql));
  return prepared.rows(params);
}

Result<uint64_t> query_count(duckdb_connection connection, const std::string& sql,
                             const std::vector<std::optional<std::string>>& params) {
  FW_TRY(auto rows, query_rows(connection, sql, params));
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return uint64_t{0};
  try {
    // Text that does not start with a number, or is too large, throws and counts as 0; a failed
    // query has already returned its error above.
    return static_cast<uint64_t>(std::stoull(*rows[0][0]));
  } catch (const std::exception&) {
    return uint64_t{0};
  }
}

}  // namespace fw::sql
