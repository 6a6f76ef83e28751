// Query export through DuckDB's COPY, each file read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sql/sql_engine.hpp"
#include "sql/sql_export.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

namespace fs = std::filesystem;
using fw::test::invoke;

App& app() { return fw::test::headless_app(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  auto cell = invoke(app(), "sql_read_cell",
                     R"~({"id":")~" + run.value["id"].get<std::string>() + R"~(","row":0,"column":0})~");
  return cell.value.is_string() ? cell.value.get<std::string>() : "null";
}

TEST(SqlExport, EveryFormatReadsBack) {
  fs::path dir = fw::test::fresh_dir("export");
  const std::string statements =
      R"~(["CREATE OR REPLACE TABLE e AS SELECT range AS n, 'row ' || range AS s FROM range(3)", "SELECT * FROM e ORDER BY n;;\n"])~";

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
  int count = 0;
  while (std::getline(lines, line)) EXPECT_EQ(Json::parse(line)["n"], count++);
  EXPECT_EQ(count, 3);

  Json parquet = export_to(dir / "out.parquet", "parquet", R"~(["SELECT * FROM e ORDER BY n"])~");
  EXPECT_EQ(parquet["rows"], 3);
  EXPECT_EQ(ask("SELECT string_agg(DISTINCT compression, ',') FROM parquet_metadata(" +
                sql_string_literal((dir / "out.parquet").string()) + ")"),
            "ZSTD");
  EXPECT_EQ(ask("SELECT sum(n) FROM read_parquet(" + sql_string_literal((dir / "out.parquet").string()) + ")"), "3");
}

TEST(SqlExport, RefusalsAndDuckdbErrors) {
  fs::path dir = fw::test::fresh_dir("export-refusals");
  EXPECT_EQ(export_to(dir / "x.csv", "CSV", R"~(["SELECT 1"])~"), "error: Unknown export format CSV.");
  EXPECT_FALSE(fs::exists(dir / "x.csv"));
  EXPECT_EQ(export_to(dir / "x.csv", "csv", "[]"), "error: Nothing to export.");
  Json bad = export_to(dir / "missing-folder" / "x.csv", "csv", R"~(["SELECT 1"])~");
  ASSERT_TRUE(bad.is_string());
  EXPECT_NE(bad.get<std::string>().find("missing-folder"), std::string::npos) << bad.dump();
}

TEST(SqlExport, QueryTextLosesTrailingSemicolonsOnly) {
  EXPECT_EQ(export_query_text("  SELECT 1;;\n"), "SELECT 1");
  EXPECT_EQ(export_query_text("SELECT ';' ; ;"), "SELECT ';' ; ");
  EXPECT_EQ(*export_copy_options("parquet"), "FORMAT parquet, COMPRESSION zstd");
  EXPECT_EQ(export_copy_options("Parquet"), std::nullopt);
}

}  // namespace
}  // namespace fw::sql
