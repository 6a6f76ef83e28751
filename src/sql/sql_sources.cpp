/*
 * Turns files and addresses into things DuckDB can query, and lists or drops them again.
 * sql_add_source takes one of two paths: data files become a view over a reader call, while SQLite
 * and DuckDB files are attached read-only as databases. The reader call is plain SQL text from
 * sql_reader_for_path, which sql_data_source may replace, and later steps recognize it by its
 * first characters. Nothing is remembered between calls: sql_list_sources and sql_drop_source ask
 * DuckDB's catalog what exists, so the catalog is the only record of the workspace.
 */
#include "sql/sql_sources.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/regular_file.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_extensions.hpp"

namespace fw::sql {

namespace {

// An address without its query and fragment; a local path stays whole,
// whatever characters its name holds.
std::string_view cut_query(std::string_view s) {
  if (!is_http_url(s)) return s;
  size_t cut = s.find_first_of("?#");
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

// The SQL literal that names exactly the local file `path` to DuckDB's CSV,
// JSON and Parquet readers, which take every "*", "?" and "[" as a
// pattern: each of them stands alone in a bracket, which matches only
// itself. Addresses are left as they are.
std::string reader_path_literal(std::string_view path) {
  // For example, the local name a[1]*.csv becomes a[[]1][*].csv. A closing bracket needs no
  // wrapping, since it means nothing without an opening one.
  if (is_http_url(path)) return sql_string_literal(path);
  std::string exact;
  exact.reserve(path.size());
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[') {
      exact += '[';
      exact += c;
      exact += ']';
    } else {
      exact += c;
    }
  }
  return sql_string_literal(exact);
}

// Compares case exactly, so callers pass text already in lower case.
bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> endings) {
  for (auto e : endings)
    if (s.ends_with(e)) return true;
  return false;
}

// Sqlite and Duckdb files are attached as databases; Data goes through a reader function chosen by
// the file's ending.
enum class FileKind { Sqlite, Duckdb, Data };

// A local file is known by its first bytes, whatever its name says.
FileKind classify_local(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened counts as data, so the failure surfaces later from the reader.
  if (!f) return FileKind::Data;
  unsigned char head[16];
  size_t n = std::fread(head, 1, sizeof(head), f);
  std::fclose(f);
  // The signature is 15 characters and a zero byte, 16 in all, hence memcmp and not a string
  // comparison. DuckDB's mark sits at bytes 8 to 11, so 12 bytes are enough for it, and a shorter
  // file is data.
  if (n == 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0) return FileKind::Sqlite;
  if (n >= 12 && std::memcmp(head + 8, "DUCK", 4) == 0) return FileKind::Duckdb;
  return FileKind::Data;
}

const char* kSystemSchemas = "[information_schema, pg_catalog, pg_toast, mysql, performance_schema, sys]";

}  // namespace

// Names DuckDB uses for databases and schemas of its own. sql_add_source puts "db_" before such a
// name, while attach_remote_server refuses it.
bool is_reserved_database_name(std::string_view name) {
  return name == "temp" || name == "main" || name == "memory" || name == "system";
}

bool is_http_url(std::string_view text) {
  std::string head = ascii_lower(text.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Makes a name from the last path segment up to its first dot: "2024 Sales.csv.gz" is cut to "2024
// Sales", becomes "2024_sales", and ends as "t_2024_sales" because it starts with a digit. The
// result holds only a to z, 0 to 9 and "_".
std::string sql_default_table_name(std::string_view path) {
  std::string_view rest = cut_query(path);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  size_t slash = rest.rfind('/');
  std::string_view file = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (file == "." || file == "..") file = {};
  // The first dot, not the last, so that double endings such as .csv.gz go entirely; a name like
  // ".hidden.csv" leaves nothing here and ends as "t_".
  size_t dot = file.find('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);

  std::string name;
  for (size_t i = 0; i < file.size();) {
    auto c = static_cast<unsigned char>(file[i]);
    if (c < 0x80) {
      const char l = ascii_lower(static_cast<char>(c));
      bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9');
      name += keep ? l : '_';
      ++i;
      continue;
    }
    // One non-ASCII character (or one undecodable byte) becomes one "_".
    name += '_';
    i += std::max<size_t>(1, decode_utf8(file, i).length);
  }
  // Underscores are trimmed at both ends but kept inside: "(old) data" gives "_old__data", then
  // "old__data".
  size_t a = name.find_first_not_of('_');
  if (a == std::string::npos)
    name.clear();
  else
    name = name.substr(a, name.find_last_not_of('_') - a + 1);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "t_" + name;
  return name;
}

// Chooses the reader by the ending alone, after dropping the query and compression endings, so
// "A.CSV.GZ" is read as CSV. sql_data_source and sql_add_source test the returned text for
// "read_parquet(", "read_xlsx(" and "read_", so a change to these spellings must be made there
// too.
Result<std::string> sql_reader_for_path(std::string_view path) {
  std::string test = ascii_lower(cut_query(path));
  while (test.ends_with(".gz")) test.resize(test.size() - 3);
  while (test.ends_with(".zst")) test.resize(test.size() - 4);
  std::string refusal = std::string(path) +
                        ": only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be "
                        "added.";
  if (test.empty()) return fail(refusal);
  // Uses the path as it stands, because the bracket wrapping is meant for the CSV, JSON and
  // Parquet readers only.
  if (ends_with_any(test, {".xlsx", ".xlsm"})) return "read_xlsx(" + sql_string_literal(path) + ")";
  const std::string literal = reader_path_literal(path);
  if (test.ends_with(".xls"))
    return fail(std::string(path) +
                ": the old Excel 97–2003 format (.xls) cannot be read. Save it as .xlsx and add that.");
  if (ends_with_any(test, {".parquet", ".pq"})) return "read_parquet(" + literal + ")";
  if (ends_with_any(test, {".csv", ".tsv", ".tab", ".txt", ".psv"})) return "read_csv(" + literal + ")";
  if (ends_with_any(test, {".jsonl", ".ndjson"})) return "read_json(" + literal + ", format = 'newline_delimited')";
  if (test.ends_with(".json")) return "read_json(" + literal + ")";
  return fail(refusal);
}

// The order of the tests matters, since the search for "INT" matches anywhere in the text.
// "INTEGER[]" and "STRUCT(a INTEGER)" must be caught as nested first, and INTERVAL as temporal.
// The loose search in turn covers BIGINT, HUGEINT and the unsigned types at once. Types no test
// matches, such as VARCHAR and UUID, count as strings.
std::string duckdb_type_family(std::string_view type_text) {
  std::string t = ascii_upper(type_text);
  auto starts = [&](std::initializer_list<std::string_view> ps) {
    for (auto p : ps)
      if (t.starts_with(p)) return true;
    return false;
  };
  if (t.ends_with("]")) return "nested";
  if (starts({"STRUCT", "MAP", "UNION"})) return "nested";
  if (starts({"DECIMAL"})) return "decimal";
  if (starts({"FLOAT", "DOUBLE", "REAL"})) return "float";
  if (starts({"INTERVAL"})) return "temporal";
  if (t.find("INT") != std::string::npos) return "integer";
  if (t == "BOOLEAN") return "boolean";
  if (starts({"DATE", "TIME"})) return "temporal";
  if (t == "BLOB" || starts({"BIT"})) return "binary";
  return "string";
}

// One query serves both uses: without a table the parameter is NULL and the filter lets every
// table through. The table is bound twice because the filter has two placeholders.
Result<std::map<std::string, std::vector<SqlColumn>>> sql_main_columns(duckdb_connection connection,
                                                                       const std::optional<std::string>& table) {
  FW_TRY(auto rows, query_rows(connection,
                               "SELECT table_name, column_name, data_type FROM duckdb_columns()\n"
                               "  WHERE NOT internal AND schema_name = 'main' AND database_name = current_database()\n"
                               "  AND (?::VARCHAR IS NULL OR table_name = ?::VARCHAR)\n"
                               "  ORDER BY table_name, column_index",
                               {table, table}));
  std::map<std::string, std::vector<SqlColumn>> out;
  for (const auto& row : rows) {
    if (row.size() < 3 || !row[0] || !row[1] || !row[2]) continue;
    auto& columns = out[*row[0]];
    SqlColumn c;
    // Counts from 0 within each table, which is right only because the query orders by
    // column_index.
    c.index = columns.size();
    c.name = *row[1];
    c.data_type = *row[2];
    c.family = duckdb_type_family(*row[2]);
    columns.push_back(std::move(c));
  }
  return out;
}

std::string sql_source_name(const std::string& path, const std::optional<std::string>& name) {
  // A blank name counts as none; any other is returned as typed, without trimming.
  if (name && name->find_first_not_of(" \t\n\r\f\v") != std::string::npos) return *name;
  return sql_default_table_name(path);
}

// Remote Parquet can be read even when httpfs is not loaded, through parquet_url. Its extra
// file_row_number column is excluded so that the view shows the file's own columns either way.
Result<std::string> sql_data_source(duckdb_connection connection, const std::string& path) {
  FW_TRY(std::string source, sql_reader_for_path(path));
  if (is_http_url(path) && source.starts_with("read_parquet(")) {
    auto httpfs =
        query_count(connection, "SELECT count(*) FROM duckdb_extensions() WHERE loaded AND extension_name = ?",
                    {std::string("httpfs")});
    // A failed check is treated as httpfs not being loaded.
    if (!httpfs || *httpfs == 0)
      source = "(SELECT * EXCLUDE (file_row_number) FROM parquet_url(" + sql_string_literal(path) + "))";
  }
  return source;
}

Result<SqlSource> sql_add_source(duckdb_connection connection, const std::string& path, const std::string& name) {
  bool remote = is_http_url(path);
  FileKind kind = FileKind::Data;
  // The bytes of a remote file are not at hand, so its ending decides its kind; a local file is
  // opened and judged by its content.
  if (remote) {
    std::string test = ascii_lower(cut_query(path));
    if (ends_with_any(test, {".duckdb", ".ddb"}))
      kind = FileKind::Duckdb;
    else if (ends_with_any(test, {".sqlite", ".sqlite3", ".db", ".db3", ".s3db", ".sl3"}))
      return fail("SQLite cannot be read over a URL. Download the file and open it locally.");
  } else {
    // Must come before classify_local, whose fopen would wait on a named pipe that has no writer.
    FW_TRY_STATUS(require_regular_file(path));
    kind = classify_local(path);
  }

  // Sources that need an extension say so themselves: DuckDB's own error
  // would advise an install this program never runs on its own.
  if (kind == FileKind::Sqlite) FW_TRY_STATUS(require_extension(connection, "sqlite_scanner", "SQLite files"));
  if (remote && kind == FileKind::Duckdb)
    FW_TRY_STATUS(require_extension(connection, "httpfs", "Files at http(s) addresses"));

  if (kind == FileKind::Data) {
    // The parquet_url form starts with "(SELECT", not "read_", and so passes the httpfs test
    // below.
    FW_TRY(std::string source, sql_data_source(connection, path));
    if (source.starts_with("read_xlsx(")) FW_TRY_STATUS(require_extension(connection, "excel", "Excel files"));
    // Remote Parquet without HTTP support reads through parquet_url.
    if (remote && source.starts_with("read_"))
      FW_TRY_STATUS(require_extension(connection, "httpfs", "Files at http(s) addresses"));
    // The view stores the query, not the rows. DuckDB binds the query while creating the view, so
    // a file it cannot read fails here, and adding the same name again replaces the earlier view.
    FW_TRY_STATUS(
        execute_batch(connection, "CREATE OR REPLACE VIEW " + sql_identifier(name) + " AS SELECT * FROM " + source));
    FW_TRY(auto columns, sql_main_columns(connection, name));
    SqlSource s;
    s.name = name;
    s.path = path;
    if (auto it = columns.find(name); it != columns.end()) s.columns = std::move(it->second);
    s.kind = "table";
    return s;
  }

  // A file to be named "main" is attached as "db_main". The returned source carries this alias,
  // and later statements and sql_drop_source must use it.
  std::string alias = is_reserved_database_name(name) ? "db_" + name : name;
  std::string options = kind == FileKind::Sqlite ? "TYPE sqlite, READ_ONLY" : "READ_ONLY";
  // Detaching first allows a file to be added again under its name. No columns are filled in for a
  // database; sql_list_sources reads its tables.
  FW_TRY_STATUS(execute_batch(connection, "DETACH DATABASE IF EXISTS " + sql_identifier(alias) + "; ATTACH " +
                                              sql_string_literal(path) + " AS " + sql_identifier(alias) + " (" +
                                              options + ");"));
  SqlSource s;
  s.name = alias;
  s.path = path;
  s.kind = "database";
  s.engine = kind == FileKind::Sqlite ? "sqlite" : "duckdb";
  return s;
}

// Looks for an attached database first, then a view, then a table. If a database and a view share
// the name, the database goes and the view stays; a name that matches nothing succeeds without
// effect.
Status sql_drop_source(duckdb_connection connection, const std::string& name) {
  FW_TRY(uint64_t attached,
         query_count(connection, "SELECT count(*) FROM duckdb_databases() WHERE NOT internal AND database_name = ?",
                     {name}));
  // Reserved names skip the detach, so dropping a table called "memory" cannot aim at the
  // in-memory database itself. The secret exists only for servers attached with a password, hence
  // IF EXISTS.
  if (attached > 0 && !is_reserved_database_name(name))
    return execute_batch(connection, "DETACH DATABASE " + sql_identifier(name) + "; DROP TEMPORARY SECRET IF EXISTS " +
                                         sql_identifier("fennowick_server_" + name) + ";");
  // DuckDB refuses "DROP VIEW IF EXISTS" on a table (and the reverse), so
  // the name's kind decides which drop runs.
  FW_TRY(uint64_t views, query_count(connection,
                                     "SELECT count(*) FROM duckdb_views() WHERE NOT internal AND schema_name = 'main' "
                                     "AND database_name = current_database() AND view_name = ?",
                                     {name}));
  return execute_batch(connection,
                       (views > 0 ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + sql_identifier(name) + ";");
}

// Returns one flat list: the tables and views of the current database's main schema first, then
// each attached database followed directly by its own tables. The grouping below depends on that
// order.
Result<std::vector<SqlSource>> sql_list_sources(duckdb_connection connection) {
  std::vector<SqlSource> out;
  FW_TRY(auto names, query_rows(connection,
                                "SELECT table_name FROM duckdb_tables()\n"
                                "  WHERE NOT internal AND schema_name = 'main' AND database_name = current_database()\n"
                                "  UNION SELECT view_name FROM duckdb_views()\n"
                                "  WHERE NOT internal AND schema_name = 'main' AND database_name = current_database()\n"
                                "  ORDER BY 1"));
  FW_TRY(auto columns, sql_main_columns(connection, std::nullopt));
  for (const auto& row : names) {
    if (row.empty() || !row[0]) continue;
    SqlSource s;
    s.name = *row[0];
    if (auto it = columns.find(s.name); it != columns.end()) s.columns = it->second;
    s.kind = "table";
    out.push_back(std::move(s));
  }

  FW_TRY(auto databases,
         query_rows(connection,
                    "SELECT database_name, path, type FROM duckdb_databases()\n"
                    "  WHERE NOT internal AND database_name NOT IN ('memory', 'system', 'temp') ORDER BY 1"));
  // Prepared once and run again for each database with only the name changed.
  FW_TRY(auto column_query,
         Prepared::prepare(connection,
                           "SELECT schema_name, table_name, column_name, data_type FROM duckdb_columns()\n"
                           "  WHERE database_name = ? AND schema_name NOT IN (SELECT unnest(?::VARCHAR[]))\n"
                           "  ORDER BY schema_name, table_name, column_index"));
  for (const auto& db : databases) {
    if (db.size() < 3 || !db[0]) continue;
    const std::string& db_name = *db[0];
    FW_TRY(auto rows, column_query.rows({db_name, std::string(kSystemSchemas)}));
    SqlSource entry;
    entry.name = db_name;
    entry.path = db[1];
    entry.kind = "database";
    entry.engine = db[2];
    out.push_back(std::move(entry));
    for (const auto& row : rows) {
      if (row.size() < 4 || !row[1] || !row[2] || !row[3]) continue;
      std::optional<std::string> schema = row[0];
      // The default schema is left unset, so a schema appears only where it is needed to tell
      // tables apart.
      if (schema && *schema == "main") schema.reset();
      SqlSource* last = &out.back();
      // Rows arrive sorted by schema and table, so comparing with the last entry is enough to
      // group them: (main, a, id), (main, a, n), (s2, a, id) make two tables, the first with two
      // columns. A database's first row finds the database entry itself, whose kind differs, and
      // starts a table.
      bool same = last->kind == "table" && last->database == db_name && last->name == *row[1] && last->schema == schema;
      if (!same) {
        SqlSource t;
        t.name = *row[1];
        t.kind = "table";
        t.database = db_name;
        t.schema = schema;
        out.push_back(std::move(t));
        // Taken again because push_back may have moved the entries.
        last = &out.back();
      }
      SqlColumn c;
      c.index = last->columns.size();
      c.name = *row[2];
      c.data_type = *row[3];
      c.family = duckdb_type_family(*row[3]);
      last->columns.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace fw::sql
