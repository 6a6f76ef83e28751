// The export commands through the real dispatcher (events, the filter's
// matches, cancel flags, failures), the option records as the window sends
// them, and the suggested file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "parquet/duckdb_oracle.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using fw::test::call;

using parquet::ExportFormat;
using parquet::ExportOptions;

// Keeps the messages in the order they were sent and leaves out the end marker, so `back()` on the
// result is the last real event and an empty result means that nothing was sent.
std::vector<Json> events(const test::Outcome& out) {
  std::vector<Json> e;
  for (const auto& m : out.messages)
    if (!m.end) e.push_back(m.message);
  return e;
}

// Binary mode keeps line ends untouched, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string rather than failing here.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Made once per process on first use. The tests here share the folder, so the source file and the
// exports lie side by side.
const std::filesystem::path& dir() {
  static auto d = test::fresh_dir("pq-export-commands");
  return d;
}

// Five rows, two row groups, named like a dated export.
std::string source_path() {
  // The lambda runs once, so later calls return the same file without writing it again. It checks
  // with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  static std::string path = [] {
    std::string p = (dir() / "sales.2024.parquet").string();
    test::Duck duck;
    auto st = duck.exec("COPY (SELECT i AS id, 'r' || i AS label FROM range(5) t(i)) TO " + test::sql_quote(p) +
                        " (FORMAT parquet)");
    EXPECT_TRUE(st) << st.message();
    return p;
  }();
  return path;
}

// Opens the shared source anew and returns the id that the other commands need. The caller closes
// that id at the end of its test.
std::string open_source() {
  auto out = call("parquet_open", {{"source", {{"kind", "local"}, {"path", source_path()}}}});
  EXPECT_TRUE(out.ok) << out.value.dump();
  return out.value["id"].get<std::string>();
}

Json export_args(const std::string& id, const Json& options) {
  return {{"id", id}, {"options", options}, {"onEvent", "__CHANNEL__:1"}};
}

TEST(ParquetExportCommands, DoneEventAndFileOfTheFilterMatches) {
  const std::string id = open_source();
  const std::string out = (dir() / "matches.csv").string();

  // Naming the columns as 1, 0 puts label before id, in the header as well as in the rows.
  auto all = call("parquet_export", export_args(id, {{"format", "csv"}, {"path", out}, {"columns", {1, 0}}}), true);
  ASSERT_TRUE(all.ok) << all.value.dump();
  EXPECT_EQ(file_text(out), "label,id\nr0,0\nr1,1\nr2,2\nr3,3\nr4,4\n");
  auto ev = events(all);
  ASSERT_FALSE(ev.empty());
  const Json& done = ev.back();
  // The keys are collected as the object iterates them and compared as a list, so this pins their
  // order as well as their names.
  std::vector<std::string> keys;
  for (auto it = done.begin(); it != done.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "rowsWritten", "bytes", "path", "elapsedMs"}));
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["rowsWritten"], 5);
  EXPECT_EQ(done["bytes"], std::filesystem::file_size(out));
  EXPECT_EQ(done["path"], out);

  // Row indices count from 0. Of the filter's rows 4, 1 and 9, the file's five rows have no 9 and
  // the `rowEnd` of 3 below cuts off 4, which leaves row 1 alone.
  ASSERT_TRUE(call("parquet_filter_rows", {{"id", id}, {"rows", {4, 1, 9}}}).ok);
  auto matched = call("parquet_export",
                      export_args(id, {{"format", "json"}, {"path", out}, {"matchesOnly", true}, {"rowEnd", 3}}), true);
  ASSERT_TRUE(matched.ok) << matched.value.dump();
  // The same path held 34 bytes of CSV and now holds 22 bytes of JSON, so this also shows that
  // nothing of the longer old file stays behind.
  EXPECT_EQ(file_text(out), "{\"id\":1,\"label\":\"r1\"}\n");
  EXPECT_EQ(events(matched).back()["rowsWritten"], 1);

  // A raised cancel flag is lowered by the next export, which runs whole.
  ASSERT_TRUE(call("parquet_export_cancel", {{"id", id}}).ok);
  // The filter set above is still in place, but without `matchesOnly` the export takes all five
  // rows.
  auto again = call("parquet_export", export_args(id, {{"format", "csv"}, {"path", out}, {"header", false}}), true);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(events(again).back()["type"], "done");
  EXPECT_EQ(file_text(out), "0,r0\n1,r1\n2,r2\n3,r3\n4,r4\n");
  call("parquet_close", {{"id", id}});
}

TEST(ParquetExportCommands, FailuresAreAnsweredAndSentOnce) {
  const std::string id = open_source();
  // The source's bytes are kept so that the refused export can be shown to have left it untouched.
  const std::string before = file_text(source_path());
  auto over = call("parquet_export", export_args(id, {{"format", "parquet"}, {"path", source_path()}}), true);
  ASSERT_FALSE(over.ok);
  const std::string refusal =
      "The export cannot be written over the file it reads from. Choose another name or folder.";
  EXPECT_EQ(over.value, refusal);
  auto ev = events(over);
  // The failure reaches the caller twice over, as the command's answer and as a single `failed`
  // event with the same sentence. Comparing the dumps also fixes the order of the event's keys.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), Json({{"type", "failed"}, {"message", refusal}}).dump());
  EXPECT_EQ(file_text(source_path()), before);

  auto unknown = call("parquet_export", export_args("nope", {{"format", "csv"}, {"path", "x.csv"}}), true);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "No open Parquet file with id 'nope'");
  // An unknown id is reported in the answer alone; unlike the refusal above, it sends no `failed`
  // event.
  EXPECT_TRUE(events(unknown).empty());
  EXPECT_EQ(call("parquet_export_cancel", {{"id", "nope"}}).value, "No open Parquet file with id 'nope'");

  // Refused while reading the arguments: the channel is never taken.
  auto bad_format = call("parquet_export", export_args(id, {{"format", "xlsx"}, {"path", "x"}}));
  EXPECT_FALSE(bad_format.ok);
  EXPECT_NE(
      bad_format.value.get<std::string>().find("unknown variant `xlsx`, expected one of `csv`, `json`, `parquet`"),
      std::string::npos)
      << bad_format.value.dump();
  call("parquet_close", {{"id", id}});
}

TEST(ParquetExportCommands, SuggestedNames) {
  const std::string id = open_source();
  auto plain = call("parquet_suggest_filename", {{"id", id}, {"format", "json"}, {"matchesOnly", false}});
  ASSERT_TRUE(plain.ok) << plain.value.dump();
  // Only the last extension is dropped, so the dot in `sales.2024` stays. The time comes from the
  // clock here, so the pattern checks just its digits; the cases below use a fixed time.
  EXPECT_TRUE(std::regex_match(plain.value.get<std::string>(), std::regex(R"(sales\.2024-\d{8}-\d{6}\.jsonl)")))
      << plain.value;
  auto filtered = call("parquet_suggest_filename", {{"id", id}, {"format", "parquet"}, {"matchesOnly", true}});
  EXPECT_TRUE(
      std::regex_match(filtered.value.get<std::string>(), std::regex(R"(sales\.2024-filtered-\d{8}-\d{6}\.parquet)")))
      << filtered.value;
  call("parquet_close", {{"id", id}});

  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // The expected names spell out this instant as UTC, which is why the time zone is set before the
  // names are made.
  const std::time_t at = 1738332309;  // 2025-01-31 14:05:09 UTC
  struct Case {
    const char* label;
    ExportFormat format;
    bool matches_only;
    const char* name;
  };
  // The stem is what follows the last slash or backslash, without its last extension. In the URL
  // the query goes too, although its `a.b` holds a later dot. `.hidden` is all extension, so its
  // stem is empty and the name starts with the dash.
  const Case cases[] = {
      {"/data/sales.2024.parquet", ExportFormat::Csv, false, "sales.2024-20250131-140509.csv"},
      {"/data/sales.2024.parquet", ExportFormat::Csv, true, "sales.2024-filtered-20250131-140509.csv"},
      {"C:\\data\\trips.parquet", ExportFormat::Json, false, "trips-20250131-140509.jsonl"},
      {"https://host/x/events.parquet?sig=a.b", ExportFormat::Parquet, false, "events-20250131-140509.parquet"},
      {"/data/noext", ExportFormat::Csv, false, "noext-20250131-140509.csv"},
      {"/data/.hidden", ExportFormat::Csv, false, "-20250131-140509.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parquet::parquet_export_filename(c.label, c.format, c.matches_only, at), c.name) << c.label;
}

TEST(ParquetExportCommands, OptionRecords) {
  // Parsing and decoding errors come back through the same Result. Repeated keys are handed to the
  // decoder separately, which lets it refuse a second `path` by name.
  auto read = [](const std::string& text) -> Result<ExportOptions> {
    auto doc = json::parse(text);
    if (!doc) return doc.take_error();
    return json::try_decode<ExportOptions>(doc->value, &doc->duplicates);
  };

  // Format and path are enough; the checks below pin the default of each field left out, such as a
  // header that is on and a range without an end.
  auto shortest = read(R"(["csv", "/out/a.csv"])");
  ASSERT_TRUE(shortest) << shortest.message();
  EXPECT_EQ(shortest->format, ExportFormat::Csv);
  EXPECT_EQ(shortest->path, "/out/a.csv");
  EXPECT_TRUE(shortest->columns.empty());
  EXPECT_FALSE(shortest->matches_only);
  EXPECT_TRUE(shortest->header);
  EXPECT_EQ(shortest->row_start, 0u);
  EXPECT_FALSE(shortest->row_end);

  // Array order: format, path, columns, matchesOnly, header, rowStart, rowEnd.
  auto full = read(R"(["json", "p", [2, 0], true, false, 5, 9])");
  ASSERT_TRUE(full) << full.message();
  EXPECT_EQ(full->format, ExportFormat::Json);
  EXPECT_EQ(full->columns, (std::vector<uint64_t>{2, 0}));
  EXPECT_TRUE(full->matches_only);
  EXPECT_FALSE(full->header);
  EXPECT_EQ(full->row_start, 5u);
  EXPECT_EQ(full->row_end, 9u);

  // An object may list its keys in any order and hold unknown ones. The format may also be written
  // as an object with one null member, and a null `rowEnd` means no end.
  auto object = read(R"({"path": "p", "format": {"parquet": null}, "other": 1, "rowEnd": null})");
  ASSERT_TRUE(object) << object.message();
  EXPECT_EQ(object->format, ExportFormat::Parquet);
  EXPECT_FALSE(object->row_end);

  // Null is refused for `rowStart` though `rowEnd` takes it. The array form needs at least its
  // first two elements and holds at most seven, so lengths 1 and 8 both fail.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"format": "csv", "path": "a", "path": "b"})", "duplicate field `path`"},
      {R"({"path": "a"})", "missing field `format`"},
      {R"({"format": "csv"})", "missing field `path`"},
      {R"({"format": "xml", "path": "a"})", "unknown variant `xml`, expected one of `csv`, `json`, `parquet`"},
      {R"({"format": "csv", "path": "a", "rowStart": null})", "invalid type: null"},
      {R"({"format": "csv", "path": "a", "rowEnd": -1})", "invalid value: integer `-1`"},
      {R"({"format": "csv", "path": "a", "columns": 3})", "invalid type: integer `3`"},
      {R"({"format": "csv", "path": "a", "header": "yes"})", "invalid type: string \"yes\""},
      {R"(["csv"])", "invalid length 1"},
      {R"(["csv", "a", [], false, true, 0, null, 1])", "invalid length 8"},
  };
  for (const auto& [text, reason] : refused) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    // Only part of the message is compared, so text around the reason does not matter.
    EXPECT_NE(r.message().find(reason), std::string::npos) << text << " gave " << r.message();
  }
}

}  // namespace
}  // namespace fw
