// Reads of open CSV files hold no registry lock while they wait for the
// disk. A read is held inside its pread (support/read_gate.hpp); meanwhile
// every other command, a save of the same file included, must answer, and
// the held read must still answer the page of the file it started on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_test_util.hpp"
#include "support/read_gate.hpp"
#include "support/test_support.hpp"

namespace fw::csv {
namespace {

namespace fs = std::filesystem;
using fw::test::ok;
using fw::test::ReadGate;

constexpr int kRows = 300;

// The rows of a test file as fields: "id", "name", and a note that needs quotes.
using Rows = std::vector<std::vector<std::string>>;

Rows make_rows(const std::string& tag) {
  Rows rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({std::to_string(i), tag + "_" + std::to_string(i), "note, " + std::to_string(i)});
  return rows;
}

std::string csv_text(const Rows& rows) {
  std::string s = "id,name,note\n";
  for (const auto& r : rows) s += r[0] + "," + r[1] + ",\"" + r[2] + "\"\n";
  return s;
}

std::string open_file(const fs::path& path, const Rows& rows) {
  testing::write_file(path, csv_text(rows));
  return ok("csv_open", Json{{"source", {{"kind", "local"}, {"path", path.string()}}}})["id"].get<std::string>();
}

Json page_args(const std::string& id, uint64_t start, uint32_t limit) {
  return Json{{"id", id}, {"start", start}, {"limit", limit}, {"columns", {0, 1, 2}}};
}

// The `values` of each column of a page that shows rows `shown` of `rows`,
// worked out from the rows.
Json expected_columns(const Rows& rows, const std::vector<size_t>& shown) {
  Json columns = Json::array();
  for (size_t c = 0; c < 3; ++c) {
    Json values = Json::array();
    for (size_t r : shown) values.push_back(rows[r][c]);
    columns.push_back(values);
  }
  return columns;
}

std::vector<size_t> stretch(size_t from, size_t count) {
  std::vector<size_t> out;
  for (size_t r = from; r < from + count; ++r) out.push_back(r);
  return out;
}

Json page_values(const Json& page) {
  Json columns = Json::array();
  for (const auto& c : page["columns"]) columns.push_back(c["values"]);
  return columns;
}

TEST(CsvReadsWithoutTheLock, APausedReadHoldsUpNoCommandAndASaveMeanwhileLeavesItsPageWhole) {
  const fs::path dir = fw::test::fresh_dir("lock-free-page");
  Rows a = make_rows("a");
  const Rows b = make_rows("b");
  const std::string id_a = open_file(dir / "a.csv", a);
  const std::string id_b = open_file(dir / "b.csv", b);
  ok("csv_set_record", Json{{"id", id_a}, {"row", 3}, {"text", "3,edited,\"note, 3\""}});
  ok("csv_toggle_delete_row", Json{{"id", id_a}, {"row", 0}});
  a[3][1] = "edited";
  Rows saved(a.begin() + 1, a.end());

  // The page shows two stretches of rows, so it reads the file twice: once
  // held at the gate, once after a save has renamed a new file into place.
  std::vector<size_t> shown = stretch(0, 25);
  for (size_t r : stretch(200, 25)) shown.push_back(r);
  ok("csv_filter_rows", Json{{"id", id_a}, {"rows", shown}});

  ReadGate gate(dir / "a.csv");
  auto held = fw::test::start(fw::test::headless_app(), "csv_read_window", page_args(id_a, 0, 50).dump());
  ASSERT_TRUE(gate.wait_held());

  // While the page of A waits inside its read: another file's page, a later
  // read of A itself, an edit and a whole save of A all answer.
  auto other = gate.call_while_held("csv_read_window", page_args(id_b, 10, 20));
  ASSERT_TRUE(other.ok) << other.value;
  EXPECT_EQ(page_values(other.value), expected_columns(b, stretch(10, 20)));
  auto later = gate.call_while_held("csv_read_window", page_args(id_a, 25, 5));
  ASSERT_TRUE(later.ok) << later.value;
  EXPECT_EQ(page_values(later.value), expected_columns(a, stretch(200, 5)));
  EXPECT_TRUE(gate.call_while_held("csv_set_cell", Json{{"id", id_b}, {"row", 1}, {"column", 1}, {"value", "x"}}).ok);
  auto save = gate.call_while_held("csv_save", Json{{"id", id_a}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(save.ok) << save.value;
  auto after = gate.call_while_held("csv_read_window", page_args(id_a, 0, 50));
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(page_values(after.value), expected_columns(saved, stretch(0, 50)));

  // The held read answers the file, filter and edits it started on, not the
  // saved file (its rows moved up by one) nor a mixture.
  gate.release();
  auto page = held.finish();
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(page_values(page.value), expected_columns(a, shown));
}

TEST(CsvReadsWithoutTheLock, ACellEditWhoseReadIsPausedKeepsWhatHappenedMeanwhile) {
  struct Case {
    const char* name;
    Json meanwhile;     // a command that runs while the edit reads the record: {name, args}
    const char* after;  // row 5's record once the edit has answered
  };
  const Case cases[] = {
      // Another edit of the record is kept: the cell is set in its text.
      {"another edit", {"csv_set_record", {{"row", 5}, {"text", "5,renamed,\"note, 5\""}}}, "5,renamed,x"},
      // A save replaced the file (row 0 deleted): the edit reads row 5 again
      // in the new file, where it is the old row 6.
      {"a save", {"csv_save", {{"onEvent", "__CHANNEL__:4"}}}, "6,name_6,x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fw::test::fresh_dir("lock-free-edit");
    const std::string id = open_file(dir / "e.csv", make_rows("name"));
    ok("csv_toggle_delete_row", Json{{"id", id}, {"row", 0}});

    ReadGate gate(dir / "e.csv");
    auto edit = fw::test::start(fw::test::headless_app(), "csv_set_cell",
                                Json{{"id", id}, {"row", 5}, {"column", 2}, {"value", "x"}}.dump());
    ASSERT_TRUE(gate.wait_held());
    Json args = c.meanwhile[1];
    args["id"] = id;
    auto meanwhile = gate.call_while_held(c.meanwhile[0].get<std::string>(), args);
    ASSERT_TRUE(meanwhile.ok) << meanwhile.value;
    gate.release();
    auto edited = edit.finish();
    ASSERT_TRUE(edited.ok) << edited.value;
    EXPECT_EQ(ok("csv_get_record", Json{{"id", id}, {"row", 5}}), c.after);
  }
}

}  // namespace
}  // namespace fw::csv
