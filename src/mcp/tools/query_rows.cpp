/*
 * Runs one SQL statement in DuckDB and returns its rows as JSON objects, up to a limit.
 * `duckdb_query_rows` gets a prepared statement from `prepare_one`, streams the result chunk by
 * chunk and lets `vector_json` convert each cell, descending into nested types. DuckDB's handles
 * are plain C objects, so each way out has to destroy what it holds, and error texts are copied
 * before the object that owns them goes.
 */
#include "mcp/tools/query_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "mcp/tools/read_only_sql.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_values.hpp"

namespace fw::mcp {

using nlohmann::json;

namespace {

bool is_number_type(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT:
    case DUCKDB_TYPE_HUGEINT:
    case DUCKDB_TYPE_UHUGEINT:
    case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE:
    case DUCKDB_TYPE_DECIMAL:
      return true;
    default:
      return false;
  }
}

// One value as JSON: numbers as numbers (NaN and infinities as null),
// booleans as booleans, everything else as its text.
json cell_json(duckdb_type type, const std::string& text) {
  if (type == DUCKDB_TYPE_BOOLEAN) return text == "true";
  if (is_number_type(type)) {
    // With exceptions off, text that is not JSON, such as "nan", gives a discarded value, which is
    // no number and so ends as null. Integers beyond 64 bits are parsed as doubles.
    json number = json::parse(text, nullptr, false);
    if (number.is_number() && !(number.is_number_float() && !std::isfinite(number.get<double>()))) return number;
    return nullptr;
  }
  return text;
}

// The value at `row` of a vector as JSON: lists and arrays as arrays,
// structs as objects, maps as objects keyed by the key's text, NULL as null,
// and other values as `cell_json` gives them.
json vector_json(duckdb_vector vector, uint64_t row) {
  // DuckDB may give no mask at all when the rows of a vector are all valid, so a null pointer here
  // does not mean NULL values.
  uint64_t* validity = duckdb_vector_get_validity(vector);
  if (validity && !duckdb_validity_row_is_valid(validity, row)) return nullptr;
  duckdb_logical_type type = duckdb_vector_get_column_type(vector);
  // Destroys the type on each return, including those inside the switch; it must live that long
  // because the array and struct cases still read from it.
  struct Free {
    duckdb_logical_type& t;
    ~Free() { duckdb_destroy_logical_type(&t); }
  } free_type{type};
  const duckdb_type id = duckdb_get_type_id(type);
  switch (id) {
    case DUCKDB_TYPE_LIST: {
      // The elements of all rows lie in one child vector, and the entry names this row's slice:
      // offset 3 and length 2 stand for child rows 3 and 4.
      const auto entry = static_cast<const duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      json out = json::array();
      for (uint64_t i = 0; i < entry.length; ++i) out.push_back(vector_json(child, entry.offset + i));
      return out;
    }
    case DUCKDB_TYPE_ARRAY: {
      const uint64_t size = duckdb_array_type_array_size(type);
      duckdb_vector child = duckdb_array_vector_get_child(vector);
      json out = json::array();
      // Arrays have a fixed size and no entries: with size 3, row 2 owns child rows 6 to 8.
      for (uint64_t i = 0; i < size; ++i) out.push_back(vector_json(child, row * size + i));
      return out;
    }
    case DUCKDB_TYPE_MAP: {
      const auto entry = static_cast<const duckdb_list_entry*>(duckdb_vector_get_data(vector))[row];
      duckdb_vector entries = duckdb_list_vector_get_child(vector);
      duckdb_vector keys = duckdb_struct_vector_get_child(entries, 0);
      duckdb_vector values = duckdb_struct_vector_get_child(entries, 1);
      json out = json::object();
      for (uint64_t i = 0; i < entry.length; ++i)
        out[sql::vector_text(keys, entry.offset + i).value_or("NULL")] = vector_json(values, entry.offset + i);
      return out;
    }
    case DUCKDB_TYPE_STRUCT: {
      json out = json::object();
      const idx_t count = duckdb_struct_type_child_count(type);
      for (idx_t i = 0; i < count; ++i) {
        char* name = duckdb_struct_type_child_name(type, i);
        // Struct fields share the row number of their parent. The name is copied into the object
        // before it is freed below.
        out[name ? name : ""] = vector_json(duckdb_struct_vector_get_child(vector, i), row);
        duckdb_free(name);
      }
      return out;
    }
    default: {
      auto text = sql::vector_text(vector, row);
      if (!text) return nullptr;
      return cell_json(id, *text);
    }
  }
}

}  // namespace

// The caller owns the returned statement and must destroy it. `written` only supplies the first
// word named in the refusal; when it is empty, `sql` is used.
Result<duckdb_prepared_statement> prepare_one(duckdb_connection connection, const std::string& sql, bool query_only,
                                              std::string_view written) {
  duckdb_extracted_statements extracted = nullptr;
  idx_t count = duckdb_extract_statements(connection, sql.c_str(), &extracted);
  struct Free {
    duckdb_extracted_statements& e;
    ~Free() { duckdb_destroy_extracted(&e); }
  } free_extracted{extracted};
  // Zero covers an empty text as well as a syntax error, so DuckDB's own message is asked for
  // first and the fixed text is the fallback.
  if (count == 0) {
    return fail(
        sql::duckdb_error_text(extracted ? duckdb_extract_statements_error(extracted) : nullptr, "Empty query."));
  }
  if (count > 1) {
    // DuckDB runs a PIVOT without its values as a statement that finds them
    // and then the query; only the query form with its values is one.
    std::string_view text = sql;
    // Opening brackets are skipped too, so a PIVOT wrapped in them is still recognised.
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) || text.front() == '('))
      text.remove_prefix(1);
    if (ascii_iequal(text.substr(0, 5), "pivot"))
      return fail(
          "This PIVOT would run as more than one statement; name its values, e.g. PIVOT t ON col IN ('a', 'b') "
          "USING sum(x).");
    return fail("Send one statement at a time.");
  }
  duckdb_prepared_statement statement = nullptr;
  if (duckdb_prepare_extracted_statement(connection, extracted, 0, &statement) != DuckDBSuccess) {
    std::string message =
        sql::duckdb_error_text(duckdb_prepare_error(statement), "The statement could not be prepared.");
    duckdb_destroy_prepare(&statement);
    return fail(message);
  }
  if (query_only) {
    duckdb_statement_type type = duckdb_prepared_statement_type(statement);
    if (type != DUCKDB_STATEMENT_TYPE_SELECT && type != DUCKDB_STATEMENT_TYPE_EXPLAIN &&
        type != DUCKDB_STATEMENT_TYPE_PRAGMA) {
      duckdb_destroy_prepare(&statement);
      return fail(not_a_query(lowered_first_word(trim_unicode_white_space(written.empty() ? sql : written))));
    }
  }
  return statement;
}

Result<QueryRows> duckdb_query_rows(duckdb_connection connection, const std::string& sql, uint64_t limit,
                                    bool query_only) {
  FW_TRY(duckdb_prepared_statement statement, prepare_one(connection, sql, query_only));
  duckdb_result result;
  duckdb_state state = duckdb_execute_prepared_streaming(statement, &result);
  // Released before the state is checked, so success and failure both free it.
  duckdb_destroy_prepare(&statement);
  if (state != DuckDBSuccess) {
    std::string error = sql::result_error(&result);
    duckdb_destroy_result(&result);
    return fail(error);
  }
  QueryRows out;
  const idx_t column_count = duckdb_column_count(&result);
  std::vector<std::string> names;
  for (const auto& column : sql::result_columns(connection, &result)) {
    out.columns.push_back(column.name + " " + column.data_type);
    names.push_back(column.name);
  }
  uint64_t kept = 0;
  while (true) {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
    if (!chunk) break;
    const idx_t n = duckdb_data_chunk_get_size(chunk);
    // The limit was met exactly at the end of a chunk, and this further one is fetched only to
    // learn whether more rows exist. With a limit of 2048 and a first chunk of 2048 rows, the
    // second chunk sets the flag if it has rows; a limit of 100 is cut inside the first chunk
    // below.
    if (kept >= limit) {
      if (n > 0) out.more_rows_available = true;
      duckdb_destroy_data_chunk(&chunk);
      break;
    }
    const idx_t take = std::min<uint64_t>(n, limit - kept);
    if (take < n) out.more_rows_available = true;
    for (idx_t r = 0; r < take; ++r) {
      json row = json::object();
      for (idx_t c = 0; c < column_count && c < names.size(); ++c) {
        json value = vector_json(duckdb_data_chunk_get_vector(chunk, c), r);
        // NULL columns are left out of the row; `columns` still lists them.
        if (!value.is_null()) row[names[c]] = std::move(value);
      }
      out.rows.push_back(std::move(row));
    }
    kept += take;
    duckdb_destroy_data_chunk(&chunk);
    if (out.more_rows_available) break;
  }
  // A missing chunk can mean the end or an error while streaming, so the result is asked once
  // more; on an error the rows gathered so far are dropped.
  std::string failure = sql::duckdb_error_text(duckdb_result_error(&result), "");
  duckdb_destroy_result(&result);
  if (!failure.empty()) return fail(failure);
  return out;
}

// Meant for queries with one column, since the value read is that of the first key by name. No
// row, a NULL (which leaves the row empty) and a non-integer such as 3.5 all give 0.
Result<int64_t> first_integer(duckdb_connection connection, const std::string& sql) {
  FW_TRY(QueryRows rows, duckdb_query_rows(connection, sql, 1, false));
  if (rows.rows.empty() || rows.rows[0].empty()) return int64_t{0};
  const json& value = rows.rows[0].begin().value();
  return value.is_number_integer() ? value.get<int64_t>() : int64_t{0};
}

}  // namespace fw::mcp
