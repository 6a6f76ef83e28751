// The filter commands through the real dispatcher: open a file, look at the
// plan, run filters with their events, read the filtered pages, show chosen
// lines, clear, and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonl_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

using fw::test::call;

using J = nlohmann::ordered_json;

// Keeps the messages in the order they were sent and drops the end marker, so that back() is the
// last event of the job itself.
std::vector<J> events(const fw::test::Outcome& o) {
  std::vector<J> out;
  for (const auto& m : o.messages)
    if (!m.end) out.push_back(m.message);
  return out;
}

J open_file(const std::filesystem::path& path) {
  auto opened = call("jsonl_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}});
  EXPECT_TRUE(opened.ok) << opened.value;
  return opened.value;
}

// The position of a column by name in the file info.
uint64_t column(const J& info, const std::string& name) {
  for (const auto& c : info["columns"])
    if (c["name"] == name) return c["index"];
  // The failure is recorded but does not stop the test, which goes on with column 0.
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// The limit of 100 is above the ten lines of the largest file used here, so one page shows the
// whole filtered result.
J page(const J& id) {
  return call("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 100}, {"columns", {0}}}).value;
}

TEST(JsonlFilterCommands, OpenFilterPageRowsClear) {
  const auto dir = fw::test::fresh_dir("jsonl-filter-cmd");
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += "{\"id\":" + std::to_string(i) + ",\"age\":" + std::to_string(20 + i % 4) + ",\"name\":\"" +
            (i % 2 ? "Ann" : "bob") + "\"}\n";
  text.replace(text.find("{\"id\":7"), 7, "{\"id\":7 oops");
  test::write_file(dir / "people.jsonl", text);
  const J info = open_file(dir / "people.jsonl");
  const J id = info["id"];
  const uint64_t age = column(info, "age"), name = column(info, "name");

  // Column 99 does not exist, and age is used twice. The plan must leave the first out of its scan
  // fields and list the second both times, in the order of the predicates.
  const J spec = {{"combine", "all"},
                  {"predicates",
                   {{{"kind", "compare"}, {"column", age}, {"op", "gte"}, {"value", "22"}},
                    {{"kind", "text"}, {"column", name}, {"op", "equals"}, {"value", "ann"}},
                    {{"kind", "isNull"}, {"column", 99}, {"negated", false}},
                    {{"kind", "compare"}, {"column", age}, {"op", "neq"}, {"value", "0"}}}}};
  // The preview comes before any filter has run on this file, so its totals are those of the whole
  // file, the spoiled line included.
  auto plan = call("jsonl_filter_preview", {{"id", id}, {"spec", spec}});
  ASSERT_TRUE(plan.ok) << plan.value;
  EXPECT_EQ(plan.value.dump(),
            J({{"linesTotal", 10},
               {"bytesTotal", text.size()},
               {"prefilterable", false},
               {"scanFields", {"age", "name", "age"}},
               {"notes",
                {"This filter has no literal text to search for, so every line has to be parsed. Adding an 'is' "
                 "or 'contains' term makes it much faster."}}})
                .dump());

  // Ages 22 and 23 with the name Ann (any case): lines 3 and 7, but 7 is bad.
  J one = {{"combine", "all"},
           {"predicates",
            {{{"kind", "compare"}, {"column", age}, {"op", "gte"}, {"value", "22"}},
             {{"kind", "text"}, {"column", name}, {"op", "equals"}, {"value", "ann"}}}}};
  auto started = call("jsonl_filter_start", {{"id", id}, {"spec", one}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, nullptr);
  auto ev = events(started);
  ASSERT_FALSE(ev.empty());
  const J done = ev.back();
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["matches"], 1);
  EXPECT_EQ(done["linesScanned"], 10);
  // The name is compared without regard to case and gives no literal, so nothing can be skipped.
  // All ten lines count as parsed, the bad one too.
  EXPECT_EQ(done["linesParsed"], 10);
  EXPECT_EQ(done["linesSkippedByPrefilter"], 0);
  EXPECT_EQ(done["typeMismatches"], 0);
  EXPECT_EQ(page(id)["rowIndices"], J({3}));

  // A case-sensitive literal is searched first; bad lines only.
  J literal = {{"combine", "any"}, {"quickSearch", {{"text", "Ann"}, {"caseSensitive", true}}}};
  // The plan is asked for again because a case-sensitive search text changes the answer. A quick
  // search without predicates names no scan fields.
  plan = call("jsonl_filter_preview", {{"id", id}, {"spec", literal}});
  EXPECT_EQ(plan.value["prefilterable"], true);
  EXPECT_EQ(plan.value["scanFields"], J::array());
  ev = events(call("jsonl_filter_start", {{"id", id}, {"spec", literal}, {"onEvent", "__CHANNEL__:2"}}));
  EXPECT_EQ(ev.back()["linesSkippedByPrefilter"], 5);
  EXPECT_EQ(page(id)["rowIndices"], J({1, 3, 5, 9}));
  ev = events(call("jsonl_filter_start",
                   {{"id", id}, {"spec", {{"combine", "all"}, {"badLinesOnly", true}}}, {"onEvent", "__CHANNEL__:3"}}));
  EXPECT_EQ(ev.back()["matches"], 1);
  EXPECT_EQ(page(id)["rowIndices"], J({7}));

  // An empty filter shows every line and scans nothing.
  ev = events(call("jsonl_filter_start", {{"id", id}, {"spec", {{"combine", "all"}}}, {"onEvent", "__CHANNEL__:4"}}));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].dump(), R"({"type":"done","matches":10,"linesScanned":0,"linesParsed":0,)"
                          R"("linesSkippedByPrefilter":0,"typeMismatches":0,"elapsedMs":0})");
  // Null stands for no filter at all, which is different from the empty array of a filter without
  // matches.
  EXPECT_EQ(page(id)["rowIndices"], nullptr);

  // The chosen rows come back sorted, with the repeated 3 counted once and the row past the end
  // dropped, so four numbers give a count of 2.
  auto rows = call("jsonl_filter_rows", {{"id", id}, {"rows", {5, 3, 3, 1000000}}});
  ASSERT_TRUE(rows.ok) << rows.value;
  EXPECT_EQ(rows.value, 2);
  EXPECT_EQ(page(id)["rowIndices"], J({3, 5}));
  // Nothing is running at this point; a cancel for an open file is accepted all the same.
  EXPECT_EQ(call("jsonl_filter_cancel", {{"id", id}}).value, nullptr);
  EXPECT_EQ(call("jsonl_filter_clear", {{"id", id}}).value, nullptr);
  EXPECT_EQ(page(id)["len"], 10);
  EXPECT_EQ(page(id)["rowIndices"], nullptr);

  // Closed or unknown files; unreadable specs change nothing.
  EXPECT_EQ(call("jsonl_filter_clear", {{"id", "jsonl-0"}}).value, nullptr);
  for (const char* cmd : {"jsonl_filter_cancel", "jsonl_filter_preview", "jsonl_filter_rows", "jsonl_filter_start"}) {
    // Each command gets just the arguments it requires. A missing one would be refused as an
    // invalid argument, and the message about the closed file would not be reached.
    J args = {{"id", "jsonl-0"}};
    if (std::string(cmd) == "jsonl_filter_rows") args["rows"] = J::array();
    if (std::string(cmd).find("preview") != std::string::npos || std::string(cmd).find("start") != std::string::npos)
      args["spec"] = {{"combine", "all"}};
    if (std::string(cmd).find("start") != std::string::npos) args["onEvent"] = "__CHANNEL__:5";
    auto out = call(cmd, args);
    EXPECT_FALSE(out.ok) << cmd;
    EXPECT_EQ(out.value, "That file is no longer open") << cmd;
  }
  // The spec is refused while the arguments are read, before a job starts, so the channel receives
  // no event.
  auto bad = call("jsonl_filter_start",
                  {{"id", id}, {"spec", {{"predicates", J::array()}}}, {"onEvent", "__CHANNEL__:6"}}, true);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args `spec` for command `jsonl_filter_start`: missing field `combine`");
  EXPECT_TRUE(events(bad).empty());
  bad = call("jsonl_filter_rows", {{"id", id}, {"rows", {-1}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("invalid args `rows` for command `jsonl_filter_rows`"),
            std::string::npos);
  // Neither refused call has left a filter behind: the view is still the unfiltered one set by the
  // clear above.
  EXPECT_EQ(page(id)["rowIndices"], nullptr);
}

TEST(JsonlFilterCommands, AnEmptyFileEndsAtOnce) {
  const auto dir = fw::test::fresh_dir("jsonl-filter-empty");
  test::write_file(dir / "empty.jsonl", "");
  const J id = open_file(dir / "empty.jsonl")["id"];
  // The search text makes this a real filter. An empty spec would take the path that shows every
  // line and would test nothing about an empty file.
  auto started = call(
      "jsonl_filter_start",
      {{"id", id}, {"spec", {{"combine", "all"}, {"quickSearch", {{"text", "x"}}}}}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(started.ok) << started.value;
  auto ev = events(started);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "done");
  for (const char* k : {"matches", "linesScanned", "linesParsed", "linesSkippedByPrefilter", "typeMismatches"})
    EXPECT_EQ(ev[0][k], 0) << k;
  EXPECT_EQ(page(id)["len"], 0);
  // The filter is in force and matches nothing, so the answer is an empty array, not null.
  EXPECT_EQ(page(id)["rowIndices"], J::array());
}

}  // namespace
}  // namespace fw::jsonl
