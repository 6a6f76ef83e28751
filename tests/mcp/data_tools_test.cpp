// The data tools as agents call them: the shared-folder check and its
// escape attempts, the private DuckDB and its read-only rule, list_files,
// hash_file and inspect_json.
#include <duckdb.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "fake_window.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/file_tools_db.hpp"
#include "mcp/tools/read_only_sql.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A shared folder `data`, a neighbour `data2` outside it, and a server.
struct Shared {
  fs::path root;
  fs::path data;
  fs::path outside;
  std::shared_ptr<McpServer> server;
  ToolRouter tools;

  explicit Shared(const std::string& name, App* app = nullptr) {
    root = fs::canonical(fw::test::fresh_dir(name));
    data = root / "data";
    outside = root / "data2";
    fs::create_directories(data / "sub");
    fs::create_directories(outside);
    write(data / "orders.csv", "id,total,note\n1,10.5,a\n2,,b;c\n3,7,x\n");
    write(outside / "secret.csv", "k\nleaked\n");
    McpConfig config;
    config.allowed_dirs = {data.string()};
    server = make_mcp_server(app, config);
    tools = *build_tool_catalog();
  }

  // Answers {ok, text}.
  std::pair<bool, std::string> call(const std::string& tool, const json& args) {
    const Tool* t = tools.find(tool);
    EXPECT_NE(t, nullptr) << tool;
    RequestContext context;
    auto outcome = t->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto* result = std::get_if<ToolOutcome>(&outcome);
    EXPECT_NE(result, nullptr);
    if (!result->ok()) return {false, result->message()};
    return {true, **result};
  }
  json ok(const std::string& tool, const json& args) {
    auto [good, text] = call(tool, args);
    EXPECT_TRUE(good) << tool << ": " << text;
    return good ? json::parse(text) : json();
  }
  std::string err(const std::string& tool, const json& args) {
    auto [good, text] = call(tool, args);
    EXPECT_FALSE(good) << tool << " answered " << text;
    return text;
  }
};

TEST(SharedFolders, CheckRefusesEscapesAndAcceptsWhatIsInside) {
  Shared s("mcp_shared_check");
  fs::create_directories(s.root / "data" / "sub");
  fs::create_symlink(s.outside, s.data / "out_link");
  fs::create_symlink(s.outside / "secret.csv", s.data / "secret_link.csv");
  const std::string outside_text = " is outside the folders shared with MCP clients.";

  struct Case {
    std::string path;
    bool must_exist;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {(s.data / "orders.csv").string(), true, ""},
      {s.data.string(), true, ""},
      {(s.data / "sub").string(), true, ""},
      {(s.data / "sub" / ".." / "orders.csv").string(), true, ""},
      {(s.data / ".." / "data2" / "secret.csv").string(), true,
       (s.data / ".." / "data2" / "secret.csv").string() + outside_text},
      {(s.outside / "secret.csv").string(), true, (s.outside / "secret.csv").string() + outside_text},
      {(s.data / "secret_link.csv").string(), true, (s.data / "secret_link.csv").string() + outside_text},
      {(s.data / "out_link" / "new.csv").string(), false, (s.data / "out_link" / "new.csv").string() + outside_text},
      {(s.data / "new.csv").string(), false, ""},
      {(s.data / "nope" / "new.csv").string(), false, (s.data / "nope").string() + ": No such file or directory"},
      {"", false, "A file path is required."},
      {"/", false, "A file path is required."},
      {(s.data / "..").string(), false, "A file path is required."},
  };
  for (const auto& c : cases) {
    auto checked = require_shared_folder(*s.server, c.path, c.must_exist);
    if (c.error.empty())
      EXPECT_TRUE(checked.ok()) << c.path << ": " << checked.message();
    else
      EXPECT_EQ(checked.ok() ? std::string("accepted") : checked.message(), c.error) << c.path;
  }

  // /data/ab is not inside /data/a: the neighbour data2 shares a prefix.
  EXPECT_EQ(s.err("hash_file", {{"path", (s.outside / "secret.csv").string()}}),
            (s.outside / "secret.csv").string() + outside_text);

  Shared none("mcp_shared_none");
  none.server->shared_folders.clear();
  EXPECT_EQ(none.ok("list_shared_folders", json::object()), json::array());
  EXPECT_EQ(none.ok("list_files", json::object()), json::array());
  EXPECT_EQ(none.err("list_files", {{"folder", ""}}), std::string(kNoSharedFolders));
  EXPECT_EQ(none.err("query_files", {{"sql", "SELECT 1"}}), std::string(kNoSharedFolders));
  EXPECT_EQ(s.ok("list_shared_folders", json::object()), json::array({s.data.string()}));
}

TEST(SharedFolders, OpeningRefusesALinkSwappedInAfterTheCheck) {
  Shared s("mcp_shared_swap");
  write(s.data / "sub" / "a.json", "{}");
  auto checked = require_shared_folder(*s.server, (s.data / "sub" / "a.json").string(), true);
  ASSERT_TRUE(checked.ok());
  fs::remove_all(s.data / "sub");
  fs::create_symlink(s.outside, s.data / "sub");
  write(s.outside / "a.json", "{\"leak\":1}");
  auto opened = open_shared_path(*checked, O_RDONLY);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.message().find("is outside the folders shared with MCP clients."), std::string::npos);
}

TEST(ReadOnlySql, CleaningAndRefusals) {
  struct Case {
    std::string sql;
    std::string result;  // cleaned text, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {"SELECT 1;;  ", "SELECT 1", true},
      {"-- note\nSELECT ';' AS x -- tail", "SELECT ';' AS x", true},
      {"-- only a comment", "Empty query.", false},
      {"SELECT 1; SELECT 2", "Send one statement at a time.", false},
      {"(SELECT 1)", "(SELECT 1)", true},
      // Comment marks inside strings, quoted names and dollar quotes are text.
      {"SELECT 'a--b' AS s -- tail", "SELECT 'a--b' AS s", true},
      {"SELECT 'it''s -- here' AS s", "SELECT 'it''s -- here' AS s", true},
      {"SELECT E'a\\'--b' AS s", "SELECT E'a\\'--b' AS s", true},
      {"SELECT 1 AS \"x--y\", 2 AS \"q\"\"--\"", "SELECT 1 AS \"x--y\", 2 AS \"q\"\"--\"", true},
      {"SELECT $$a--b /* c */$$ AS s", "SELECT $$a--b /* c */$$ AS s", true},
      {"SELECT $t$ $$ -- $t$ AS s", "SELECT $t$ $$ -- $t$ AS s", true},
      {"SELECT '/*' AS s, '*/' AS e", "SELECT '/*' AS s, '*/' AS e", true},
      {"SELECT /* one /* nested */ still */ 1", "SELECT   1", true},
      {"/* lead */ SELECT 1 -- '\nFROM t", "SELECT 1 \nFROM t", true},
      {"SELECT '; --' AS s; -- done", "SELECT '; --' AS s", true},
      // A semicolon hidden from the old line cut, or inside a comment.
      {"SELECT 'x' /* ; */", "SELECT 'x'", true},
      {"SELECT $$ ' $$; ATTACH 'x.db'", "Send one statement at a time.", false},
      {"SELECT E'\\''; DROP TABLE t; --'", "Send one statement at a time.", false},
      {"SELECT \"a;b\" FROM t; SELECT 2", "Send one statement at a time.", false},
      {"/* SELECT */ DELETE FROM t",
       "Only read-only queries are allowed here (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT); got delete. "
       "Use convert_file to write a file.",
       false},
      {"values (1)", "values (1)", true},
      {"INSERT INTO t VALUES (1)",
       "Only read-only queries are allowed here (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT); got insert. "
       "Use convert_file to write a file.",
       false},
  };
  for (const auto& c : cases) {
    auto got = check_read_only_sql(c.sql);
    EXPECT_EQ(got.ok(), c.ok) << c.sql;
    EXPECT_EQ(got.ok() ? *got : got.message(), c.result) << c.sql;
  }
}

// Keywords need no blanks around them, and a WITH is judged by the
// statements it holds and the one that follows it.
TEST(ReadOnlySql, KeywordsAndTheStatementAfterAWith) {
  const std::string accepted[] = {
      "select(1)",
      "select*from 't.csv'",
      "SELECT\t1",
      "((select 1))",
      "from't.csv'",
      "WITH t AS (SELECT 1) SELECT * FROM t",
      "with t as(select 1)select*from t",
      "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 3) SELECT * FROM t",
      "WITH a AS (SELECT 1), b AS MATERIALIZED (SELECT 2) FROM a, b",
      "WITH a AS NOT MATERIALIZED (SELECT ')' AS p) SELECT * FROM a",
      "WITH \"odd name\" AS (SELECT 'INSERT (') SELECT * FROM \"odd name\"",
      "WITH t AS (WITH u AS (SELECT 1) SELECT * FROM u) SELECT * FROM t",
      "(WITH t AS (SELECT 1) SELECT * FROM t)",
      "WITH t AS (SELECT 1) (SELECT * FROM t)",
      "WITH t AS (SELECT 1 /* ) INSERT */) VALUES (1)",
  };
  for (const auto& sql : accepted) {
    auto got = check_read_only_sql(sql);
    EXPECT_TRUE(got.ok()) << sql << ": " << (got.ok() ? "" : got.message());
  }
  struct Refused {
    std::string sql;
    std::string word;
  };
  const Refused refused[] = {
      {"WITH t AS (SELECT 1) INSERT INTO z SELECT * FROM t", "insert"},
      {"with t as(select 1)delete from z", "delete"},
      {"WITH a AS (SELECT 1), b AS (SELECT 2) UPDATE z SET x = 1", "update"},
      {"WITH RECURSIVE t AS (SELECT 1) COPY t TO 'x.csv'", "copy"},
      {"WITH t AS (SELECT ')' AS p) INSERT INTO z VALUES (1)", "insert"},
      {"WITH t AS (DELETE FROM z RETURNING *) SELECT * FROM t", "delete"},
      {"WITH t AS (WITH u AS (SELECT 1) INSERT INTO z SELECT 1) SELECT 1", "insert"},
      {"insert(x)values(1)", "insert"},
      {"attach'x.db'", "attach"},
      {"WITH t AS SELECT 1", "with"},
      {"WITH t AS (SELECT 1", "with"},
  };
  for (const auto& c : refused) {
    auto got = check_read_only_sql(c.sql);
    ASSERT_FALSE(got.ok()) << c.sql;
    EXPECT_EQ(got.message(), not_a_query(c.word)) << c.sql;
  }
}

TEST(FileTools, QueryDescribeAndTheirLimits) {
  Shared s("mcp_file_query");
  const std::string orders = (s.data / "orders.csv").string();

  json described = s.ok("describe_file", {{"path", orders}});
  EXPECT_EQ(described["rows"], 3);
  EXPECT_EQ(described["path"], orders);
  ASSERT_EQ(described["columns"].size(), 3u);
  EXPECT_EQ(described["columns"][0], "id int64");
  EXPECT_EQ(described["sample"][0], json({{"id", 1}, {"note", "a"}, {"total", 10.5}}));
  EXPECT_EQ(described["sample"][1], json({{"id", 2}, {"note", "b;c"}}));  // NULL left out

  json rows = s.ok("query_files", {{"sql", "SELECT id FROM '" + orders + "' ORDER BY id"}, {"max_rows", 3}});
  EXPECT_EQ(rows["more_rows_available"], false);
  EXPECT_EQ(rows["rows"].size(), 3u);
  rows = s.ok("query_files", {{"sql", "SELECT id FROM '" + orders + "' ORDER BY id"}, {"max_rows", 2}});
  EXPECT_EQ(rows["more_rows_available"], true);
  EXPECT_EQ(rows["rows"], json::parse(R"([{"id":1},{"id":2}])"));
  rows = s.ok("query_files", {{"sql", "SELECT * FROM range(5000)"}, {"max_rows", 0}});
  EXPECT_EQ(rows["rows"].size(), 1u);
  rows = s.ok("query_files", {{"sql", "SELECT * FROM range(5000)"}, {"max_rows", 5000}});
  EXPECT_EQ(rows["rows"].size(), 1000u);
  EXPECT_EQ(rows["more_rows_available"], true);

  // Every read-only form the check names runs in the database too.
  for (const std::string& sql :
       {"DESCRIBE SELECT * FROM '" + orders + "'", "SUMMARIZE SELECT * FROM '" + orders + "'",
        std::string("SHOW ALL TABLES"), "PIVOT '" + orders + "' ON note IN ('a', 'x') USING sum(total)",
        "FROM '" + orders + "'", std::string("VALUES (1)"), std::string("WITH t AS (SELECT 1 AS x) SELECT * FROM t"),
        std::string("select(1)"), "select*from '" + orders + "'", std::string("with t as(select 1)select*from t")}) {
    auto [good, text] = s.call("query_files", {{"sql", sql}});
    EXPECT_TRUE(good) << sql << ": " << text;
  }

  // Two dashes inside a string are part of it.
  rows = s.ok("query_files", {{"sql", "SELECT 'a--b' AS s, * FROM '" + orders + "' ORDER BY id LIMIT 1"}});
  EXPECT_EQ(rows["rows"], json::parse(R"([{"s": "a--b", "id": 1, "total": 10.5, "note": "a"}])"));

  EXPECT_EQ(s.call("query_files", {{"sql", "PIVOT '" + orders + "' ON note USING sum(total)"}}).second,
            "This PIVOT would run as more than one statement; name its values, e.g. PIVOT t ON col IN ('a', 'b') "
            "USING sum(x).");

  // Escapes: files outside, a link out of the folder, hidden second
  // statements, writes, attachments and settings.
  fs::create_symlink(s.outside / "secret.csv", s.data / "link.csv");
  const std::string refused[] = {
      "SELECT * FROM '" + (s.outside / "secret.csv").string() + "'",
      "SELECT * FROM '" + (s.data / ".." / "data2" / "secret.csv").string() + "'",
      "SELECT * FROM '" + (s.data / "link.csv").string() + "'",
      "SELECT $$x$$; COPY (SELECT 1) TO '" + (s.data / "w.csv").string() + "'",
      "SELECT $$ ' $$; ATTACH '" + (s.data / "x.db").string() + "'",
      "COPY (SELECT 1) TO '" + (s.data / "w.csv").string() + "'",
      "ATTACH '" + (s.data / "x.db").string() + "'",
      "SET enable_external_access = true",
      "FROM read_text('/etc/passwd')",
  };
  for (const auto& sql : refused) {
    auto [good, text] = s.call("query_files", {{"sql", sql}});
    EXPECT_FALSE(good) << sql << " answered " << text;
    EXPECT_EQ(text.find("leaked"), std::string::npos) << sql;
  }
  EXPECT_FALSE(fs::exists(s.data / "w.csv"));
  EXPECT_FALSE(fs::exists(s.data / "x.db"));
}

// A file whose name holds pattern characters is described alone, never
// together with the files beside it that the name would match.
TEST(FileTools, DescribeReadsExactlyTheFileNamed) {
  Shared s("mcp_file_patterns");
  write(s.data / "brack1.csv", "n\n1\n2\n");
  write(s.data / "star5.csv", "n\n1\n2\n");
  write(s.data / "qqx.csv", "n\n1\n2\n");
  for (const char* name : {"brack[1].csv", "star*.csv", "q?x.csv"}) {
    SCOPED_TRACE(name);
    const std::string path = (s.data / name).string();
    write(path, "n\n7\n");
    json described = s.ok("describe_file", {{"path", path}});
    EXPECT_EQ(described["rows"], 1);
    EXPECT_EQ(described["sample"], json::parse(R"([{"n":7}])"));
  }
}

TEST(FileTools, NestedValuesAnswerAsJson) {
  Shared s("mcp_file_nested");
  const std::string parquet = (s.data / "nested.parquet").string();
  // The file is written outside the tools' database (it refuses writes).
  {
    duckdb_database db = nullptr;
    duckdb_connection c = nullptr;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &c), DuckDBSuccess);
    const std::string copy =
        "COPY (SELECT 1 AS id, [1, NULL, 3] AS l, {'a': 'x', 'b': [true]} AS s, MAP {'k': 2.5, 'm': NULL} AS m, "
        "[[1, 2], []] AS ll, [1.5, 2]::DOUBLE[2] AS arr, 'text' AS t) TO '" +
        parquet + "'";
    EXPECT_EQ(duckdb_query(c, copy.c_str(), nullptr), DuckDBSuccess);
    duckdb_disconnect(&c);
    duckdb_close(&db);
  }
  const json expected = json::parse(R"({"id": 1, "l": [1, null, 3], "s": {"a": "x", "b": [true]},
      "m": {"k": 2.5, "m": null}, "ll": [[1, 2], []], "arr": [1.5, 2.0], "t": "text"})");
  json rows = s.ok("query_files", {{"sql", "SELECT * FROM '" + parquet + "'"}});
  ASSERT_EQ(rows["rows"].size(), 1u);
  EXPECT_EQ(rows["rows"][0], expected);
  json described = s.ok("describe_file", {{"path", parquet}});
  EXPECT_EQ(described["sample"], json::array({expected}));
  rows = s.ok("query_files", {{"sql", "SELECT [{'x': 1}, NULL] AS v, {'n': NULL} AS e, MAP {1: 'one'} AS k"}});
  EXPECT_EQ(rows["rows"][0], json::parse(R"({"v": [{"x": 1}, null], "e": {"n": null}, "k": {"1": "one"}})"));
}

// With a small memory limit a large sort spills to the database's own
// temporary folder, which the confined thread may write to.
TEST(FileTools, ALargeQuerySpillsToItsOwnFolder) {
  Shared s("mcp_file_spill");
  auto db = open_file_tools_db(*s.server, std::string("24MB"));
  ASSERT_TRUE(db) << db.message();
  s.server->file_tools_db = *db;
  json rows = s.ok("query_files", {{"sql",
                                    "SELECT max(r) AS m, count(*) AS n FROM (SELECT row_number() OVER (ORDER BY -i) "
                                    "AS r FROM range(4000000) t(i))"}});
  EXPECT_EQ(rows["rows"], json::parse(R"([{"m": 4000000, "n": 4000000}])"));
}

TEST(FileTools, ConvertAsksThenWrites) {
  fake::WindowedApp w;
  Shared s("mcp_file_convert", &w.app);
  w.window->set_script(fake::answer_approvals({{"allow", true}}));
  const std::string orders = (s.data / "orders.csv").string();
  const std::string out = (s.data / "out.JSON").string();
  json written = s.ok("convert_file", {{"source", orders}, {"destination", out}, {"select", "SELECT id\nFROM src"}});
  EXPECT_EQ(written, json({{"rows", 3}, {"written", out}}));
  std::ifstream in(out);
  EXPECT_EQ(json::parse(in), json::parse(R"([{"id":1},{"id":2},{"id":3}])"));
  w.window->join();
  auto asked = w.window->events("mcp-approval");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].payload["summary"],
            "Write a new file in a shared folder?\n\nFrom: " + orders + "\nTo: " + out + "\nSQL: SELECT id FROM src");
  s.ok("convert_file", {{"source", orders}, {"destination", out}});
  w.window->join();
  written = s.ok("convert_file",
                 {{"source", orders}, {"destination", out}, {"select", "SELECT 'a--b' AS s, id FROM src -- first"}});
  EXPECT_EQ(written["rows"], 3);
  std::ifstream again(out);
  EXPECT_EQ(json::parse(again)[0], json::parse(R"({"s":"a--b","id":1})"));
  w.window->join();
  EXPECT_EQ(std::string(w.window->events("mcp-approval").back().payload["summary"]).rfind("Replace a file", 0), 0u);

  const size_t before = w.window->events("mcp-approval").size();
  EXPECT_EQ(s.err("convert_file", {{"source", orders}, {"destination", (s.data / "x.gz").string()}}),
            "The destination must end in .csv, .parquet, .jsonl or .json.");
  fs::create_symlink(s.data / "orders.csv", s.data / "same.csv");
  EXPECT_EQ(s.err("convert_file", {{"source", orders}, {"destination", (s.data / "same.csv").string()}}),
            "The destination is the source file; pick another destination.");
  EXPECT_EQ(s.err("convert_file", {{"source", orders}, {"destination", (s.outside / "o.csv").string()}}),
            (s.outside / "o.csv").string() + " is outside the folders shared with MCP clients.");
  EXPECT_FALSE(s.call("convert_file", {{"source", orders},
                                       {"destination", (s.data / "o.csv").string()},
                                       {"select", "SELECT 1; COPY (SELECT 1) TO 'x.csv'"}})
                   .first);
  EXPECT_EQ(w.window->events("mcp-approval").size(), before);
}

// A conversion that DuckDB gives up partway, after it has written rows,
// leaves the file it was to replace whole and nothing else beside it: no
// temporary of ours or of DuckDB's, and no sentence naming one.
TEST(FileTools, AConversionThatFailsMidwayLeavesTheDestinationWhole) {
  fake::WindowedApp w;
  Shared s("mcp_file_convert_fails", &w.app);
  w.window->set_script(fake::answer_approvals({{"allow", true}}));
  // Numbers for many chunks of rows, then one that is none.
  std::string numbers = "n\n";
  for (int i = 0; i < 200000; ++i) numbers += std::to_string(i) + "\n";
  numbers += "not a number\n";
  write(s.data / "numbers.csv", numbers);
  for (const char* name : {"out.csv", "out.parquet"}) {
    SCOPED_TRACE(name);
    const fs::path dest = s.data / "sub" / name;
    write(dest, "the file as it was\n");
    auto [ok, text] = s.call("convert_file", {{"source", (s.data / "numbers.csv").string()},
                                              {"destination", dest.string()},
                                              {"select", "SELECT CAST(n AS INTEGER) AS n FROM src"}});
    w.window->join();
    EXPECT_FALSE(ok) << text;
    EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
    std::ifstream in(dest, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the file as it was\n");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dest.parent_path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{name});
    fs::remove(dest);
  }
}

TEST(FileTools, ListFilesAndHashFile) {
  Shared s("mcp_file_list");
  write(s.data / "sub" / "DATA.CSV", "a\n");
  write(s.data / ".hidden.csv", "a\n");
  write(s.data / "notes.md", "a\n");
  fs::create_directories(s.data / ".cache");
  write(s.data / ".cache" / "c.csv", "a\n");
  fs::create_symlink(s.outside, s.data / "linked");

  json flat = s.ok("list_files", {{"folder", s.data.string()}});
  std::set<std::string> names;
  for (const auto& e : flat) names.insert(e["path"].get<std::string>() + (e.contains("folder") ? "/" : ""));
  EXPECT_EQ(names, (std::set<std::string>{(s.data / "orders.csv").string(), (s.data / "sub").string() + "/"}));
  json deep = s.ok("list_files", {{"recursive", true}});
  names.clear();
  for (const auto& e : deep) names.insert(e["path"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{(s.data / "orders.csv").string(), (s.data / "sub" / "DATA.CSV").string()}));
  EXPECT_EQ(s.ok("list_files", {{"folder", (s.data / "orders.csv").string()}}), json::array());

  write(s.data / "empty.bin", "");
  EXPECT_EQ(
      nlohmann::ordered_json::parse(s.call("hash_file", {{"path", (s.data / "empty.bin").string()}}).second).dump(),
      R"({"size":0,"digests":[{"algorithm":"sha256","hex":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","base64":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}]})");
  json hashed = s.ok("hash_file", {{"path", (s.data / "orders.csv").string()}, {"algorithms", json::array()}});
  EXPECT_EQ(hashed["digests"], json::array());
  EXPECT_EQ(
      s.err("hash_file", {{"path", (s.data / "sub").string()}}).rfind("Cannot read " + (s.data / "sub").string(), 0),
      0u);
}

TEST(InspectJson, StructureSamplesAndPointers) {
  Shared s("mcp_inspect_json");
  const auto inspect = [&](std::string_view text, json extra = json::object()) {
    write(s.data / "d.json", text);
    extra["path"] = (s.data / "d.json").string();
    return s.call("inspect_json", extra);
  };
  auto [ok42, answer42] = inspect("42");
  ASSERT_TRUE(ok42) << answer42;
  json v = json::parse(answer42);
  EXPECT_EQ(v["top_level"], "number");
  EXPECT_EQ(v["paths"], json::parse(R"([{"path":"$","count":1,"types":{"number":1},"min":42.0,"max":42.0}])"));
  EXPECT_NE(answer42.find("42.0"), std::string::npos);

  const char* doc = R"([{"a":1},{"a":"x","b":null}])";
  auto [ok, text] = inspect(doc);
  ASSERT_TRUE(ok) << text;
  v = json::parse(text);
  EXPECT_EQ(v["paths"], json::parse(R"([
    {"path":"$","count":1,"types":{"array":1},"min_len":2,"max_len":2},
    {"path":"$[]","count":2,"types":{"object":2},"min_len":1,"max_len":2},
    {"path":"$[].a","count":2,"types":{"number":1,"string":1},"min":1.0,"max":1.0,"samples":["x"]},
    {"path":"$[].b","count":1,"types":{"null":1}}])"));
  v = json::parse(inspect(doc, {{"max_depth", 1}}).second);
  EXPECT_EQ(v["paths"].size(), 2u);
  EXPECT_EQ(v["paths"][1]["max_len"], 2);

  v = json::parse(inspect(R"({"a b":1,"1x":2,"é":3,"":4,"ok_1":5})").second);
  std::vector<std::string> paths;
  for (const auto& p : v["paths"]) paths.push_back(p["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"$", R"($["a b"])", R"($["1x"])", "$[\"\u00e9\"]", R"($[""])", "$.ok_1"}));

  v = json::parse(inspect(R"({"a":1,"b":2,"c":3,"d":4,"a":5})", {{"max_paths", 2}}).second);
  EXPECT_EQ(v["paths_truncated"], true);
  EXPECT_EQ(v["paths"][1]["count"], 2);

  std::string long_text(61, 'x');
  v = json::parse(inspect("[\"" + long_text + "\",\"a\",\"a\",\"b\",\"c\"]").second);
  EXPECT_EQ(v["paths"][1]["samples"], json::array({std::string(60, 'x') + "\u2026", "a", "b"}));

  const char* items = R"({"items":[{"n":1},{"n":2,"z":{"q":1},"a":0},{"n":3}],"a/b":{"c~d":true}})";
  v = json::parse(inspect(items, {{"pointer", "/items/1"}}).second);
  EXPECT_EQ(v["value_at"], json::parse(R"({"a":0,"n":2,"z":{"q":1}})"));
  v = json::parse(inspect(items, {{"pointer", "/a~1b/c~0d"}}).second);
  EXPECT_EQ(v["value_at"], true);
  for (const char* missing : {"/items/3", "/items/01", "/items/-"})
    EXPECT_EQ(inspect(items, {{"pointer", missing}}).second,
              std::string("Nothing at ") + missing + " (or it is deeper than max_depth 8).");
  EXPECT_EQ(inspect(items, {{"pointer", "/items/1/z/q"}, {"max_depth", 2}}).second,
            "Nothing at /items/1/z/q (or it is deeper than max_depth 2).");
  EXPECT_EQ(inspect(items, {{"pointer", "items"}}).second, "A JSON pointer starts with /, e.g. /items/0/name.");
  EXPECT_EQ(inspect(items, {{"pointer", ""}}).second,
            "Point at a part of the document, e.g. /items/0; the summary already describes the whole.");

  EXPECT_EQ(inspect("{} {}").second,
            "More than one JSON value: this looks like JSON Lines. Use describe_file or query_files for it.");
  EXPECT_TRUE(inspect("{}  \n").first);
  // Parse errors name the place in plain words, never the bytes read.
  struct Bad {
    std::string text;
    std::string error;
  } bad[] = {
      {"",
       "Not valid JSON: unexpected end of input, expected '[', '{', or a literal at line 1, column 1. Check the "
       "text near that place."},
      {"{\"a\":}",
       "Not valid JSON: unexpected '}', expected '[', '{', or a literal at line 1, column 6. Check the "
       "text near that place."},
      {"{\"kid\":\"secret-kid-1234\", x}",
       "Not valid JSON: invalid literal, expected string literal at line 1, column 27. Check the text near that "
       "place."},
  };
  for (const auto& b : bad) {
    auto [answered, answer] = inspect(b.text);
    EXPECT_FALSE(answered);
    EXPECT_EQ(answer, b.error) << b.text;
    EXPECT_EQ(answer.find("secret-kid"), std::string::npos);
    EXPECT_TRUE(fw::test::is_plain_sentence(answer));
  }
  EXPECT_TRUE(inspect(std::string(200, '[') + std::string(200, ']')).first);  // skipped unread
  v = json::parse(inspect("[]", {{"max_depth", 100}, {"max_paths", 5000}}).second);
  EXPECT_EQ(v["max_depth"], 32);
}

}  // namespace
}  // namespace fw::mcp
