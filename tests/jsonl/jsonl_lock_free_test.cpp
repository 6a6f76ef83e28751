// Reads of open JSONL files hold no registry lock while they wait for the
// disk. A read is held inside its pread (support/read_gate.hpp); meanwhile
// every other command, a save of the same file included, must answer, and
// the held read must still answer the page of the file it started on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/read_gate.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

namespace fs = std::filesystem;
using fw::test::ok;
using fw::test::ReadGate;

constexpr int kLines = 300;

// The lines of a test file as the values of their members "id", "name", "note".
using Lines = std::vector<std::vector<std::string>>;

Lines make_lines(const std::string& tag) {
  Lines lines;
  for (int i = 0; i < kLines; ++i)
    lines.push_back({std::to_string(i), tag + "_" + std::to_string(i), "note " + std::to_string(i)});
  return lines;
}

std::string line_text(const std::vector<std::string>& v) {
  return "{\"id\":" + v[0] + ",\"name\":\"" + v[1] + "\",\"note\":\"" + v[2] + "\"}";
}

std::string open_file(const fs::path& path, const Lines& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << line_text(l) << "\n";
  out.close();
  return ok("jsonl_open", Json{{"source", {{"kind", "local"}, {"path", path.string()}}}})["id"].get<std::string>();
}

Json page_args(const std::string& id, uint64_t start, uint32_t limit) {
  return Json{{"id", id}, {"start", start}, {"limit", limit}, {"columns", {0, 1, 2}}};
}

// The `values` of each column of a page that shows lines `shown` of `lines`,
// worked out from the lines.
Json expected_columns(const Lines& lines, const std::vector<size_t>& shown) {
  Json columns = Json::array();
  for (size_t c = 0; c < 3; ++c) {
    Json values = Json::array();
    for (size_t r : shown) values.push_back(lines[r][c]);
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

TEST(JsonlReadsWithoutTheLock, APausedReadHoldsUpNoCommandAndASaveMeanwhileLeavesItsPageWhole) {
  const fs::path dir = fw::test::fresh_dir("lock-free-page");
  Lines a = make_lines("a");
  const Lines b = make_lines("b");
  const std::string id_a = open_file(dir / "a.jsonl", a);
  const std::string id_b = open_file(dir / "b.jsonl", b);
  a[3][1] = "edited";
  ok("jsonl_set_line", Json{{"id", id_a}, {"row", 3}, {"text", line_text(a[3])}});
  ok("jsonl_toggle_delete_line", Json{{"id", id_a}, {"line", 0}});
  Lines saved(a.begin() + 1, a.end());

  // The page shows two stretches of lines, so it reads the file twice: once
  // held at the gate, once after a save has renamed a new file into place.
  std::vector<size_t> shown = stretch(0, 25);
  for (size_t r : stretch(200, 25)) shown.push_back(r);
  ok("jsonl_filter_rows", Json{{"id", id_a}, {"rows", shown}});

  ReadGate gate(dir / "a.jsonl");
  auto held = fw::test::start(fw::test::headless_app(), "jsonl_read_window", page_args(id_a, 0, 50).dump());
  ASSERT_TRUE(gate.wait_held());

  // While the page of A waits inside its read: another file's page, a later
  // read of A itself, an edit and a whole save of A all answer.
  auto other = gate.call_while_held("jsonl_read_window", page_args(id_b, 10, 20));
  ASSERT_TRUE(other.ok) << other.value;
  EXPECT_EQ(page_values(other.value), expected_columns(b, stretch(10, 20)));
  auto later = gate.call_while_held("jsonl_read_window", page_args(id_a, 25, 5));
  ASSERT_TRUE(later.ok) << later.value;
  EXPECT_EQ(page_values(later.value), expected_columns(a, stretch(200, 5)));
  EXPECT_TRUE(gate.call_while_held("jsonl_set_cell", Json{{"id", id_b}, {"row", 1}, {"column", 1}, {"value", "x"}}).ok);
  auto save = gate.call_while_held("jsonl_save", Json{{"id", id_a}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(save.ok) << save.value;
  auto after = gate.call_while_held("jsonl_read_window", page_args(id_a, 0, 50));
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(page_values(after.value), expected_columns(saved, stretch(0, 50)));

  // The held read answers the file, filter and edits it started on, not the
  // saved file (its lines moved up by one) nor a mixture.
  gate.release();
  auto page = held.finish();
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_EQ(page_values(page.value), expected_columns(a, shown));
}

TEST(JsonlReadsWithoutTheLock, ACellEditWhoseReadIsPausedKeepsWhatHappenedMeanwhile) {
  struct Case {
    const char* name;
    Json meanwhile;     // a command that runs while the edit reads the line: {name, args}
    const char* after;  // line 5 once the edit has answered
  };
  const Case cases[] = {
      // Another edit of the line is kept: the member is set in its text.
      {"another edit",
       {"jsonl_set_line", {{"row", 5}, {"text", R"({"id":5,"name":"renamed","note":"n"})"}}},
       R"({"id":5,"name":"renamed","note":"x"})"},
      // A save replaced the file (line 0 deleted): the edit reads line 5
      // again in the new file, where it is the old line 6.
      {"a save", {"jsonl_save", {{"onEvent", "__CHANNEL__:4"}}}, R"({"id":6,"name":"name_6","note":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fw::test::fresh_dir("lock-free-edit");
    const std::string id = open_file(dir / "e.jsonl", make_lines("name"));
    ok("jsonl_toggle_delete_line", Json{{"id", id}, {"line", 0}});

    ReadGate gate(dir / "e.jsonl");
    auto edit = fw::test::start(fw::test::headless_app(), "jsonl_set_cell",
                                Json{{"id", id}, {"row", 5}, {"column", 2}, {"value", "x"}}.dump());
    ASSERT_TRUE(gate.wait_held());
    Json args = c.meanwhile[1];
    args["id"] = id;
    auto meanwhile = gate.call_while_held(c.meanwhile[0].get<std::string>(), args);
    ASSERT_TRUE(meanwhile.ok) << meanwhile.value;
    gate.release();
    auto edited = edit.finish();
    ASSERT_TRUE(edited.ok) << edited.value;
    EXPECT_EQ(ok("jsonl_get_line", Json{{"id", id}, {"row", 5}}), c.after);
  }
}

}  // namespace
}  // namespace fw::jsonl
