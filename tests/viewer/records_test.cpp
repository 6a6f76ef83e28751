// The viewer records refuse bad arguments with the exact deserializer words
// the window relies on, in the order the reading rules give.
#include "viewer/records.hpp"

#include <gtest/gtest.h>

#include "app/json_reader.hpp"

namespace fw::viewer {
namespace {

// Parses `text` and decodes it as a T, giving "ok" or the words of the refusal. A text that is not
// JSON at all answers with "parse: " in front, so a slip in a test's own JSON cannot pass for a
// refusal by the records.
template <class T>
std::string reason(const std::string& text) {
  auto doc = fw::json::parse(text);
  if (!doc) return "parse: " + doc.message();
  auto r = fw::json::try_decode<T>(doc->value, &doc->duplicates);
  return r ? "ok" : r.message();
}

// One JSON text and what `reason` must answer for it, compared as a whole string.
struct Case {
  std::string text;
  std::string expected;
};

TEST(ViewerRecords, FilterSpecRefusals) {
  // An array gives the fields by position: predicates, combine, quickSearch, raggedOnly. Both `[]`
  // and `[[]]` are refused with length 1, because predicates may be left out and combine, at
  // position 1, is the first field that may not. A null counts as absent for quickSearch only;
  // predicates and raggedOnly refuse it. A variant may be a plain string or a map with a single
  // key whose value is null.
  const Case cases[] = {
      {R"({"combine": "all"})", "ok"},
      {R"({})", "missing field `combine`"},
      {R"({"predicates": null, "combine": "all"})", "invalid type: null, expected a sequence"},
      {R"({"combine": {"any": null}})", "ok"},
      {R"({"combine": {"any": {}}})", "invalid type: map, expected unit"},
      {R"({"combine": {"all": null, "any": null}})", "invalid value: map, expected map with a single key"},
      {R"({"combine": {}})", "invalid value: map, expected map with a single key"},
      {R"({"combine": "ALL"})", "unknown variant `ALL`, expected `all` or `any`"},
      {R"({"combine": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"combine": "all", "quickSearch": null})", "ok"},
      {R"({"combine": "all", "quickSearch": {}})", "missing field `text`"},
      {R"({"combine": "all", "quickSearch": {"text": "x", "columns": null}})",
       "invalid type: null, expected a sequence"},
      {R"({"combine": "all", "quickSearch": true})", "invalid type: boolean `true`, expected struct QuickSearch"},
      {R"({"combine": "all", "quickSearch": ["x"]})", "ok"},
      {R"({"combine": "all", "raggedOnly": null})", "invalid type: null, expected a boolean"},
      {R"([[], "any"])", "ok"},
      {R"([])", "invalid length 1, expected struct FilterSpec with 4 elements"},
      {R"([[]])", "invalid length 1, expected struct FilterSpec with 4 elements"},
      {R"([[], "all", null, false, 1])", "invalid length 5, expected fewer elements in array"},
      {R"("all")", "invalid type: string \"all\", expected struct FilterSpec"},
      // Keys are visited in ascending byte order: a bad `combine` is named
      // before a bad `predicates`, and a bad value before a missing field.
      {R"({"predicates": 5, "combine": 7})", "invalid type: integer `5`, expected a sequence"},
      {R"({"combine": 7, "predicates": 5})", "invalid type: integer `7`, expected string or map"},
      {R"({"raggedOnly": 3})", "invalid type: integer `3`, expected a boolean"},
      // Keys that name no field are skipped, whatever their value.
      {R"({"combine": "any", "Combine": 5, "ragged_only": "x"})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<FilterSpec>(c.text), c.expected) << c.text;
}

TEST(ViewerRecords, PredicateRefusals) {
  // In the array form the kind comes first and is not counted in the lengths: `["compare", 2]` has
  // length 1 and `["text", 1, "equals"]` has length 2. The last field of a text predicate, the
  // case flag, may be left out, so three values after the kind are enough. The column
  // 18446744073709551616 is 2^64, one more than 64 bits hold, so it is reported as a floating
  // point number. Unlike `combine`, an operator given as a map also accepts `{}` as its value.
  const Case cases[] = {
      {R"({"kind": "compare", "column": 2, "op": {"gt": {}}, "value": "10"})", "ok"},
      {R"({"kind": "compare", "column": 2, "op": {"gt": null}, "value": "10"})", "ok"},
      {R"({"kind": "compare", "column": 2, "op": "gt", "value": 10})", "invalid type: integer `10`, expected a string"},
      {R"({"kind": "compare", "column": -1, "op": "gt", "value": "1"})", "invalid value: integer `-1`, expected usize"},
      {R"({"kind": "compare", "column": 1.5, "op": "gt", "value": "1"})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"kind": "compare", "column": 18446744073709551616, "op": "gt", "value": "1"})",
       "invalid type: floating point `18446744073709551616.0`, expected usize"},
      {R"({"kind": "compare"})", "missing field `column`"},
      {R"({"kind": "compare", "value": "x"})", "missing field `column`"},
      {R"({"kind": "isNull", "column": 0})", "unknown variant `isNull`, expected one of `compare`, `text`, `isEmpty`"},
      {R"({"kind": "isEmpty", "column": 0})", "missing field `negated`"},
      {R"({"column": 0})", "missing field `kind`"},
      {R"({"kind": 3})", "invalid type: integer `3`, expected variant identifier"},
      // The kind is checked before any field.
      {R"({"kind": "nope", "column": -1})", "unknown variant `nope`, expected one of `compare`, `text`, `isEmpty`"},
      {R"({"kind": "text", "column": 0, "op": "contains", "value": "a"})", "ok"},
      {R"({"kind": "text", "column": 0, "op": "startswith", "value": "a"})",
       "unknown variant `startswith`, expected one of `contains`, `equals`, `startsWith`, `endsWith`"},
      {R"({"kind": "text", "column": 0, "op": ["contains"], "value": "a"})",
       "invalid type: sequence, expected string or map"},
      {R"(["text", 1, "equals", "a"])", "ok"},
      {R"(["text", 1, "equals", "a", true])", "ok"},
      {R"(["text", 1, "equals"])", "invalid length 2, expected struct variant Predicate::Text with 4 elements"},
      {R"(["compare", 2, "gt", "10"])", "ok"},
      {R"(["compare", 2])", "invalid length 1, expected struct variant Predicate::Compare with 3 elements"},
      {R"(["isEmpty", 0, false, 1])", "invalid length 3, expected 2 elements in sequence"},
      {R"([])", "missing field `kind`"},
      {R"([5, 1])", "invalid type: integer `5`, expected variant identifier"},
      {R"("compare")", "invalid type: string \"compare\", expected internally tagged enum Predicate"},
  };
  for (const auto& c : cases) {
    // Each predicate is decoded inside a filter, the way it arrives in practice as an element of
    // `predicates`. The `combine` beside it is valid, so the refusal can come only from the
    // predicate, and its words must pass through the filter unchanged.
    EXPECT_EQ(reason<FilterSpec>(R"({"combine": "all", "predicates": [)" + c.text + "]}"), c.expected) << c.text;
  }

  // The table shows only that a text is accepted. Here the decoded fields are checked, so that an
  // array whose positions were mixed up would be noticed.
  auto doc = fw::json::parse(R"(["text", 1, "equals", "a", true])");
  auto p = fw::json::decode<Predicate>(doc->value);
  EXPECT_EQ(p.kind, Predicate::Kind::Text);
  EXPECT_EQ(p.column, 1u);
  EXPECT_EQ(p.text_op, TextOp::Equals);
  EXPECT_EQ(p.value, "a");
  EXPECT_TRUE(p.case_sensitive);
  // The map form of the operator must give the same value as the plain string "gt" would, with the
  // empty map ignored.
  doc = fw::json::parse(R"({"kind": "compare", "column": 2, "op": {"gt": {}}, "value": "10"})");
  p = fw::json::decode<Predicate>(doc->value);
  EXPECT_EQ(p.compare_op, CompareOp::Gt);
}

TEST(ViewerRecords, SourceRefusals) {
  // The kind decides which field is required: a url source with only a `path` misses its `url`,
  // since `path` is then just an unknown key, as `extra` is for a local one. The lengths leave out
  // the kind, so `["local"]` has length 0 and `["local", "/a.csv", 1]` has length 2.
  const Case cases[] = {
      {R"({"kind": "local", "path": "/a.csv", "extra": 1})", "ok"},
      {R"({"kind": "url"})", "missing field `url`"},
      {R"({"kind": "url", "path": "/a"})", "missing field `url`"},
      {R"({"kind": "s3", "path": "/a"})", "unknown variant `s3`, expected `local` or `url`"},
      {R"(42)", "invalid type: integer `42`, expected internally tagged enum Source"},
      {R"(["local", "/a.csv"])", "ok"},
      {R"(["local", "/a.csv", 1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["local"])", "invalid length 0, expected struct variant Source::Local with 1 element"},
      {R"({"kind": "local", "path": null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<Source>(c.text), c.expected) << c.text;
  auto doc = fw::json::parse(R"(["url", "https://h/x.csv?a=1"])");
  auto s = fw::json::decode<Source>(doc->value);
  EXPECT_FALSE(s.is_local());
  // The label of a url source is the whole address, its query included.
  EXPECT_EQ(s.label(), "https://h/x.csv?a=1");
}

TEST(ViewerRecords, ExportOptionsRefusals) {
  // Only format and path are required, and format is named first when both are missing. In an
  // array, `[]` therefore fails at length 0 and `["csv"]` at length 1, while a ninth value is
  // refused as one too many. Null stands for an absent rowStart or rows. The sign is checked for
  // each number, also inside `columns`.
  const Case cases[] = {
      {R"({"format": "jsonl", "path": "/o.jsonl"})", "ok"},
      {R"({"path": "/o"})", "missing field `format`"},
      {R"({"format": "csv"})", "missing field `path`"},
      {R"({})", "missing field `format`"},
      {R"({"format": "json", "path": "/o"})", "unknown variant `json`, expected `csv` or `jsonl`"},
      {R"({"format": "csv", "path": "/o", "rowStart": null, "rows": null})", "ok"},
      {R"({"format": "csv", "path": "/o", "rowEnd": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"format": "csv", "path": "/o", "columns": [-1]})", "invalid value: integer `-1`, expected usize"},
      {R"([])", "invalid length 0, expected struct ExportOptions with 8 elements"},
      {R"(["csv"])", "invalid length 1, expected struct ExportOptions with 8 elements"},
      {R"(["csv", "/o", [], false, true, null, null, null])", "ok"},
      {R"(["csv", "/o", [], false, true, null, null, null, 0])", "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason<ExportOptions>(c.text), c.expected) << c.text;

  // Fields left out must get their defaults: no columns listed, no header, no first row. The empty
  // `rows` is given on purpose, to tell it apart from a missing one.
  auto doc = fw::json::parse(R"({"format": "jsonl", "path": "/o.jsonl", "rows": []})");
  auto o = fw::json::decode<ExportOptions>(doc->value);
  EXPECT_EQ(o.format, ExportFormat::Jsonl);
  EXPECT_TRUE(o.columns.empty());
  EXPECT_FALSE(o.header);
  EXPECT_FALSE(o.row_start);
  ASSERT_TRUE(o.rows.has_value());  // an empty list selects no row at all
  EXPECT_TRUE(o.rows->empty());

  // The format is decoded here on its own, without the options around it, and takes both forms of
  // a variant: a string, or a map with one key and null.
  EXPECT_EQ(reason<ExportFormat>(R"("parquet")"), "unknown variant `parquet`, expected `csv` or `jsonl`");
  EXPECT_EQ(reason<ExportFormat>(R"({"jsonl": null})"), "ok");
}

// Calls the readers directly rather than through a whole record, each with the JSON shape it
// takes: `visit_seq` an array, `visit_map` an object.
TEST(ViewerRecords, SharedReaders) {
  auto doc = fw::json::parse(R"(["x"])");
  auto q = quick_search_visit_seq(doc->value);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->text, "x");
  EXPECT_TRUE(q->columns.empty());
  EXPECT_FALSE(q->case_sensitive);
  // The columns keep the order they were given in, 2 before 0; they are not sorted.
  doc = fw::json::parse(R"({"text": "y", "columns": [2, 0], "caseSensitive": true})");
  q = quick_search_visit_map(doc->value);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->columns, (std::vector<uint64_t>{2, 0}));
  // The text is the one required field, so an empty array fails at length 0.
  doc = fw::json::parse(R"([])");
  EXPECT_EQ(quick_search_visit_seq(doc->value).message(),
            "invalid length 0, expected struct QuickSearch with 3 elements");

  doc = fw::json::parse(R"({"any": null})");
  EXPECT_EQ(*combine_from_map(doc->value), Combine::Any);

  EXPECT_EQ(*text_op_from_str("endsWith"), TextOp::EndsWith);
  // The byte FF cannot occur in UTF-8, so the message shows U+FFFD in its place, whose UTF-8 bytes
  // are EF BF BD.
  EXPECT_EQ(text_op_from_bytes("ends\xFF").message(),
            "unknown variant `ends\xEF\xBF\xBD`, expected one of `contains`, `equals`, `startsWith`, `endsWith`");
  EXPECT_EQ(*compare_op_from_str("gte"), CompareOp::Gte);
  // Names are matched with their case: "gt" is an operator, "GT" is not.
  EXPECT_EQ(compare_op_from_bytes("GT").message(),
            "unknown variant `GT`, expected one of `eq`, `neq`, `lt`, `lte`, `gt`, `gte`");
}

}  // namespace
}  // namespace fw::viewer
