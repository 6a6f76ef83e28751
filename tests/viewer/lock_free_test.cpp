// Reads of open CSV and JSONL files hold no registry lock while they wait for
// the disk. A read is held inside its pread (support/read_gate.hpp);
// meanwhile every other command, a save of the same file included, must
// answer, and the held read must still answer the page of the file it
// started on. Both viewers run the same cases through their own commands.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/read_gate.hpp"
#include "support/test_support.hpp"

namespace fw::viewer {
namespace {

namespace fs = std::filesystem;
using fw::test::ok;
using fw::test::ReadGate;

constexpr int kRows = 300;

// The rows of a test file as their values: "id", "name", and a note (which
// needs quotes in CSV).
using Rows = std::vector<std::vector<std::string>>;

// How one viewer writes, names and edits its rows.
struct Format {
  const char* name;
  const char* extension;
  std::string prefix;  // of the command names
  std::function<std::string(const Rows&)> file_text;
  std::function<std::string(const std::vector<std::string>&)> record_text;
  const char* set_record;     // replaces a row's record (line) with a text
  const char* toggle_delete;  // deletes a row, named by the key below
  const char* toggle_delete_key;
  const char* get_record;

  std::string cmd(const char* suffix) const { return prefix + "_" + suffix; }
};

// A record as the viewer writes it: a field is quoted only when it holds
// the delimiter.
std::string csv_record(const std::vector<std::string>& r) {
  std::string s;
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) s += ",";
    s += r[i].find(',') == std::string::npos ? r[i] : "\"" + r[i] + "\"";
  }
  return s;
}

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"CSV", ".csv", "csv",
       [](const Rows& rows) {
         std::string s = "id,name,note\n";
         for (const auto& r : rows) s += csv_record(r) + "\n";
         return s;
       },
       csv_record, "csv_set_record", "csv_toggle_delete_row", "row", "csv_get_record"},
      {"JSONL", ".jsonl", "jsonl",
       [](const Rows& rows) {
         std::string s;
         for (const auto& r : rows) s += "{\"id\":" + r[0] + ",\"name\":\"" + r[1] + "\",\"note\":\"" + r[2] + "\"}\n";
         return s;
       },
       [](const std::vector<std::string>& r) {
         return "{\"id\":" + r[0] + ",\"name\":\"" + r[1] + "\",\"note\":\"" + r[2] + "\"}";
       },
       "jsonl_set_line", "jsonl_toggle_delete_line", "line", "jsonl_get_line"},
  };
  return all;
}

Rows make_rows(const std::string& tag) {
  Rows rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back({std::to_string(i), tag + "_" + std::to_string(i), "note, " + std::to_string(i)});
  return rows;
}

std::string open_file(const Format& f, const fs::path& path, const Rows& rows) {
  std::ofstream(path, std::ios::binary) << f.file_text(rows);
  return ok(f.cmd("open"), Json{{"source", {{"kind", "local"}, {"path", path.string()}}}})["id"].get<std::string>();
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

TEST(ReadsWithoutTheLock, APausedReadHoldsUpNoCommandAndASaveMeanwhileLeavesItsPageWhole) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const fs::path dir = fw::test::fresh_dir("lock-free-page");
    const fs::path path_a = dir / (std::string("a") + f.extension);
    Rows a = make_rows("a");
    const Rows b = make_rows("b");
    const std::string id_a = open_file(f, path_a, a);
    const std::string id_b = open_file(f, dir / (std::string("b") + f.extension), b);
    a[3][1] = "edited";
    ok(f.set_record, Json{{"id", id_a}, {"row", 3}, {"text", f.record_text(a[3])}});
    ok(f.toggle_delete, Json{{"id", id_a}, {f.toggle_delete_key, 0}});
    const Rows saved(a.begin() + 1, a.end());

    // The page shows two stretches of rows, so it reads the file twice: once
    // held at the gate, once after a save has renamed a new file into place.
    std::vector<size_t> shown = stretch(0, 25);
    for (size_t r : stretch(200, 25)) shown.push_back(r);
    ok(f.cmd("filter_rows"), Json{{"id", id_a}, {"rows", shown}});

    ReadGate gate(path_a);
    auto held = fw::test::start(fw::test::headless_app(), f.cmd("read_window"), page_args(id_a, 0, 50).dump());
    ASSERT_TRUE(gate.wait_held());

    // While the page of A waits inside its read: another file's page, a later
    // read of A itself, an edit and a whole save of A all answer.
    auto other = gate.call_while_held(f.cmd("read_window"), page_args(id_b, 10, 20));
    ASSERT_TRUE(other.ok) << other.value;
    EXPECT_EQ(page_values(other.value), expected_columns(b, stretch(10, 20)));
    auto later = gate.call_while_held(f.cmd("read_window"), page_args(id_a, 25, 5));
    ASSERT_TRUE(later.ok) << later.value;
    EXPECT_EQ(page_values(later.value), expected_columns(a, stretch(200, 5)));
    EXPECT_TRUE(
        gate.call_while_held(f.cmd("set_cell"), Json{{"id", id_b}, {"row", 1}, {"column", 1}, {"value", "x"}}).ok);
    auto save = gate.call_while_held(f.cmd("save"), Json{{"id", id_a}, {"onEvent", "__CHANNEL__:4"}});
    ASSERT_TRUE(save.ok) << save.value;
    auto after = gate.call_while_held(f.cmd("read_window"), page_args(id_a, 0, 50));
    ASSERT_TRUE(after.ok) << after.value;
    EXPECT_EQ(page_values(after.value), expected_columns(saved, stretch(0, 50)));

    // The held read answers the file, filter and edits it started on, not the
    // saved file (its rows moved up by one) nor a mixture.
    gate.release();
    auto page = held.finish();
    ASSERT_TRUE(page.ok) << page.value;
    EXPECT_EQ(page_values(page.value), expected_columns(a, shown));
  }
}

TEST(ReadsWithoutTheLock, ACellEditWhoseReadIsPausedKeepsWhatHappenedMeanwhile) {
  for (const Format& f : formats()) {
    // Row 5 once another edit has renamed it, and row 6 of the original
    // rows: each with the cell the paused edit sets.
    std::vector<std::string> renamed = {"5", "renamed", "note, 5"};
    std::vector<std::string> renamed_after = {"5", "renamed", "x"};
    std::vector<std::string> sixth_after = {"6", "name_6", "x"};
    struct Case {
      const char* name;
      Json meanwhile;     // a command that runs while the edit reads the record: {name, args}
      std::string after;  // row 5's record once the edit has answered
    };
    const Case cases[] = {
        // Another edit of the record is kept: the cell is set in its text.
        {"another edit", {f.set_record, {{"row", 5}, {"text", f.record_text(renamed)}}}, f.record_text(renamed_after)},
        // A save replaced the file (row 0 deleted): the edit reads row 5 again
        // in the new file, where it is the old row 6.
        {"a save", {f.cmd("save"), {{"onEvent", "__CHANNEL__:4"}}}, f.record_text(sixth_after)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      const fs::path dir = fw::test::fresh_dir("lock-free-edit");
      const fs::path path = dir / (std::string("e") + f.extension);
      const std::string id = open_file(f, path, make_rows("name"));
      ok(f.toggle_delete, Json{{"id", id}, {f.toggle_delete_key, 0}});

      ReadGate gate(path);
      auto edit = fw::test::start(fw::test::headless_app(), f.cmd("set_cell"),
                                  Json{{"id", id}, {"row", 5}, {"column", 2}, {"value", "x"}}.dump());
      ASSERT_TRUE(gate.wait_held());
      Json args = c.meanwhile[1];
      args["id"] = id;
      auto meanwhile = gate.call_while_held(c.meanwhile[0].get<std::string>(), args);
      ASSERT_TRUE(meanwhile.ok) << meanwhile.value;
      gate.release();
      auto edited = edit.finish();
      ASSERT_TRUE(edited.ok) << edited.value;
      EXPECT_EQ(ok(f.get_record, Json{{"id", id}, {"row", 5}}), c.after);
    }
  }
}

}  // namespace
}  // namespace fw::viewer
