// The JSONL filter's records and its judgement of single lines: reading the
// spec, the prefilter literals, every predicate kind, the combination, the
// quick search and the bad-lines rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "jsonl/jsonl_filter.hpp"
#include "support/predicate_builders.hpp"

namespace fw::jsonl {
namespace {

using viewer::CompareOp;
using viewer::TextOp;

// Builds columns as the filter expects them: the index is the place in the list, and a dotted name
// becomes a path of keys. "deep.x" gives the path deep, x, and "age" a path of one part.
std::vector<JsonlColumn> make_columns(std::initializer_list<const char*> names) {
  std::vector<JsonlColumn> out;
  for (const char* name : names) {
    JsonlColumn c;
    c.index = out.size();
    c.name = name;
    std::string part;
    // The loop has no end condition because the closing zero byte must be handled as well: it ends
    // the last part just as a dot ends the others. Stopping in front of it would lose "x" from
    // "deep.x", and the whole path of a name without dots.
    for (const char* p = name;; ++p) {
      if (*p == '.' || *p == 0) {
        c.path.push_back(part);
        part.clear();
        if (*p == 0) break;
      } else {
        part += *p;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Text that is not JSON and JSON of the wrong shape both come back as a failed result, so the
// tests can look at one message. The repeated keys found by the parser are handed on, as the
// decoder needs them to refuse a spec with "combine" given twice.
Result<FilterSpec> read_spec(const std::string& text) {
  auto doc = fw::json::parse(text);
  if (!doc.ok()) return fail(doc.message());
  return fw::json::try_decode<FilterSpec>(doc->value, &doc->duplicates);
}

// These are pointers to the shared builders for this Predicate type. A call through a pointer
// cannot use default arguments, so each use below has to give every argument, such as the case
// flag of text.
const auto compare = &fw::test::compare_predicate<Predicate>;
const auto text = &fw::test::text_predicate<Predicate>;
Predicate is_null(uint64_t column, bool negated) {
  return fw::test::presence_predicate<Predicate>(Predicate::Kind::IsNull, column, negated);
}

// A spec may be an object or an array. The array form goes by position: predicates, combine, quick
// search, bad lines only. The last two may be left out, so [[], "any"] reads while one element is
// too few and five are too many. Unknown object keys are ignored, and a choice such as "any" may
// also be written as an object with that single key.
TEST(JsonlFilterSpec, ReadsObjectAndArrayFormsAndRefusesBadShapes) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"combine":"all"})", nullptr},
      {R"({"combine":"any","foo":1})", nullptr},
      {R"({"combine":{"any":null},"badLinesOnly":true,"quickSearch":null})", nullptr},
      {R"([[], "any"])", nullptr},
      {R"([[["isNull", 1, true]], "all", ["x", [0], true], false])", nullptr},
      {R"({"predicates":[]})", "missing field `combine`"},
      {R"({"combine":"all","combine":"any"})", "duplicate field `combine`"},
      {R"({"combine":"all","badLinesOnly":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([[]])", "invalid length 1, expected struct FilterSpec with 4 elements"},
      {R"([[], "all", null, false, 1])", "invalid length 5"},
      {R"("all")", "expected struct FilterSpec"},
      {R"({"combine":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"combine":{"any":null,"all":null}})", "map with a single key"},
      {R"({"combine":"some"})", "unknown variant `some`"},
      {R"({"combine":"all","predicates":[{"column":0}]})", "missing field `kind`"},
      {R"({"combine":"all","predicates":[{"kind":"isEmpty","column":0}]})",
       "unknown variant `isEmpty`, expected one of `compare`, `text`, `isNull`"},
      {R"({"combine":"all","predicates":[{"kind":"isNull","column":0}]})", "missing field `negated`"},
      {R"({"combine":"all","predicates":[{"kind":"compare","column":0,"op":"eq","value":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"combine":"all","predicates":[{"kind":"compare","column":-1,"op":"eq","value":"5"}]})",
       "invalid value: integer `-1`"},
      {R"({"combine":"all","predicates":[["text", 0, "contains"]]})",
       "expected struct variant Predicate::Text with 4 elements"},
  };
  // The expected error is looked for as a part of the message, so a case can name just the words
  // that matter.
  for (const auto& c : cases) {
    auto spec = read_spec(c.json);
    if (!c.error) {
      EXPECT_TRUE(spec.ok()) << c.json << ": " << spec.message();
    } else {
      // This is fatal because the next line asks for the message of a failed result.
      ASSERT_FALSE(spec.ok()) << c.json;
      EXPECT_NE(spec.message().find(c.error), std::string::npos) << c.json << ": " << spec.message();
    }
  }

  // Reading without an error is not enough for the array form, since values could land in the
  // wrong fields. This spec gives each position a value that can be recognised afterwards.
  auto arr =
      read_spec(R"([[["isNull", 1, true], ["text", 2, {"startsWith":{}}, "ab"]], "all", ["x", [0], true], true])");
  ASSERT_TRUE(arr.ok()) << arr.message();
  ASSERT_EQ(arr->predicates.size(), 2u);
  EXPECT_EQ(arr->predicates[0].kind, Predicate::Kind::IsNull);
  EXPECT_TRUE(arr->predicates[0].negated);
  EXPECT_EQ(arr->predicates[1].text_op, TextOp::StartsWith);
  // The text predicate was given four elements, without the case flag, and the missing flag reads
  // as false.
  EXPECT_FALSE(arr->predicates[1].case_sensitive);
  EXPECT_TRUE(arr->bad_lines_only);
  ASSERT_TRUE(arr->quick_search);
  EXPECT_TRUE(arr->quick_search->case_sensitive);

  // Empty means: no predicates, no search text, not bad lines only; a
  // single space is search text.
  EXPECT_TRUE(read_spec(R"({"combine":"all","quickSearch":{"text":""}})")->empty());
  // The search text is not trimmed before the test for emptiness.
  EXPECT_FALSE(read_spec(R"({"combine":"all","quickSearch":{"text":" "}})")->empty());
  EXPECT_FALSE(read_spec(R"({"combine":"all","badLinesOnly":true})")->empty());
}

// Literals let a line be dropped by a plain byte search before it is parsed. A text may therefore
// be used only if every matching line must contain it exactly as given.
TEST(JsonlFilterLiterals, OnlyTextWhosePresenceIsCertain) {
  FilterSpec spec;
  // With "all", a predicate without a literal does no harm, since the other predicates must still
  // hold. So x and y are both required, while the null test and the quick search that ignores case
  // add nothing.
  spec.predicates = {compare(0, CompareOp::Eq, "x"), text(1, TextOp::Contains, "y", true), is_null(2, false)};
  spec.quick_search = viewer::QuickSearch{"q", {}, false};
  auto lits = jsonl_filter_literals(spec);
  ASSERT_TRUE(lits);
  EXPECT_EQ(lits->all_of, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(lits->any_of.empty());

  spec.combine = viewer::Combine::Any;
  // With "any", the null test alone can make a line match, and such a line may contain neither x
  // nor y. One predicate without a literal therefore removes the whole prefilter.
  EXPECT_FALSE(jsonl_filter_literals(spec));

  // Now each alternative has a literal, so a matching line must hold x or z. The quick search
  // applies on top of the predicates even under "any", which is why q goes to all_of.
  spec.predicates = {compare(0, CompareOp::Eq, "x"), compare(0, CompareOp::Eq, "z")};
  spec.quick_search = viewer::QuickSearch{"q", {}, true};
  lits = jsonl_filter_literals(spec);
  ASSERT_TRUE(lits);
  EXPECT_EQ(lits->all_of, (std::vector<std::string>{"q"}));
  EXPECT_EQ(lits->any_of, (std::vector<std::string>{"x", "z"}));

  // In this mode the predicates and the search text do not decide the result, so their literals
  // could drop bad lines that have to be shown.
  spec.bad_lines_only = true;
  EXPECT_FALSE(jsonl_filter_literals(spec));

  // A value that a matching line need not hold byte for byte gives no literal.
  struct One {
    Predicate p;
    std::optional<std::string> literal;
  };
  // A literal needs plain text that JSON has one usual way of writing here. Numbers have many
  // forms, and quotes, backslashes, slashes, tabs and letters beyond ASCII can be escaped. " true"
  // is read as a boolean, so its literal is the trimmed word, while "05x" is no number and stays
  // text.
  const One ones[] = {
      {compare(0, CompareOp::Eq, "5"), std::nullopt},  // also 5.0 and 5e0
      {compare(0, CompareOp::Eq, " 5e0 "), std::nullopt},
      {compare(0, CompareOp::Eq, "nan"), std::nullopt},
      {compare(0, CompareOp::Eq, " true"), "true"},
      {compare(0, CompareOp::Eq, "05x"), "05x"},
      {compare(0, CompareOp::Eq, "a/b"), std::nullopt},  // may be written a\/b
      {compare(0, CompareOp::Eq, "say \"hi\""), std::nullopt},
      {compare(0, CompareOp::Eq, "tab\there"), std::nullopt},
      {compare(0, CompareOp::Eq, "caf\xC3\xA9"), std::nullopt},  // may be written caf\u00e9
      {compare(0, CompareOp::Eq, ""), std::nullopt},
      {compare(0, CompareOp::Neq, "x"), std::nullopt},
      {text(0, TextOp::EndsWith, "ab", true), "ab"},
      {text(0, TextOp::Contains, "ab", false), std::nullopt},
      {text(0, TextOp::Contains, "C:\\dir", true), std::nullopt},
      {is_null(0, true), std::nullopt},
  };
  for (const auto& one : ones) {
    FilterSpec s;
    s.predicates = {one.p};
    auto l = jsonl_filter_literals(s);
    // A predicate without a literal must give no result at all, not a result with two empty lists.
    if (!one.literal) {
      EXPECT_FALSE(l) << one.p.value;
    } else {
      ASSERT_TRUE(l) << one.p.value;
      EXPECT_EQ(l->all_of, std::vector<std::string>{*one.literal});
    }
  }
  // The quick search follows the same rule as the predicates: even with case respected, this
  // letter may stand in the file as an escape.
  FilterSpec quick;
  quick.quick_search = viewer::QuickSearch{"\xC3\x9C", {}, true};
  EXPECT_FALSE(jsonl_filter_literals(quick));
}

// A literal must never drop a line that the full test keeps.
TEST(JsonlFilterLiterals, NeverRuleOutAMatchingLine) {
  // Each line here matches its predicate although it often spells the value differently from the
  // filter. For "50e-1" against 5, a search for the typed bytes would find nothing and lose the
  // line.
  const auto columns = make_columns({"v"});
  struct Case {
    Predicate p;
    const char* line;
  };
  const Case cases[] = {
      {compare(0, CompareOp::Eq, "5"), R"({"v":5e0})"},
      {compare(0, CompareOp::Eq, "5"), R"({"v":5.0})"},
      {compare(0, CompareOp::Eq, "5.0"), R"({"v":5})"},
      {compare(0, CompareOp::Eq, "50e-1"), R"({"v":5})"},
      {compare(0, CompareOp::Eq, "a/b"), R"({"v":"a\/b"})"},
      {compare(0, CompareOp::Eq, "caf\xC3\xA9"), R"({"v":"caf\u00e9"})"},
      {compare(0, CompareOp::Eq, "say \"hi\""), R"({"v":"say \"hi\""})"},
      {compare(0, CompareOp::Eq, " true"), R"({"v": true})"},
      {text(0, TextOp::Contains, "C:\\dir", true), R"({"v":"C:\\dir\\x"})"},
      {text(0, TextOp::Contains, "1.5", true), R"({"v":1.5})"},
  };
  for (const auto& c : cases) {
    FilterSpec spec;
    spec.predicates = {c.p};
    JsonlFilterCounters counters;
    // The literals are worked out from the same spec, as in a real run. The counter below then
    // shows that the line got through the prefilter and was judged by the full test.
    EXPECT_TRUE(jsonl_filter_line(c.line, spec, jsonl_filter_literals(spec), columns, counters)) << c.line;
    EXPECT_EQ(counters.lines_skipped_by_prefilter, 0u) << c.line;
  }
}

// The number of mismatches is an exact expectation. It separates a line that does not match from
// one whose value has the wrong type for the comparison.
struct PredicateCase {
  Predicate p;
  const char* line;
  bool expected;
  uint64_t mismatches;
};

// Judges one predicate on one line with fresh counters, without the prefilter or the combination
// of predicates.
void check(const std::vector<JsonlColumn>& columns, std::initializer_list<PredicateCase> cases) {
  for (const auto& c : cases) {
    JsonlFilterCounters counters;
    EXPECT_EQ(jsonl_eval_predicate(c.line, c.p, columns, counters), c.expected)
        << "value '" << c.p.value << "' on " << c.line;
    EXPECT_EQ(counters.type_mismatches, c.mismatches) << "value '" << c.p.value << "' on " << c.line;
    // Counting parsed lines is not the task of the single predicate; the tests of whole lines
    // below expect that count from jsonl_filter_line.
    EXPECT_EQ(counters.lines_parsed, 0u);
  }
}

// The filter's value picks the comparison: a number if it reads as one after trimming, a boolean
// for true and false, otherwise text. A value of another type in the line gives false and one
// mismatch, even for "not equal". A missing key gives false and no mismatch, and so does a column
// that does not exist.
TEST(JsonlFilterPredicate, CompareChoosesNumberBooleanOrTextByItsValue) {
  // The last column has a path of two keys, for values inside a nested object. Index 7, used
  // below, lies past these five columns.
  const auto cols = make_columns({"age", "s", "f", "a", "deep.x"});
  // Numbers are compared as doubles, so 9007199254740993 equals 9007199254740992, and 1e400
  // becomes infinity and is greater than 1e308. The same rule makes 1e999 not greater than "inf".
  // Text is compared by bytes after escapes are decoded: "b0" is above "b", and z is below é. For
  // a repeated key the last value counts, so in the line with "deep" twice, the second object
  // hides the first and x is not found.
  check(cols, {
                  {compare(0, CompareOp::Eq, "30"), R"({"age":30})", true, 0},
                  {compare(0, CompareOp::Eq, "30"), R"({"age":30.0})", true, 0},
                  {compare(0, CompareOp::Eq, "30"), R"({"age":"30"})", false, 1},
                  {compare(0, CompareOp::Eq, "30"), R"({"name":"x"})", false, 0},
                  {compare(0, CompareOp::Eq, " 5 "), R"({"age":5})", true, 0},
                  {compare(0, CompareOp::Eq, "5e0"), R"({"age":5})", true, 0},
                  {compare(0, CompareOp::Eq, "5"), R"({"age":  5e0 })", true, 0},
                  {compare(0, CompareOp::Gt, "1e308"), R"({"age":1e400})", true, 0},
                  {compare(0, CompareOp::Lt, "-1e-300"), R"({"age":-1e-400})", false, 0},
                  {compare(0, CompareOp::Eq, "9007199254740993"), R"({"age":9007199254740992})", true, 0},
                  {compare(0, CompareOp::Lte, "-2.5"), R"({"age":-2.5})", true, 0},
                  {compare(0, CompareOp::Gt, "nan"), R"({"age":1})", false, 1},
                  {compare(0, CompareOp::Gt, "nan"), R"({"age":null})", false, 1},
                  {compare(0, CompareOp::Gt, "inf"), R"({"age":1e999})", false, 0},
                  {compare(0, CompareOp::Gte, "-Infinity"), R"({"age":-5})", true, 0},
                  {compare(0, CompareOp::Eq, "30"), R"({"age":null})", false, 1},
                  {compare(0, CompareOp::Eq, "30"), R"({"age":[30]})", false, 1},
                  {compare(1, CompareOp::Gt, "b"), R"({"s":"ab"})", false, 0},
                  {compare(1, CompareOp::Gt, "b"), R"({"s":"b0"})", true, 0},
                  {compare(1, CompareOp::Eq, " b"), R"({"s":"b"})", false, 0},
                  {compare(1, CompareOp::Eq, "05x"), R"({"s":"05x"})", true, 0},
                  {compare(1, CompareOp::Eq, "05x"), R"({"s":5})", false, 1},
                  {compare(1, CompareOp::Eq, "a/b\xC3\xA9"), R"({"s":"a\/b\u00e9"})", true, 0},
                  {compare(1, CompareOp::Eq, "\xF0\x9F\x98\x80"), R"({"s":"\ud83d\ude00"})", true, 0},
                  {compare(1, CompareOp::Lt, "\xC3\xA9"), R"({"s":"z"})", true, 0},  // bytes, not letters
                  {compare(1, CompareOp::Eq, "B"), R"({"s":"b"})", false, 0},
                  {compare(1, CompareOp::Eq, "x"), R"({"s":"y","s":"x"})", true, 0},  // the last one counts
                  {compare(2, CompareOp::Eq, "true"), R"({"f":true})", true, 0},
                  {compare(2, CompareOp::Eq, "true"), R"({"f":false})", false, 0},
                  {compare(2, CompareOp::Eq, "true"), R"({"f":1})", false, 1},
                  {compare(2, CompareOp::Lt, "true"), R"({"f":true})", false, 0},
                  {compare(2, CompareOp::Lt, "true"), R"({"f":false})", true, 0},
                  {compare(2, CompareOp::Lt, "true"), R"({"f":1})", false, 1},
                  {compare(2, CompareOp::Gt, "true"), R"({"f":true})", false, 0},
                  {compare(2, CompareOp::Gt, "true"), R"({"f":false})", false, 0},
                  {compare(2, CompareOp::Eq, "True"), R"({"f":true})", false, 1},  // text, and not a string
                  {compare(3, CompareOp::Neq, "5"), R"({"a":"x"})", false, 1},
                  {compare(3, CompareOp::Neq, "5"), R"({"b":1})", false, 0},
                  {compare(4, CompareOp::Eq, "1"), R"({"deep":{"x":1}})", true, 0},
                  {compare(4, CompareOp::Eq, "1"), R"({"deep":{"x":1},"deep":{"y":1}})", false, 0},
                  {compare(4, CompareOp::Eq, "1"), R"({"deep":[1]})", false, 0},
                  {compare(4, CompareOp::Eq, "1"), R"({"d\u0065ep":{"\u0078":1}})", true, 0},
                  {compare(7, CompareOp::Neq, "1"), R"({"age":1})", false, 0},
                  // Not one JSON object: nothing is found.
                  {compare(0, CompareOp::Eq, "1"), R"({"age":1} x)", false, 0},
                  {compare(0, CompareOp::Eq, "1"), R"({"age":1)", false, 0},
                  {compare(0, CompareOp::Eq, "1"), R"([{"age":1}])", false, 0},
                  {compare(0, CompareOp::Eq, "1"), R"({"age":01})", false, 0},
                  {compare(0, CompareOp::Eq, "1"), "  {\"age\" : 1 }\t", true, 0},
              });
}

TEST(JsonlFilterPredicate, TextAndIsNull) {
  const auto cols = make_columns({"t", "k", "n.x"});
  // The null test counts a missing key, a null and a line that is not JSON as null, but not the
  // string "null". A parent that is no object, as in {"n":5}, has no x and so counts as null too.
  // For a column that does not exist, both the test and its negation are false. Ignoring case also
  // covers letters beyond ASCII, so Été starts a text written éTÉ.
  check(cols, {
                  {text(0, TextOp::Contains, "AB", false), R"({"t":"xaby"})", true, 0},
                  {text(0, TextOp::Contains, "AB", true), R"({"t":"xaby"})", false, 0},
                  {text(0, TextOp::Contains, "AB", false), R"({"t":null})", false, 0},
                  {text(0, TextOp::Contains, "AB", false), R"({"t":{"AB":1}})", true, 0},
                  {text(0, TextOp::Contains, "", true), R"({"t":""})", true, 0},
                  {text(0, TextOp::Contains, "", true), R"({"u":""})", false, 0},
                  {text(0, TextOp::Equals, "1.50", true), R"({"t":1.50})", true, 0},
                  {text(0, TextOp::Equals, "a\"b", true), R"({"t":"a\"b"})", true, 0},
                  {text(0, TextOp::StartsWith, "\xC3\x89t\xC3\xA9", false), R"({"t":"\u00e9T\u00c9 x"})", true, 0},
                  {text(0, TextOp::EndsWith, "true", true), R"({"t":true})", true, 0},
                  {text(0, TextOp::EndsWith, "xy", true), R"({"t":"y"})", false, 0},
                  {is_null(1, false), R"({"a":1})", true, 0},
                  {is_null(1, true), R"({"a":1})", false, 0},
                  {is_null(1, false), R"({"k":null})", true, 0},
                  {is_null(1, false), R"({"k":"null"})", false, 0},
                  {is_null(1, true), R"({"k":0})", true, 0},
                  {is_null(1, false), "not json", true, 0},
                  {is_null(2, false), R"({"n":{"x":null}})", true, 0},
                  {is_null(2, true), R"({"n":{"x":[]}})", true, 0},
                  {is_null(2, false), R"({"n":5})", true, 0},
                  {is_null(7, false), R"({"k":1})", false, 0},
                  {is_null(7, true), R"({"k":1})", false, 0},
              });
}

// Runs whole specs on single lines and checks the counters as well as the answer, because they
// show the way to the answer: whether the line was skipped by its literals, parsed, or compared
// with a value of the wrong type.
TEST(JsonlFilterLine, CombinesQuickSearchAndCounts) {
  const auto cols = make_columns({"a", "b", "p"});
  struct Case {
    const char* what;
    FilterSpec spec;
    const char* line;
    bool expected;
    JsonlFilterCounters counters;  // parsed, skipped, mismatches
  };
  FilterSpec all2;
  all2.predicates = {compare(0, CompareOp::Eq, "1"), compare(1, CompareOp::Eq, "x")};
  // A copy with just the combination changed, so both ways of combining are tried on the same two
  // predicates.
  FilterSpec any2 = all2;
  any2.combine = viewer::Combine::Any;
  FilterSpec prefiltered;
  // Respecting case is what gives this predicate a literal; without it no line could be skipped.
  prefiltered.predicates = {text(1, TextOp::Contains, "x", true)};
  FilterSpec quick_all;
  // An empty column list means that all columns are searched. The text is compared with the number
  // as written, so 1.50 in the line is found.
  quick_all.quick_search = viewer::QuickSearch{"1.50", {}, false};
  FilterSpec quick_cols = quick_all;
  // Column 5 lies outside the three columns. A list that names no existing column finds nothing;
  // it does not fall back to searching them all.
  quick_cols.quick_search->columns = {5};
  FilterSpec quick_repeat = quick_all;
  quick_repeat.quick_search->text = "Z";
  // Column 1 is named twice and column 9 does not exist. Neither may stop the search from finding
  // z in "b".
  quick_repeat.quick_search->columns = {1, 1, 9};
  FilterSpec space;
  // Case is respected here, so the space becomes a literal. A line without a space is then skipped
  // before it is parsed.
  space.quick_search = viewer::QuickSearch{" ", {}, true};
  FilterSpec bad;
  bad.bad_lines_only = true;
  // The predicate is there to be ignored: {"a":1} fulfils it but is well formed and left out,
  // while the broken line with 2 does not and is shown.
  bad.predicates = {compare(0, CompareOp::Eq, "1")};
  // In "any short-circuits" the second compare would meet the number 1 where it wants text and add
  // a mismatch, so a count of 0 shows it was not run. In "any second" the first compare adds its
  // mismatch and the second still matches. The prefilter looks at the whole line, so an x in
  // column "a" lets a line through that the predicate on "b" then refuses.
  const Case cases[] = {
      // all stops at the first false: the second compare is not evaluated.
      {"all short-circuits", all2, R"({"a":"s","x":1})", false, {1, 0, 1}},
      {"all both", all2, R"({"a":1,"b":"x"})", true, {1, 0, 0}},
      {"any short-circuits", any2, R"({"a":1,"b":1})", true, {1, 0, 0}},
      {"any second", any2, R"({"a":"s","b":"x"})", true, {1, 0, 1}},
      {"prefilter skips", prefiltered, R"({"a":1,"b":"y"})", false, {0, 1, 0}},
      {"prefilter passes but no match", prefiltered, R"({"a":"x","b":"y"})", false, {1, 0, 0}},
      {"quick search numbers as written", quick_all, R"({"p":1.50})", true, {1, 0, 0}},
      {"quick search skips null", quick_all, R"({"a":null,"p":1.5})", false, {1, 0, 0}},
      {"quick search past the columns", quick_cols, R"({"p":1.50})", false, {1, 0, 0}},
      {"quick search repeats kept, others skipped", quick_repeat, R"({"b":"z"})", true, {1, 0, 0}},
      {"a space is search text", space, R"({"a":"x y"})", true, {1, 0, 0}},
      {"a space is search text, not found", space, R"({"a":"xy"})", false, {0, 1, 0}},
      {"bad lines ignore predicates", bad, R"({"a":1})", false, {1, 0, 0}},
      {"bad lines", bad, R"({"a":2)", true, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    JsonlFilterCounters counters;
    // The literals come from the spec of the case, so the expected skip counts test both functions
    // together.
    EXPECT_EQ(jsonl_filter_line(c.line, c.spec, jsonl_filter_literals(c.spec), cols, counters), c.expected) << c.what;
    EXPECT_EQ(counters.lines_parsed, c.counters.lines_parsed) << c.what;
    EXPECT_EQ(counters.lines_skipped_by_prefilter, c.counters.lines_skipped_by_prefilter) << c.what;
    EXPECT_EQ(counters.type_mismatches, c.counters.type_mismatches) << c.what;
  }
}

TEST(JsonlFilterLine, BadLines) {
  // A line is good if it holds exactly one well-formed JSON value of whatever kind, so [1,2] and
  // null are not bad even though they have no columns. Blank lines are bad. JSON allows just
  // space, tab, CR and LF around a value, so the no-break space after an object makes the line
  // bad. Numbers with a leading zero, unknown escapes and a raw tab inside a string are refused as
  // well. The pair with 300 brackets shows that depth alone does not make a line bad, but one
  // missing bracket does.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"   ", true},
      {"\xE3\x80\x80", true},
      {R"({"a":1)", true},
      {R"({"a":1} x)", true},
      {R"({"a":1}{"b":2})", true},
      {R"({"a":01})", true},
      {R"({"a":"\x"})", true},
      {std::string("{\"a\":\"tab\there\"}"), true},
      {"[1,2,]", true},
      {"{\"a\":1}\xC2\xA0", true},
      {R"({"a":1})", false},
      {" {\"a\":1}\t\r", false},
      {"[1,2]", false},
      {R"("text")", false},
      {"null", false},
      {"-0.5e+3", false},
      {R"({"a":[{},[],{"b":[true,false,null]}]})", false},
      {std::string(300, '[') + std::string(300, ']'), false},  // deep but well formed
      {std::string(300, '[') + std::string(299, ']'), true},
  };
  for (const auto& [line, bad] : cases) EXPECT_EQ(jsonl_is_bad_line(line), bad) << line;
}

}  // namespace
}  // namespace fw::jsonl
