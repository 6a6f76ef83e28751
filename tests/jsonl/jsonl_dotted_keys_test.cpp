// Keys that hold a dot, as real logs write them (`service.name`,
// `app.kubernetes.io/name`): each is one key of a column's path, never two,
// and a member `a.b` beside an object `a` holding `b` makes two columns of
// one name. Cells, filters, quick searches, exports and edits through the
// real dispatcher all reach the member the column's path names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonl/jsonl_columns.hpp"
#include "jsonl/jsonl_remote.hpp"
#include "jsonl_command_util.hpp"
#include "jsonl_test_util.hpp"
#include "support/job_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

using fw::test::call;
using fw::test::ok;
using J = nlohmann::ordered_json;
using test::channel_events;
using test::filtered_rows;
using test::open_local_file;
using Path = std::vector<std::string>;

// Flattened, these two lines give five columns in order of first sight: 0 id, 1 service.name, 2
// the literal a.b, 3 b inside a, 4 app.kubernetes.io/name. The tests below address columns by
// these numbers. Line two has no literal a.b and line one has no app key, so both columns have one
// missing cell.
const char* const kLines = R"({"id":1,"service.name":"api","a.b":1,"a":{"b":2}})"
                           "\n"
                           R"({"id":2,"service.name":"db","app.kubernetes.io/name":"web","a":{"b":3}})"
                           "\n";

// Names are the path's keys joined with dots, so a name alone can't be split back into its path.
// The test therefore checks the pair of name and path for each column.
TEST(JsonlDottedKeys, AKeyWithADotIsOneStepOfItsPath) {
  struct Case {
    const char* line;
    // Levels of keys a path may hold. At depth 1 an object stays whole as one column, so a.b and a
    // appear there with no name in common.
    unsigned depth;
    std::vector<std::pair<std::string, Path>> columns;  // name, path
  };
  // The order of the columns counts, since whole vectors are compared: swapping a.b and a in the
  // line swaps the two columns. Empty keys count as steps too: the path of two empty keys joins to
  // a single dot, the same name as the key that is a dot.
  const Case cases[] = {
      {R"({"service.name":"api","log":{"level":"warn"}})",
       2,
       {{"service.name", {"service.name"}}, {"log.level", {"log", "level"}}}},
      {R"({"a.b":1,"a":{"b":2}})", 2, {{"a.b", {"a.b"}}, {"a.b", {"a", "b"}}}},
      {R"({"a":{"b":2},"a.b":1})", 2, {{"a.b", {"a", "b"}}, {"a.b", {"a.b"}}}},
      {R"({"a.b":{"c":1},"a":{"b.c":2}})", 2, {{"a.b.c", {"a.b", "c"}}, {"a.b.c", {"a", "b.c"}}}},
      {R"({"a.b":{"c":1},"a":{"b.c":2}})", 1, {{"a.b", {"a.b"}}, {"a", {"a"}}}},
      {R"({"labels":{"app.kubernetes.io/name":"web"}})",
       2,
       {{"labels.app.kubernetes.io/name", {"labels", "app.kubernetes.io/name"}}}},
      {R"({".":1,"":{"":2}})", 2, {{".", {"."}}, {".", {"", ""}}}},
  };
  for (const auto& c : cases) {
    auto schema = jsonl_columns_from_lines({std::string(c.line)}, c.depth);
    ASSERT_TRUE(schema.ok()) << c.line;
    std::vector<std::pair<std::string, Path>> got;
    for (const JsonlColumn& col : schema->columns) {
      got.emplace_back(col.name, col.path);
      EXPECT_EQ(col.present, 1u) << c.line << " " << col.name;
    }
    EXPECT_EQ(got, c.columns) << c.line << " depth " << c.depth;
  }
  // Each of two equally named columns keeps its own profile.
  auto two = *jsonl_columns_from_lines({R"({"a.b":1,"a":{"b":"x"}})", R"({"a":{"b":null}})"}, 2);
  // The first line holds both members, the second only b inside a, as null. An explicit null
  // counts as present and joins the type, giving 2 and "null | string", while the literal a.b
  // stays at 1 and "integer".
  ASSERT_EQ(two.columns.size(), 2u);
  EXPECT_EQ(two.columns[0].data_type, "integer");
  EXPECT_EQ(two.columns[0].present, 1u);
  EXPECT_EQ(two.columns[1].data_type, "null | string");
  EXPECT_EQ(two.columns[1].present, 2u);
}

// Only columns that share their name with another are spelt by their path,
// a key in brackets as a JSON string wherever it could not stand bare.
TEST(JsonlDottedKeys, LabelsTellEquallyNamedColumnsApart) {
  // Depth 3 is needed for the case below whose path is a, b, c; at depth 2 the inner object would
  // be a single column.
  auto labels_of = [](const std::vector<std::string>& lines) {
    std::vector<std::optional<std::string>> in(lines.begin(), lines.end());
    return jsonl_column_labels(jsonl_columns_from_lines(in, 3)->columns);
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(labels_of({R"({"service.name":1,"log":{"level":2}})"}), (L{"service.name", "log.level"}));
  // Both columns are named a.b. The nested path can be written bare as a.b, so the literal key
  // takes the brackets; c shares its name with nothing and is left alone.
  EXPECT_EQ(labels_of({R"({"a.b":1,"a":{"b":2},"c":3})"}), (L{R"(["a.b"])", "a.b", "c"}));
  // The key a occurs twice in this object, and both occurrences yield columns. All three are named
  // a.b.c, and the labels differ only in where the brackets fall.
  EXPECT_EQ(labels_of({R"({"a.b":{"c":1},"a":{"b.c":2},"a":{"b":{"c":3}}})"}),
            (L{R"(["a.b"].c)", R"(a["b.c"])", "a.b.c"}));
  // A quote inside a key is escaped, so a quote and bracket that belong to the key can't be read
  // as its end.
  EXPECT_EQ(labels_of({R"({"x\"].y":1,"x\"]":{"y":2}})"}), (L{R"(["x\"].y"])", R"(["x\"]"].y)"}));
  EXPECT_EQ(labels_of({R"({".":1,"":{"":2}})"}), (L{R"(["."])", R"([""][""])"}));
}

// A fresh sample of a grown copy updates each column by its path, and a
// column new by path is added even when its name is known.
TEST(JsonlDottedKeys, GrowthMergesColumnsByPath) {
  auto current = jsonl_columns_from_lines({std::string(R"({"a":{"b":1}})")}, 2)->columns;
  auto fresh = jsonl_columns_from_lines({std::string(R"({"a.b":"x","a":{"b":1.5}})")}, 2)->columns;
  auto merged = jsonl_merge_columns(current, fresh);
  // The fresh sample meets the literal a.b first, yet the known nested column keeps index 0 and
  // the new one goes to the end at index 1. Matching by name would confuse the two. The nested
  // column takes its type from the fresh sample, float in place of integer.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].path, (Path{"a", "b"}));
  EXPECT_EQ(merged[0].data_type, "float");
  EXPECT_EQ(merged[0].index, 0u);
  EXPECT_EQ(merged[1].path, (Path{"a.b"}));
  EXPECT_EQ(merged[1].data_type, "string");
  EXPECT_EQ(merged[1].index, 1u);
}

TEST(JsonlDottedKeys, CellsFiltersAndExportsReachTheMemberOfThePath) {
  const fs::path dir = fw::test::fresh_dir("jsonl-dotted");
  test::write_file(dir / "d.jsonl", kLines);
  const J info = open_local_file(dir / "d.jsonl");
  const J id = info["id"];
  J names = J::array(), paths = J::array();
  for (const J& c : info["columns"]) {
    names.push_back(c["name"]);
    paths.push_back(c["path"]);
  }
  EXPECT_EQ(names, J({"id", "service.name", "a.b", "a.b", "app.kubernetes.io/name"}));
  EXPECT_EQ(paths, J({{"id"}, {"service.name"}, {"a.b"}, {"a", "b"}, {"app.kubernetes.io/name"}}));

  J page = ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1, 2, 3, 4}}});
  J cells = J::array();
  for (const J& c : page["columns"]) cells.push_back(c["values"]);
  // Values come column by column, numbers as text and a missing member as null. The last pair
  // starts with null, which keeps this an array: nlohmann turns a list made wholly of two-element
  // lists that start with a string into an object.
  EXPECT_EQ(cells, J({{"1", "2"}, {"api", "db"}, {"1", nullptr}, {"2", "3"}, {nullptr, "web"}}));
  EXPECT_EQ(page["badRows"], J::array());
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 1}, {"column", 1}}), "db");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", 2}}), "1");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", 3}}), "2");

  auto text_is = [](int column, const char* value) {
    return J{{"combine", "all"},
             {"predicates", {{{"kind", "text"}, {"column", column}, {"op", "equals"}, {"value", value}}}}};
  };
  auto number_is = [](int column, const char* value) {
    return J{{"combine", "all"},
             {"predicates", {{{"kind", "compare"}, {"column", column}, {"op", "eq"}, {"value", value}}}}};
  };
  auto quick = [](const char* text, J columns) {
    J q = {{"text", text}, {"caseSensitive", false}};
    // A null argument leaves the columns key out of the request altogether, and the search then
    // finds "WEB" in column 4 without being told where to look.
    if (!columns.is_null()) q["columns"] = std::move(columns);
    return J{{"combine", "all"}, {"quickSearch", q}};
  };
  EXPECT_EQ(filtered_rows(id, text_is(1, "db"), 1), J::array({1}));
  EXPECT_EQ(filtered_rows(id, text_is(4, "web"), 2), J::array({1}));
  EXPECT_EQ(filtered_rows(id, number_is(2, "1"), 3), J::array({0}));
  EXPECT_EQ(filtered_rows(id, number_is(3, "3"), 4), J::array({1}));
  // The value 1 does exist in row 0, but in column 2. Column 3 holds 2 and 3, so a filter that
  // mixed up the two a.b columns would return row 0 here.
  EXPECT_EQ(filtered_rows(id, number_is(3, "1"), 5), J::array());
  EXPECT_EQ(filtered_rows(id, quick("API", J::array({1})), 6), J::array({0}));
  EXPECT_EQ(filtered_rows(id, quick("WEB", nullptr), 7), J::array({1}));
  EXPECT_EQ(filtered_rows(id, quick("1", J::array({2})), 8), J::array({0}));
  // The last filter kept row 0 alone; it is cleared before the exports, which expect both rows.
  EXPECT_EQ(call("jsonl_filter_clear", {{"id", id}}).value, nullptr);

  struct Export {
    const char* format;
    J columns;
    std::string want;
  };
  // An empty column list exports all five columns. Headers and JSON keys use the labels, so the
  // two a.b columns stay apart; CSV then doubles the quotes within the label. A missing member is
  // an empty CSV field but is left out of the JSON line, as in row 1.
  const Export exports[] = {
      {"csv", J::array(), "id,service.name,\"[\"\"a.b\"\"]\",a.b,app.kubernetes.io/name\n1,api,1,2,\n2,db,,3,web\n"},
      {"jsonl", J({1, 2, 3}),
       "{\"service.name\":\"api\",\"[\\\"a.b\\\"]\":1,\"a.b\":2}\n{\"service.name\":\"db\",\"a.b\":3}\n"},
  };
  int channel = 20;
  for (const Export& e : exports) {
    const fs::path out = dir / (std::string("out.") + e.format);
    auto run =
        call("jsonl_export",
             {{"id", id},
              {"options", {{"format", e.format}, {"path", out.string()}, {"columns", e.columns}, {"header", true}}},
              {"onEvent", "__CHANNEL__:" + std::to_string(channel++)}});
    ASSERT_TRUE(run.ok) << run.value;
    // The last event has to be "done" before the file's content is worth comparing.
    EXPECT_EQ(channel_events(run).back()["type"], "done") << e.format;
    EXPECT_EQ(fw::test::read_all(out), e.want) << e.format;
  }
  call("jsonl_close", {{"id", id}});
}

// An edit of a dotted key changes that member and no other; the saved line
// is the edited object in canonical form (keys in byte order).
TEST(JsonlDottedKeys, AnEditedDottedKeyIsSavedInItsOwnMember) {
  const fs::path dir = fw::test::fresh_dir("jsonl-dotted-save");
  const fs::path file = dir / "d.jsonl";
  test::write_file(file, kLines);
  const J id = open_local_file(file)["id"];
  // Rows and columns count from 0. The four edits cover both a.b columns, and set(1, 2, "new")
  // writes a member that row 1 did not have, which the save must add beside a.
  auto set = [&](int row, int column, const char* value) {
    auto r = call("jsonl_set_cell", {{"id", id}, {"row", row}, {"column", column}, {"value", value}});
    EXPECT_TRUE(r.ok) << r.value;
  };
  set(0, 1, "gateway");
  set(0, 2, "5");
  set(1, 2, "new");
  set(1, 3, "4");
  auto saved = call("jsonl_save", {{"id", id}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(channel_events(saved).back()["type"], "done");
  // The texts "5" and "4" are saved as JSON numbers. In row 0 the literal a.b becomes 5 while b
  // inside a stays 2; in row 1 the nested value becomes 4. Byte order puts a before a.b, and a.b
  // before app, since a dot sorts below p.
  EXPECT_EQ(fw::test::read_all(file),
            R"({"a":{"b":2},"a.b":5,"id":1,"service.name":"gateway"})"
            "\n"
            R"({"a":{"b":4},"a.b":"new","app.kubernetes.io/name":"web","id":2,"service.name":"db"})"
            "\n");
  // The new file's columns are the same five, by path.
  J info = ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 2}});
  J paths = J::array();
  for (const J& c : info["columns"]) paths.push_back(c["path"]);
  // The order now follows the saved lines, so column numbers from before the save no longer hold:
  // b inside a moves from 3 to 0 and id from 0 to 2. The app key comes last because only the
  // second line has it.
  EXPECT_EQ(paths, J({{"a", "b"}, {"a.b"}, {"id"}, {"service.name"}, {"app.kubernetes.io/name"}}));
  call("jsonl_close", {{"id", id}});
}

}  // namespace
}  // namespace fw::jsonl
