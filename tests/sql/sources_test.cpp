// Sources and catalogue of the workspace against real files and DuckDB.
#include <gtest/gtest.h>

#include <fstream>

#include "sql/sql_engine.hpp"
#include "sql/sql_sources.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

namespace fs = std::filesystem;
using fw::test::invoke;

// Sources added through this app stay in its workspace for later calls. Tests that count the whole
// catalogue use a SqlState of their own.
App& app() { return fw::test::headless_app(); }

// The stream closes on return, so the bytes are in the file before DuckDB opens it. The folder
// must already exist, and binary mode writes line ends and NUL bytes unchanged.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Returns the text with its surrounding quotes and escapes, ready to be pasted into an argument
// object.
std::string json_string(const std::string& s) { return Json(s).dump(); }

TEST(SourceNames, DefaultNameFromPathOrUrl) {
  // The name is the last path part up to its first dot, in lower case, with other characters
  // turned into underscores and outer underscores trimmed. "2024 Sales" starts with a digit and so
  // becomes t_2024_sales. For a URL the query and fragment go first, otherwise the slash in
  // "a/b.csv" would be taken for the last one in the path.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/data/sales.2024.csv.gz", "sales"},
      {"/data/2024 Sales.csv", "t_2024_sales"},
      {"/data/.csv", "t_"},
      {"https://host.example/dir/Sales.parquet?sig=a/b.csv#frag", "sales"},
      {"/data/Ünïcode-Fïle.csv", "n_code_f_le"},
      {"/data/folder/", "folder"},
      {"__x__.json", "x"},
      {"relative/Mixed_Case9.tsv", "mixed_case9"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_default_table_name(c.path), c.name) << c.path;

  EXPECT_EQ(sql_source_name("/a/b.csv", std::nullopt), "b");
  // A name of blanks alone counts as no name, while any other is used exactly as given, outer
  // spaces included.
  EXPECT_EQ(sql_source_name("/a/b.csv", std::string(" \t ")), "b");
  EXPECT_EQ(sql_source_name("/a/b.csv", std::string(" spaced ")), " spaced ");
}

// The extension is matched without regard to case. A final .gz is removed first and then a .zst,
// so .csv.zst.gz is read as CSV while .csv.gz.zst is refused.
TEST(SourceReaders, ChosenByExtensionAfterCompressionSuffixes) {
  // In local paths the characters [, * and ? are wrapped in brackets so that DuckDB matches them
  // literally: brack[1] turns into brack[[]1]. URLs are passed on unchanged. Only a URL has its
  // query ignored when the extension is looked up, so the local name a.json?x=1 has no known
  // extension.
  struct Case {
    const char* path;
    const char* reader;  // or the refusal
  } cases[] = {
      {"/d/a.XLSX", "read_xlsx('/d/a.XLSX')"},
      {"/d/a.xlsm", "read_xlsx('/d/a.xlsm')"},
      {"/d/a.xls", "/d/a.xls: the old Excel 97–2003 format (.xls) cannot be read. Save it as .xlsx and add that."},
      {"/d/a.pq", "read_parquet('/d/a.pq')"},
      {"/d/a.csv.gz", "read_csv('/d/a.csv.gz')"},
      {"/d/a.csv.zst.gz", "read_csv('/d/a.csv.zst.gz')"},
      {"/d/a.tab", "read_csv('/d/a.tab')"},
      {"/d/o'brien.psv", "read_csv('/d/o''brien.psv')"},
      {"/d/a.ndjson", "read_json('/d/a.ndjson', format = 'newline_delimited')"},
      {"https://h.example/a.json?x=1#top", "read_json('https://h.example/a.json?x=1#top')"},
      {"https://h.example/a[1].csv", "read_csv('https://h.example/a[1].csv')"},
      {"/d/brack[1].csv", "read_csv('/d/brack[[]1].csv')"},
      {"/d/star*.parquet", "read_parquet('/d/star[*].parquet')"},
      {"/d/q?x#y.jsonl", "read_json('/d/q[?]x#y.jsonl', format = 'newline_delimited')"},
      {"/d/[a]/o'b?.json", "read_json('/d/[[]a]/o''b[?].json')"},
      {"/d/a.json?x=1",
       "/d/a.json?x=1: only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be "
       "added."},
      {"/d/a.csv.gz.zst",
       "/d/a.csv.gz.zst: only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be "
       "added."},
      {"/d/a.gz",
       "/d/a.gz: only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be added."},
      {".gz",
       ".gz: only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be added."},
  };
  for (const auto& c : cases) {
    auto r = sql_reader_for_path(c.path);
    EXPECT_EQ(r.ok() ? *r : r.message(), c.reader) << c.path;
  }
}

TEST(SourceTypes, FamilyOfDuckdbTypeTexts) {
  // The order of the checks shows in names that fit several families: INTEGER[] is nested although
  // it names an integer, and INTERVAL is temporal although it begins with INT. Letter case and the
  // numbers in DECIMAL(18,3) make no difference.
  struct Case {
    const char* type;
    const char* family;
  } cases[] = {{"INTEGER[]", "nested"},
               {"STRUCT(a INTEGER)", "nested"},
               {"map(varchar, integer)", "nested"},
               {"DECIMAL(18,3)", "decimal"},
               {"REAL", "float"},
               {"INTERVAL", "temporal"},
               {"UBIGINT", "integer"},
               {"POINT", "integer"},
               {"BOOLEAN", "boolean"},
               {"BOOL", "string"},
               {"TIMESTAMP WITH TIME ZONE", "temporal"},
               {"DATE", "temporal"},
               {"BLOB", "binary"},
               {"BIT", "binary"},
               {"VARCHAR", "string"},
               {"UUID", "string"}};
  for (const auto& c : cases) EXPECT_EQ(duckdb_type_family(c.type), c.family) << c.type;
}

TEST(SourceFiles, DataFilesBecomeViewsWithTheirColumns) {
  fs::path dir = fw::test::fresh_dir("sources");
  // The apostrophe and the space try the quoting of the path in SQL, and each becomes an
  // underscore in the default name.
  write_file(dir / "o'brien people.csv", "id,name,score\n1,Ann,2.5\n2,Bob,3.5\n");
  auto added = invoke(app(), "sql_add_file", R"({"path":)" + json_string((dir / "o'brien people.csv").string()) + "}");
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value["name"], "o_brien_people");
  EXPECT_EQ(added.value["kind"], "table");
  EXPECT_EQ(added.value["path"], (dir / "o'brien people.csv").string());
  // The view belongs to the workspace itself, so it names neither an attached database nor an
  // engine.
  EXPECT_TRUE(added.value["database"].is_null() && added.value["engine"].is_null());
  ASSERT_EQ(added.value["columns"].size(), 3u);
  EXPECT_EQ(added.value["columns"][2]["name"], "score");
  EXPECT_EQ(added.value["columns"][2]["index"], 2);
  EXPECT_EQ(added.value["columns"][2]["family"], "float");

  // A name with a double quote, and a second file under the same name
  // replacing the first without a word.
  write_file(dir / "b.csv", "only\nx\n");
  auto named =
      invoke(app(), "sql_add_file", R"({"path":)" + json_string((dir / "b.csv").string()) + R"(,"name":"we\"ird"})");
  ASSERT_TRUE(named.ok) << named.value.dump();
  EXPECT_EQ(named.value["name"], "we\"ird");
  auto replaced = invoke(app(), "sql_add_file",
                         R"({"path":)" + json_string((dir / "o'brien people.csv").string()) + R"(,"name":"we\"ird"})");
  ASSERT_TRUE(replaced.ok);
  // Three columns instead of the single one of b.csv show that the name now leads to the second
  // file.
  EXPECT_EQ(replaced.value["columns"].size(), 3u);

  // Two layers of quoting: the double quote in the name is doubled for SQL, and each double quote
  // is then escaped with a backslash for JSON.
  auto run = invoke(app(), "sql_run", R"({"statements":["SELECT sum(score) FROM \"we\"\"ird\""]})");
  ASSERT_TRUE(run.ok) << run.value.dump();
  auto c =
      invoke(app(), "sql_read_cell", R"({"id":")" + run.value["id"].get<std::string>() + R"(","row":0,"column":0})");
  EXPECT_EQ(c.value, "6.0");
}

// The values of column a of the source "p", in order, joined by commas.
Json rows_of_p() {
  // Joining the values in sorted order makes an extra file visible: if both a file and its
  // neighbour were read, the answer would be "3,4" instead of "3".
  auto run = invoke(app(), "sql_run", R"({"statements":["SELECT string_agg(a::VARCHAR, ',' ORDER BY a) FROM p"]})");
  // A failed query is returned as text, so the caller's comparison fails and prints the cause.
  if (!run.ok) return "error: " + run.value.dump();
  return invoke(app(), "sql_read_cell", R"({"id":")" + run.value["id"].get<std::string>() + R"(","row":0,"column":0})")
      .value;
}

// A local file is read as exactly the file named, whatever characters its
// name holds: never as a pattern that picks other files beside it.
TEST(SourceFiles, ALocalFileNameIsNeverAPattern) {
  fs::path dir = fw::test::fresh_dir("sources-patterns");
  // The special characters may also stand in a folder name: as a pattern, sub[x] matches the
  // folder subx created next to it.
  fs::create_directories(dir / "sub[x]");
  fs::create_directories(dir / "subx");
  struct Case {
    const char* file;
    const char* contents;
    const char* alike;  // a file beside it that the name matches as a pattern
    const char* alike_contents;
    const char* rows;
  } cases[] = {
      {"brack[1].csv", "a\n1\n", "brack1.csv", "a\n2\n", "1"},
      {"star*.csv", "a\n3\n", "star5.csv", "a\n4\n", "3"},
      {"q?x.csv", "a\n5\n", "qqx.csv", "a\n6\n", "5"},
      {"l[1].jsonl", "{\"a\":7}\n", "l1.jsonl", "{\"a\":8}\n", "7"},
      {"sub[x]/f.json", "[{\"a\":9}]", "subx/f.json", "[{\"a\":10}]", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.contents);
    // The neighbour has to exist before the source is added, otherwise a name taken as a pattern
    // would have nothing wrong to match.
    write_file(dir / c.alike, c.alike_contents);
    // The name "p" is used again in each round, so each file replaces the source before it.
    auto added =
        invoke(app(), "sql_add_file", R"({"path":)" + json_string((dir / c.file).string()) + R"(,"name":"p"})");
    ASSERT_TRUE(added.ok) << added.value.dump();
    EXPECT_EQ(rows_of_p(), c.rows);
  }
  // Parquet, written by DuckDB itself beside a file its name matches.
  const fs::path parquet = dir / "p[1].parquet";
  // The two files hold different values, so the answer 11 can come only from the file whose name
  // has the brackets.
  const std::string copies[] = {
      "COPY (SELECT 11 AS a) TO " + sql_string_literal(parquet.string()) + " (FORMAT parquet)",
      "COPY (SELECT 12 AS a) TO " + sql_string_literal((dir / "p1.parquet").string()) + " (FORMAT parquet)"};
  auto wrote = invoke(app(), "sql_run", Json{{"statements", copies}}.dump());
  ASSERT_TRUE(wrote.ok) << wrote.value.dump();
  auto added = invoke(app(), "sql_add_file", R"({"path":)" + json_string(parquet.string()) + R"(,"name":"p"})");
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(rows_of_p(), "11");
}

TEST(SourceFiles, ContentDecidesSqliteAndDuckdbFiles) {
  fs::path dir = fw::test::fresh_dir("kinds");
  // A SQLite database whose name says CSV is attached as SQLite (which needs
  // DuckDB's SQLite support, absent here).
  write_file(dir / "looks.csv", std::string("SQLite format 3\0", 16) + std::string(100, '\0'));
  auto sqlite = invoke(app(), "sql_add_file", R"({"path":)" + json_string((dir / "looks.csv").string()) + "}");
  ASSERT_FALSE(sqlite.ok);
  // The refusal speaks of SQLite although the name ends in .csv, so the first bytes of the file
  // outweigh its extension.
  EXPECT_TRUE(sqlite.value.get<std::string>().starts_with("SQLite files need")) << sqlite.value.dump();

  // A text file named .db is a data file, refused by its extension.
  write_file(dir / "notes.db", "a,b\n1,2\n");
  auto text = invoke(app(), "sql_add_file", R"({"path":)" + json_string((dir / "notes.db").string()) + "}");
  EXPECT_EQ(text.value,
            (dir / "notes.db").string() +
                ": only CSV, TSV, Parquet, JSON, JSONL / NDJSON, Excel (.xlsx), SQLite and DuckDB files can be added.");

  // The scheme and the extension are recognised in any case and the query is ignored, so this
  // counts as a .db file at a URL and is refused by its name.
  auto url_db = invoke(app(), "sql_add_file", R"({"path":"HTTPS://host.example/x.DB?download=1"})");
  EXPECT_EQ(url_db.value, "SQLite cannot be read over a URL. Download the file and open it locally.");
}

TEST(SourceFiles, AMissingExtensionIsNamedWithTheWayToGetIt) {
  fs::path dir = fw::test::fresh_dir("missing-extension");
  // The length of 16 is given because the header ends in a NUL byte; without it the string would
  // stop after the 15 visible characters.
  write_file(dir / "shop.sqlite", std::string("SQLite format 3\0", 16) + std::string(100, '\0'));
  // The contents are no workbook, but the check for the extension comes before the file is read as
  // one, so the sentence about the excel extension is the answer.
  write_file(dir / "book.xlsx", "PK\x03\x04 not really a workbook");
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "shop.sqlite").string(),
       "SQLite files need DuckDB's sqlite_scanner extension, which is not installed: load it with "
       "sql_load_extension (name \"sqlite_scanner\") and try again."},
      {(dir / "book.xlsx").string(),
       "Excel files need DuckDB's excel extension, which is not installed: load it with sql_load_extension "
       "(name \"excel\") and try again."},
      {"https://host.example/data/a.csv",
       "Files at http(s) addresses need DuckDB's httpfs extension, which is not installed: load it with "
       "sql_load_extension (name \"httpfs\") and try again."},
      {"https://host.example/data/a.duckdb",
       "Files at http(s) addresses need DuckDB's httpfs extension, which is not installed: load it with "
       "sql_load_extension (name \"httpfs\") and try again."},
  };
  for (const auto& [path, sentence] : cases) {
    SCOPED_TRACE(path);
    auto out = invoke(app(), "sql_add_file", R"({"path":)" + json_string(path) + "}");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, sentence);
  }
  // The refused additions must leave nothing behind: the catalogue can still be listed and has no
  // source called "book".
  auto tables = invoke(app(), "sql_tables");
  ASSERT_TRUE(tables.ok);
  for (const auto& t : tables.value) EXPECT_NE(t["name"], "book");
}

TEST(SourceFiles, DuckdbFileAttachedReadOnlyAndListed) {
  fs::path dir = fw::test::fresh_dir("duck");
  std::string file = (dir / "main.duckdb").string();
  {
    // This engine only creates the file. DETACH and the end of the block let go of it before the
    // second state attaches the same file.
    SqlState maker;
    auto made = with_sql_engine(maker, [&](duckdb_connection c) {
      return execute_batch(
          c, "ATTACH " + sql_string_literal(file) +
                 " AS w; CREATE SCHEMA w.sales; CREATE TABLE w.sales.orders(id INT, total DECIMAL(18,3), tags "
                 "VARCHAR[]); CREATE TABLE w.plain(x INT); DETACH w;");
    });
    ASSERT_TRUE(made.ok()) << made.message();
  }
  SqlState state;
  // "main" is the name of DuckDB's default schema, so the alias gets a prefix and becomes db_main.
  auto added = with_sql_engine(state, [&](duckdb_connection c) { return sql_add_source(c, file, "main"); });
  ASSERT_TRUE(added.ok()) << added.message();
  EXPECT_EQ(added->name, "db_main");
  EXPECT_EQ(added->kind, "database");
  EXPECT_EQ(added->engine, "duckdb");
  EXPECT_TRUE(added->columns.empty());

  auto listed = with_sql_engine(state, [](duckdb_connection c) { return sql_list_sources(c); });
  ASSERT_TRUE(listed.ok()) << listed.message();
  // One entry for the attached database itself and one for each of its two tables. The database
  // entry has a path and no columns; the tables point to it through their database field.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "db_main");
  EXPECT_EQ((*listed)[0].path, file);
  EXPECT_EQ((*listed)[1].name, "plain");
  EXPECT_EQ((*listed)[1].schema, std::nullopt);  // "main" is written as none
  EXPECT_EQ((*listed)[1].database, "db_main");
  EXPECT_EQ((*listed)[2].name, "orders");
  EXPECT_EQ((*listed)[2].schema, "sales");
  ASSERT_EQ((*listed)[2].columns.size(), 3u);
  EXPECT_EQ((*listed)[2].columns[1].data_type, "DECIMAL(18,3)");
  EXPECT_EQ((*listed)[2].columns[1].family, "decimal");
  // The column is VARCHAR[], and the list makes it nested whatever its elements are.
  EXPECT_EQ((*listed)[2].columns[2].family, "nested");
  EXPECT_EQ((*listed)[2].columns[2].index, 2u);

  // Read-only: writing into it fails.
  auto write = with_sql_engine(
      state, [](duckdb_connection c) { return execute_batch(c, "INSERT INTO db_main.plain VALUES (1)"); });
  EXPECT_FALSE(write.ok());

  // "main" is never detached; the alias is.
  auto keep = with_sql_engine(state, [](duckdb_connection c) { return sql_drop_source(c, "main"); });
  // Asking to drop "main" succeeds without doing anything, so a caller sees no error.
  EXPECT_TRUE(keep.ok()) << keep.message();
  auto drop = with_sql_engine(state, [](duckdb_connection c) { return sql_drop_source(c, "db_main"); });
  EXPECT_TRUE(drop.ok()) << drop.message();
  auto empty = with_sql_engine(state, [](duckdb_connection c) { return sql_list_sources(c); });
  ASSERT_TRUE(empty.ok());
  // Dropping the alias takes its tables out of the list as well, since they were there only
  // through the attached database.
  EXPECT_TRUE(empty->empty());
}

TEST(SourceFiles, RemoteParquetReadsThroughTheRangeReaderWithoutHttpSupport) {
  SqlState state;
  // The result is a piece of SQL to put after FROM, and this test compares its text without
  // running it. The extension is read from the path, ahead of the query.
  auto source = with_sql_engine(state, [](duckdb_connection c) {
    return sql_data_source(c, "https://host.example/data/Sales.parquet?X-Sig=a'b");
  });
  ASSERT_TRUE(source.ok());
  // The apostrophe in the query is doubled for the SQL literal, and the file_row_number column is
  // left out so that it does not show up among the file's own columns.
  EXPECT_EQ(
      *source,
      "(SELECT * EXCLUDE (file_row_number) FROM parquet_url('https://host.example/data/Sales.parquet?X-Sig=a''b'))");
  EXPECT_EQ(sql_default_table_name("https://host.example/data/Sales.parquet?X-Sig=a'b"), "sales");
  auto csv =
      with_sql_engine(state, [](duckdb_connection c) { return sql_data_source(c, "https://host.example/a.csv"); });
  // Only the Parquet address goes through parquet_url; a CSV address keeps the ordinary reader.
  EXPECT_EQ(*csv, "read_csv('https://host.example/a.csv')");
}

TEST(SourceCatalogue, TablesAndViewsWithColumnsThenDrop) {
  SqlState state;
  auto fresh = with_sql_engine(state, [](duckdb_connection c) { return sql_list_sources(c); });
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->empty());
  ASSERT_TRUE(with_sql_engine(state, [](duckdb_connection c) {
                return execute_batch(c,
                                     "CREATE TABLE b(x INTEGER, y INTERVAL); CREATE VIEW a AS SELECT 1::BOOLEAN AS f;");
              }).ok());
  auto listed = with_sql_engine(state, [](duckdb_connection c) { return sql_list_sources(c); });
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // The view was created after the table and still comes first, so the order is not that of
  // creation.
  EXPECT_EQ((*listed)[0].name, "a");
  EXPECT_EQ((*listed)[0].columns[0].family, "boolean");
  EXPECT_EQ((*listed)[1].columns[1].data_type, "INTERVAL");
  EXPECT_EQ((*listed)[1].columns[1].family, "temporal");
  // A table made by plain SQL has no file behind it, so its path is empty.
  EXPECT_EQ((*listed)[1].path, std::nullopt);

  // The same call removes the view here and the table on the next line; the caller does not say
  // which kind it is.
  ASSERT_TRUE(with_sql_engine(state, [](duckdb_connection c) { return sql_drop_source(c, "a"); }).ok());
  ASSERT_TRUE(with_sql_engine(state, [](duckdb_connection c) { return sql_drop_source(c, "b"); }).ok());
  auto after = with_sql_engine(state, [](duckdb_connection c) { return sql_list_sources(c); });
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace fw::sql
