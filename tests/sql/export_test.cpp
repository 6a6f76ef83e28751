// Query export through DuckDB's COPY, each file read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "sql/sql_engine.hpp"
#include "sql/sql_export.hpp"
#include "sql/sql_state.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"
#include "support/tmpfs_mount.hpp"

namespace fw::sql {
namespace {

namespace fs = std::filesystem;
using fw::test::invoke;

// The cancel test needs the export, the cancel command and the SqlState it inspects to belong to
// this one app.
App& app() { return fw::test::headless_app(); }

// A file that cannot be opened reads as an empty string, so a missing export fails the content
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Success gives the command's JSON object and failure a string starting with "error: ", so callers
// tell them apart with is_object and is_string. The path is escaped by dump(), but statements_json
// and format are pasted in as they are: the first must already be a JSON array, the second must
// hold no quotes.
Json export_to(const fs::path& path, const std::string& format, const std::string& statements_json) {
  auto out = invoke(app(), "sql_export",
                    R"~({"statements":)~" + statements_json + R"~(,"path":)~" + Json(path.string()).dump() +
                        R"~(,"format":")~" + format + R"~("})~");
  return out.ok ? out.value : Json("error: " + out.value.get<std::string>());
}

// One value read back by DuckDB.
std::string ask(const std::string& sql) {
  auto run = invoke(app(), "sql_run", R"~({"statements":[)~" + Json(sql).dump() + "]}");
  EXPECT_TRUE(run.ok) << run.value.dump();
  // sql_run hands back only a handle here; the value is fetched by that id from the top left cell.
  // A cell that is not a string comes back as "null".
  auto cell = invoke(app(), "sql_read_cell",
                     R"~({"id":")~" + run.value["id"].get<std::string>() + R"~(","row":0,"column":0})~");
  return cell.value.is_string() ? cell.value.get<std::string>() : "null";
}

TEST(SqlExport, EveryFormatReadsBack) {
  fs::path dir = fw::test::fresh_dir("export");
  // The first statement only prepares table e, which the later exports in this test read again;
  // the rows written come from the last one. Inside the raw string \n is a JSON escape, so that
  // query ends in two semicolons and a newline, which must go before it can sit inside a COPY.
  const std::string statements =
      R"~(["CREATE OR REPLACE TABLE e AS SELECT range AS n, 'row ' || range AS s FROM range(3)", "SELECT * FROM e ORDER BY n;;\n"])~";

  // The apostrophe in the name checks that the path is quoted when it becomes an SQL literal.
  Json csv = export_to(dir / "it's.csv", "csv", statements);
  ASSERT_TRUE(csv.is_object()) << csv.dump();
  EXPECT_EQ(csv["rows"], 3);
  EXPECT_EQ(read_file(dir / "it's.csv"), "n,s\n0,row 0\n1,row 1\n2,row 2\n");

  Json json = export_to(dir / "out.json", "json", R"~(["SELECT * FROM e ORDER BY n"])~");
  EXPECT_EQ(json["rows"], 3);
  Json array = Json::parse(read_file(dir / "out.json"));
  ASSERT_TRUE(array.is_array());
  EXPECT_EQ(array[2]["s"], "row 2");

  Json jsonl = export_to(dir / "out.jsonl", "jsonl", R"~(["SELECT * FROM e ORDER BY n"])~");
  EXPECT_EQ(jsonl["rows"], 3);
  std::istringstream lines(read_file(dir / "out.jsonl"));
  std::string line;
  // Serves as both line counter and expected n: the lines must hold 0, 1 and 2 in that order,
  // leaving it at 3.
  int count = 0;
  while (std::getline(lines, line)) EXPECT_EQ(Json::parse(line)["n"], count++);
  EXPECT_EQ(count, 3);

  Json parquet = export_to(dir / "out.parquet", "parquet", R"~(["SELECT * FROM e ORDER BY n"])~");
  EXPECT_EQ(parquet["rows"], 3);
  // DISTINCT folds the column chunks' codecs together, so a single chunk with another codec would
  // make the answer differ from plain "ZSTD".
  EXPECT_EQ(ask("SELECT string_agg(DISTINCT compression, ',') FROM parquet_metadata(" +
                sql_string_literal((dir / "out.parquet").string()) + ")"),
            "ZSTD");
  EXPECT_EQ(ask("SELECT sum(n) FROM read_parquet(" + sql_string_literal((dir / "out.parquet").string()) + ")"), "3");
}

TEST(SqlExport, RefusalsAndDuckdbErrors) {
  fs::path dir = fw::test::fresh_dir("export-refusals");
  // Format names are case-sensitive, and the refusal comes without a file being created.
  EXPECT_EQ(export_to(dir / "x.csv", "CSV", R"~(["SELECT 1"])~"), "error: Unknown export format CSV.");
  EXPECT_FALSE(fs::exists(dir / "x.csv"));
  EXPECT_EQ(export_to(dir / "x.csv", "csv", "[]"), "error: Nothing to export.");
  Json bad = export_to(dir / "missing-folder" / "x.csv", "csv", R"~(["SELECT 1"])~");
  ASSERT_TRUE(bad.is_string());
  EXPECT_NE(bad.get<std::string>().find("missing-folder"), std::string::npos) << bad.dump();

  // A syntax error quotes the statement as written, not the COPY around it.
  Json syntax = export_to(dir / "y.csv", "csv", R"~(["SELEC 1 AS n"])~");
  ASSERT_TRUE(syntax.is_string());
  EXPECT_NE(syntax.get<std::string>().find("SELEC 1 AS n"), std::string::npos) << syntax.dump();
  EXPECT_EQ(syntax.get<std::string>().find("COPY"), std::string::npos) << syntax.dump();
  // The name of the temporary file must not leak into the message either.
  EXPECT_EQ(syntax.get<std::string>().find(".tmp-"), std::string::npos) << syntax.dump();
  EXPECT_FALSE(fs::exists(dir / "y.csv"));

  // A link that leads nowhere stays a link, and nothing is written.
  fs::create_symlink(dir / "nowhere" / "z.csv", dir / "dangling.csv");
  EXPECT_EQ(export_to(dir / "dangling.csv", "csv", R"~(["SELECT 1"])~"),
            "error: Cannot write the export to " + (dir / "dangling.csv").string() +
                ": it is a link to a file that does not exist.");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
  // exists() follows the link, so this shows that its destination was not created, while
  // is_symlink above looks at the link itself.
  EXPECT_FALSE(fs::exists(dir / "dangling.csv"));
}

// Every name in a folder, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no set order, so sorting makes the list comparable with a fixed one.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SqlExport, AFailedExportLeavesNoPartialFile) {
  // Many rows are written before the query raises its error.
  const std::string failing =
      R"~(["SELECT CASE WHEN range < 1500000 THEN range ELSE error('boom at ' || range) END AS n FROM range(3000000)"])~";
  struct Case {
    const char* name;
    std::string format;
    // Whether the target already holds a file, which must then survive the failure unchanged.
    bool earlier_file;
  };
  const Case cases[] = {
      {"csv over nothing", "csv", false},
      {"csv over an earlier export", "csv", true},
      {"parquet over nothing", "parquet", false},
      {"jsonl over an earlier export", "jsonl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = fw::test::fresh_dir("export-failed");
    fs::path target = dir / ("out." + c.format);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the export starts.
    if (c.earlier_file) std::ofstream(target) << "earlier\n";
    Json out = export_to(target, c.format, failing);
    ASSERT_TRUE(out.is_string()) << out.dump();
    EXPECT_NE(out.get<std::string>().find("boom at"), std::string::npos) << out.dump();
    // Comparing the whole listing catches a leftover temporary whatever its name.
    EXPECT_EQ(names_in(dir),
              c.earlier_file ? std::vector<std::string>{target.filename().string()} : std::vector<std::string>{});
    if (c.earlier_file) {
      EXPECT_EQ(read_file(target), "earlier\n");
    }
  }
}

TEST(SqlExport, AFullDiskIsASentenceOfOurOwn) {
  fw::test::TmpfsMount small("export-full", "256k");
  if (!small.mounted()) GTEST_SKIP() << small.why_not();
  const fs::path target = small.path() / "out.csv";
  std::ofstream(target) << "earlier\n";
  // Each row takes at least 103 bytes (a digit, a comma, 100 letters and a newline), so 100000
  // rows need over 10 MB and cannot fit in the 256k mount.
  Json out = export_to(target, "csv", R"~(["SELECT range AS n, repeat('x', 100) AS s FROM range(100000)"])~");
  ASSERT_TRUE(out.is_string()) << out.dump();
  EXPECT_EQ(out.get<std::string>(), "error: Cannot write the export to " + target.string() +
                                        ": the disk is full. Free some space, or export to another disk.");
  EXPECT_TRUE(fw::test::is_plain_sentence(out.get<std::string>()));
  // The earlier file stays whole and no temporary is left.
  EXPECT_EQ(read_file(target), "earlier\n");
  EXPECT_EQ(names_in(small.path()), std::vector<std::string>{"out.csv"});
}

TEST(SqlExport, ACancelledExportLeavesNoFile) {
  fs::path dir = fw::test::fresh_dir("export-cancelled");
  fs::path target = dir / "out.csv";
  // The filter matches next to nothing over a huge range, so the query runs long enough to be
  // cancelled. The lambda borrows target and dir by reference; the future is declared after them
  // and its destructor waits for the task, so they outlive it.
  auto running = std::async(std::launch::async, [&] {
    return export_to(target, "csv", R"~(["SELECT a FROM range(100000000000) t(a) WHERE hash(a) = 42"])~");
  });
  SqlState& state = app().state().get<SqlState>();
  fw::test::wait_until(
      [&] {
        // Getting the lock means no export holds the engine at this moment, so it is released at
        // once and the wait goes on. Only a busy engine together with a file in the folder counts
        // as writing.
        if (state.engine_mutex.try_lock()) {
          state.engine_mutex.unlock();
          return false;
        }
        return !names_in(dir).empty();
      },
      "the export to start writing");
  // A cancel that landed before the COPY began is repeated.
  while (running.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) invoke(app(), "sql_cancel");
  // The loop above ends only once the export has returned, so get() does not block, and a string
  // here means it ended in an error.
  Json out = running.get();
  EXPECT_TRUE(out.is_string()) << out.dump();
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

TEST(SqlExport, ASuccessfulExportReplacesTheFileKeepingItsMode) {
  fs::path dir = fw::test::fresh_dir("export-replace");
  fs::path target = dir / "out.csv";
  std::ofstream(target) << "earlier\n";
  // chmod sets the mode exactly, whatever the umask, so 0640 can be told from the mode a new file
  // would get by default.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  Json out = export_to(target, "csv", R"~(["SELECT 42 AS n"])~");
  ASSERT_TRUE(out.is_object()) << out.dump();
  EXPECT_EQ(read_file(target), "n\n42\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission and
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.csv"});

  // The name's compression extension still decides the compression.
  for (const char* name : {"out.csv.gz", "out.jsonl.zst"}) {
    SCOPED_TRACE(name);
    std::string format = std::string(name).find("jsonl") != std::string::npos ? "jsonl" : "csv";
    ASSERT_TRUE(export_to(dir / name, format, R"~(["SELECT range AS n FROM range(5)"])~").is_object());
    std::string bytes = read_file(dir / name);
    // The leading bytes identify a gzip stream and a Zstandard frame, which proves compression
    // without relying on the file name.
    const std::string magic = format == "csv" ? std::string("\x1f\x8b") : std::string("\x28\xb5\x2f\xfd");
    EXPECT_TRUE(bytes.starts_with(magic));
    std::string reader = format == "csv" ? "read_csv" : "read_json";
    // The rows are 0 to 4, so the sum is 10 if the compressed file reads back whole.
    EXPECT_EQ(ask("SELECT sum(n) FROM " + reader + "(" + sql_string_literal((dir / name).string()) + ")"), "10");
  }
}

TEST(SqlExport, QueryTextLosesTrailingSemicolonsOnly) {
  EXPECT_EQ(export_query_text("  SELECT 1;;\n"), "SELECT 1");
  // Only the unbroken run of semicolons at the end goes. The space before the last one stops the
  // stripping, so the earlier semicolon and that space stay, as does the quoted one.
  EXPECT_EQ(export_query_text("SELECT ';' ; ;"), "SELECT ';' ; ");
  EXPECT_EQ(*export_copy_options("parquet"), "FORMAT parquet, COMPRESSION zstd");
  EXPECT_EQ(export_copy_options("Parquet"), std::nullopt);
}

}  // namespace
}  // namespace fw::sql
