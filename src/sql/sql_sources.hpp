#pragma once
// Sources of the SQL workspace: local files and http(s) URLs become views
// over DuckDB's readers or read-only attached databases; names are dropped
// again; the catalogue lists everything the connection can query.
#include <duckdb.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "sql/sql_values.hpp"

namespace fw::sql {

// One source as the interface sees it.
struct SqlSource {
  std::string name;
  std::optional<std::string> path;
  std::vector<SqlColumn> columns;
  std::string kind;  // "table" or "database"
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> engine;
};

// DuckDB's own database names, never given to a source nor detached.
bool is_reserved_database_name(std::string_view name);

// True for texts that begin with "http://" or "https://" (any ASCII case).
bool is_http_url(std::string_view text);

// The default name of a source made from a path or URL: the file name up to
// its first ".", lower-cased, other characters as "_", "t_" before a name
// that is empty or starts with a digit.
std::string sql_default_table_name(std::string_view path);

// The DuckDB table expression that reads a data file, chosen by its
// extension (compression suffixes aside), or the refusal sentence.
Result<std::string> sql_reader_for_path(std::string_view path);

// What a view over a data file selects from: the reader expression, or for
// a remote Parquet file while DuckDB's HTTP support is not loaded, the
// workspace's own range reader of it.
Result<std::string> sql_data_source(duckdb_connection connection, const std::string& path);

// The family of a DuckDB type text as duckdb_columns() writes it.
std::string duckdb_type_family(std::string_view type_text);

// Columns of the workspace's own tables and views (all, or one name).
Result<std::map<std::string, std::vector<SqlColumn>>> sql_main_columns(duckdb_connection connection,
                                                                       const std::optional<std::string>& table);

// Bodies of sql_add_file, sql_drop_table and sql_tables on the open connection.
Result<SqlSource> sql_add_source(duckdb_connection connection, const std::string& path, const std::string& name);
Status sql_drop_source(duckdb_connection connection, const std::string& name);
Result<std::vector<SqlSource>> sql_list_sources(duckdb_connection connection);

// The name a source gets: the given name when it holds more than white
// space (used as given), else the default name of the path.
std::string sql_source_name(const std::string& path, const std::optional<std::string>& name);

}  // namespace fw::sql
