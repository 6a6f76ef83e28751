// The filter engine and the filter commands: the text matcher, prefilter
// literals, plans, predicates, runs against a brute-force reference on
// generated files, cancellation, the progress reporter's partial installs,
// and the commands end to end.
#include "csv/csv_filter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "csv/csv_codec.hpp"
#include "csv/csv_filter_jobs.hpp"
#include "csv_job_util.hpp"
#include "csv_test_util.hpp"
#include "support/predicate_builders.hpp"
#include "support/test_support.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_scan.hpp"
#include "viewer/range_scan.hpp"
#include "viewer/text_match.hpp"

namespace fw::csv {
namespace {

using fw::test::call;

namespace fs = std::filesystem;
using testing::Events;
using testing::open_in;
using testing::write_file;
using viewer::CompareOp;
using viewer::FilterSpec;
using viewer::Predicate;
using viewer::TextOp;

// These two are function pointers to the shared builders, instantiated for the viewer's Predicate,
// so the tables below can write compare(column, op, value) and text(column, op, value,
// case_sensitive) as plain calls.
const auto compare = &fw::test::compare_predicate<Predicate>;
const auto text = &fw::test::text_predicate<Predicate>;
// With negated set the predicate holds for cells that are not blank. A column past the end of the
// record counts as empty, so there the plain form holds and the negated one does not.
Predicate is_empty(uint64_t column, bool negated) {
  return fw::test::presence_predicate<Predicate>(Predicate::Kind::IsEmpty, column, negated);
}
// An empty column list means that the search covers every field of a record. A list limits it to
// those column numbers, and a number past the end of a record simply finds nothing there.
viewer::QuickSearch quick(std::string t, bool case_sensitive, std::vector<uint64_t> columns = {}) {
  viewer::QuickSearch q;
  q.text = std::move(t);
  q.case_sensitive = case_sensitive;
  q.columns = std::move(columns);
  return q;
}
// Leaves ragged_only at its default, so a test of ragged rows sets that field on the spec by hand.
// The quick search is a further condition next to the predicates, whichever way combine joins
// them.
FilterSpec spec_of(std::vector<Predicate> predicates, viewer::Combine combine = viewer::Combine::All,
                   std::optional<viewer::QuickSearch> qs = std::nullopt) {
  FilterSpec s;
  s.predicates = std::move(predicates);
  s.combine = combine;
  s.quick_search = std::move(qs);
  return s;
}

// The vector gets its full size first because toUint64Array writes straight into the buffer it is
// given and does not grow it. The values come out in ascending order, so a test can compare them
// with a sorted list of rows.
std::vector<uint64_t> members(const Roaring64Map& set) {
  std::vector<uint64_t> out(set.cardinality());
  set.toUint64Array(out.data());
  return out;
}

TEST(CsvFilter, TextMatcher) {
  struct Case {
    std::string text;
    TextOp op;
    std::string needle;
    bool case_sensitive;
    bool expected;
  };
  const Case cases[] = {
      {"abc", TextOp::Contains, "", true, true},
      {"", TextOp::Contains, "", true, true},
      {"abc", TextOp::Contains, "bc", true, true},
      {"abc", TextOp::Contains, "BC", true, false},
      {"abc", TextOp::Contains, "BC", false, true},
      {"abc", TextOp::Equals, "abc", true, true},
      {" abc", TextOp::Equals, "abc", true, false},  // nothing is trimmed
      {"abc", TextOp::StartsWith, "", true, true},
      {"abc", TextOp::StartsWith, "ab", true, true},
      {"abc", TextOp::EndsWith, "", true, true},
      {"abc", TextOp::EndsWith, "bc", true, true},
      {"abc", TextOp::EndsWith, "ab", true, false},
      {"CAFÉ", TextOp::Contains, "é", false, true},
      {"CAFÉ", TextOp::Contains, "é", true, false},
      {"ÄRGER", TextOp::Equals, "ärger", false, true},
      {"İstanbul", TextOp::StartsWith, "i\xCC\x87", false, true},  // full mapping: İ is i + combining dot
      {"ΣΊΣΥΦΟΣ", TextOp::Contains, "σίσυφ", false, true},
  };
  // The one-shot function and the prepared matcher run on the same table, so a change to one of
  // them that shifts a result shows up here as a difference between the two.
  for (const auto& c : cases) {
    EXPECT_EQ(viewer::text_matches(c.text, c.op, c.needle, c.case_sensitive), c.expected)
        << c.text << " / " << c.needle;
    viewer::TextMatcher m(c.op, c.needle, c.case_sensitive);
    EXPECT_EQ(m.matches(c.text), c.expected) << c.text << " / " << c.needle;
  }
}

// A literal is text that a record's raw bytes must contain for the record to be able to match.
// Under All, a predicate without a literal just adds nothing, as the others still narrow the
// search. Under Any, a single predicate without one spoils the any-of list, because a row could
// match through it alone. The quick search goes into the all-of list in both modes, since a row
// has to satisfy it in addition to the predicates.
TEST(CsvFilter, PrefilterLiterals) {
  using V = std::vector<std::string>;
  const auto any = viewer::Combine::Any;
  struct Case {
    const char* what;
    FilterSpec spec;
    char quote;
    // The two lists are compared in order. An empty optional means that no byte search can rule
    // out a row, so the scan has to split them all.
    std::optional<std::pair<V, V>> expected;  // all-of, any-of
  };
  // The predicate alone would give the literal "x", as the first table row shows. With ragged_only
  // set, the field count decides instead of the contents, so no literal may be used.
  FilterSpec ragged = spec_of({compare(0, CompareOp::Eq, "x")});
  ragged.ragged_only = true;
  const Case cases[] = {
      {"all: eq, case-sensitive text, quick search",
       spec_of({compare(0, CompareOp::Eq, "x"), text(1, TextOp::EndsWith, "y", true)}, viewer::Combine::All,
               quick("z", true)),
       '"', std::pair<V, V>{{"x", "y", "z"}, {}}},
      {"all: only a gt and a case-insensitive text",
       spec_of({compare(0, CompareOp::Gt, "5"), text(1, TextOp::Contains, "y", false)}), '"', std::nullopt},
      {"all: eq with an empty value", spec_of({compare(0, CompareOp::Eq, "")}), '"', std::nullopt},
      {"all: eq with a number or boolean value gives none",
       spec_of({compare(0, CompareOp::Eq, "1.0"), compare(1, CompareOp::Eq, " TRUE "), compare(2, CompareOp::Eq, "no"),
                compare(3, CompareOp::Eq, "nan")}),
       '"', std::pair<V, V>{{"no"}, {}}},
      {"any: an eq on a number rules the any-of list out",
       spec_of({compare(0, CompareOp::Eq, "a"), compare(1, CompareOp::Eq, "7")}, any), '"', std::nullopt},
      {"any: every predicate gives one",
       spec_of({compare(0, CompareOp::Eq, "a"), text(1, TextOp::Equals, "b", true)}, any, quick("q", true)), '"',
       std::pair<V, V>{{"q"}, {"a", "b"}}},
      {"any: one predicate gives none",
       spec_of({compare(0, CompareOp::Eq, "a"), text(1, TextOp::Equals, "b", false)}, any), '"', std::nullopt},
      {"any: case-insensitive text and a case-sensitive quick search",
       spec_of({text(1, TextOp::Contains, "b", false)}, any, quick("q", true)), '"', std::pair<V, V>{{"q"}, {}}},
      {"any: no predicates", spec_of({}, any, quick("q", true)), '"', std::pair<V, V>{{"q"}, {}}},
      {"case-insensitive quick search alone", spec_of({}, viewer::Combine::All, quick("q", false)), '"', std::nullopt},
      {"raggedOnly", ragged, '"', std::nullopt},
      {"double quote, LF, CR are never literals",
       spec_of(
           {compare(0, CompareOp::Eq, "a\"b"), compare(1, CompareOp::Eq, "a\nb"), compare(2, CompareOp::Eq, "a\rb")},
           viewer::Combine::All, quick("x\"", true)),
       '"', std::nullopt},
      {"the file's own quote is never a literal",
       spec_of({compare(0, CompareOp::Eq, "it's"), compare(1, CompareOp::Eq, "ok")}, viewer::Combine::All,
               quick("say \"hi\"", true)),
       '\'', std::pair<V, V>{{"ok"}, {}}},
  };
  for (const auto& c : cases) {
    const auto lit = csv_filter_literals(c.spec, c.quote);
    // This has to be an ASSERT: the lines below dereference both optionals, so the test must stop
    // when just one of them holds a value.
    ASSERT_EQ(lit.has_value(), c.expected.has_value()) << c.what;
    if (lit) {
      EXPECT_EQ(lit->all_of, c.expected->first) << c.what;
      EXPECT_EQ(lit->any_of, c.expected->second) << c.what;
    }
  }
}

// The kind of the predicate's value, number, boolean or text, decides how the cell is read. That
// is why 9 is not greater than 10 here, although "9" sorts after "10" as text. A cell that cannot
// be read as that kind is a non-match and adds one to the mismatch count.
TEST(CsvFilter, PredicateEvaluation) {
  struct Case {
    const char* what;
    Predicate predicate;
    std::vector<std::string> fields;
    bool expected;
    // Counts a cell that exists but is of another kind, the empty cell included when the value is
    // a number. A column past the end of the record is a non-match without being counted.
    uint64_t mismatches;
  };
  const Case cases[] = {
      {"gt 10: 9", compare(0, CompareOp::Gt, "10"), {"9"}, false, 0},
      {"gt 10: 10", compare(0, CompareOp::Gt, "10"), {"10"}, false, 0},
      {"gt 10: 11", compare(0, CompareOp::Gt, "10"), {"11"}, true, 0},
      {"gt 10: x", compare(0, CompareOp::Gt, "10"), {"x"}, false, 1},
      {"gt 10: empty", compare(0, CompareOp::Gt, "10"), {""}, false, 1},
      {"gte 2.5: ' 2.50 '", compare(0, CompareOp::Gte, " 2.5 "), {" 2.50 "}, true, 0},
      {"eq 5: +5", compare(0, CompareOp::Eq, "5"), {"+5"}, true, 0},
      {"lt 0: -1e3", compare(0, CompareOp::Lt, "0"), {"-1e3"}, true, 0},
      {"eq 1.0: 1 (as numbers)", compare(0, CompareOp::Eq, "1.0"), {"1"}, true, 0},
      {"eq nan never holds", compare(0, CompareOp::Eq, "nan"), {"nan"}, false, 1},
      {"gt -inf: 3", compare(0, CompareOp::Gt, "-Infinity"), {"3"}, true, 0},
      {"neq true: TRUE", compare(0, CompareOp::Neq, "true"), {"TRUE"}, false, 0},
      {"neq true: no", compare(0, CompareOp::Neq, "true"), {"no"}, true, 0},
      {"neq true: x", compare(0, CompareOp::Neq, "true"), {"x"}, false, 1},
      {"lt true: false", compare(0, CompareOp::Lt, "True"), {"false"}, true, 0},
      {"lt b: a", compare(0, CompareOp::Lt, "b"), {"a"}, true, 0},
      {"lt b: ' a '", compare(0, CompareOp::Lt, "b"), {" a "}, true, 0},
      {"lt b: empty", compare(0, CompareOp::Lt, "b"), {""}, true, 0},
      {"lt b: b", compare(0, CompareOp::Lt, "b"), {"b"}, false, 0},
      {"lt b: ba", compare(0, CompareOp::Lt, "b"), {"ba"}, false, 0},
      {"text order compares bytes: é after z", compare(0, CompareOp::Gt, "z"), {"é"}, true, 0},
      {"eq empty: blank", compare(0, CompareOp::Eq, ""), {"   "}, true, 0},
      {"eq ' b' keeps the value untrimmed", compare(0, CompareOp::Eq, " b"), {"b"}, false, 0},
      {"compare past the fields", compare(3, CompareOp::Gt, "1"), {"5"}, false, 0},
      {"text past the fields", text(3, TextOp::Contains, "", true), {"5"}, false, 0},
      {"isEmpty past the fields", is_empty(5, false), {"a", "b", "c"}, true, 0},
      {"isEmpty negated past the fields", is_empty(5, true), {"a", "b", "c"}, false, 0},
      {"isEmpty: blank", is_empty(1, false), {"a", " \t "}, true, 0},
      {"isEmpty negated: x", is_empty(0, true), {"x"}, true, 0},
      {"text contains é, case ignored: É", text(0, TextOp::Contains, "é", false), {"CAFÉ"}, true, 0},
      {"text contains é, case kept: É", text(0, TextOp::Contains, "é", true), {"CAFÉ"}, false, 0},
      {"text equals is untrimmed", text(0, TextOp::Equals, "a", true), {" a"}, false, 0},
  };
  for (const auto& c : cases) {
    // The counter is made anew for each case because the evaluation adds to it. A shared one would
    // carry the mismatches of earlier cases along.
    RangeCounts counts;
    EXPECT_EQ(csv_eval_predicate(c.fields, c.predicate, counts), c.expected) << c.what;
    EXPECT_EQ(counts.type_mismatches, c.mismatches) << c.what;
  }
}

// The whole input has to be a number: "1e" and "1,5" give nothing instead of the 1 they start
// with. A magnitude too large for a double becomes an infinity of the same sign, and one too small
// becomes 0, so such cells still take part in comparisons.
TEST(CsvFilter, NumbersAsTheCompareReadsThem) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12", 12.0},          {"-1.5e2", -150.0},    {"+.5", 0.5},
      {"1.", 1.0},           {"INF", HUGE_VAL},     {"-infinity", -HUGE_VAL},
      {"1e400", HUGE_VAL},   {"-1e400", -HUGE_VAL}, {"1e-400", 0.0},
      {"", std::nullopt},    {"+-1", std::nullopt}, {"0x10", std::nullopt},
      {"1e", std::nullopt},  {".", std::nullopt},   {"nan(1)", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    const auto got = csv_parse_number(input);
    ASSERT_EQ(got.has_value(), expected.has_value()) << input;
    if (got) {
      EXPECT_EQ(*got, *expected) << input;
    }
  }
  // NaN stands outside the table because it does not compare equal to itself, so the equality
  // check in the loop would fail on a correct result.
  EXPECT_TRUE(std::isnan(*csv_parse_number("NaN")));
}

// The outcome of a finished run in a form that is easy to compare. Rows are data row numbers
// counted from 0, without the header record.
struct RunResult {
  std::vector<uint64_t> rows;
  RangeCounts totals;
};

// Runs a filter to its end on a state of its own. Nothing here raises the cancel flag, so a
// cancelled outcome is an error too.
RunResult run_on(const OpenFile& file, const FilterSpec& spec) {
  viewer::FilterScanState state;
  auto outcome = csv_filter_run(file, spec, state);
  // EXPECT is used because a gtest ASSERT can only appear in a function returning void. The
  // failure is recorded here and the early return below keeps the empty outcome from being
  // dereferenced.
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.message());
  if (!outcome.ok()) return {};
  EXPECT_FALSE(outcome->cancelled);
  return {members(outcome->matches), outcome->totals};
}

// Checks the counters as well as the rows, because a broken prefilter can still give the right
// rows while splitting far too many. The later files each cover one way in which the raw bytes of
// a record differ from the fields that are matched.
TEST(CsvFilter, RunsOnSmallFiles) {
  const fs::path dir = fw::test::fresh_dir("filter-small");
  CsvFiles files;
  write_file(dir / "v.csv", "v\n1\n1.0\nTRUE\nyes\ntrue\n\n9\n10\n11\nx\n");
  const auto file = testing::entry(files, open_in(files, dir / "v.csv"));
  ASSERT_TRUE(file);
  struct Case {
    const char* what;
    FilterSpec spec;
    std::vector<uint64_t> rows;
    // Parsed and skipped add up to the 10 data rows in each case: a row is either split into
    // fields or ruled out by the byte search. Mismatches can come only from rows that were split.
    uint64_t parsed, skipped, mismatches;
  };
  // Rows 0 to 9 hold 1, 1.0, TRUE, yes, true, an empty cell, 9, 10, 11 and x. Against a number,
  // rows 2, 3, 4, 5 and 9 cannot be read, which makes 5 mismatches. Against a boolean, the 7 rows
  // other than 2, 3 and 4 cannot. The byte "1" occurs in rows 0, 1, 7 and 8, so a search for it
  // splits 4 rows and skips 6, even when it is limited to a column that does not exist.
  const Case cases[] = {
      // A number or boolean value equals other spellings too, so no raw-byte
      // search narrows these.
      {"eq 1.0", spec_of({compare(0, CompareOp::Eq, "1.0")}), {0, 1}, 10, 0, 5},
      {"eq true", spec_of({compare(0, CompareOp::Eq, "true")}), {2, 3, 4}, 10, 0, 7},
      {"eq x (text) is narrowed", spec_of({compare(0, CompareOp::Eq, "x")}), {9}, 1, 9, 0},
      {"neq true evaluates booleans", spec_of({compare(0, CompareOp::Neq, "true")}), {}, 10, 0, 7},
      {"gt 10", spec_of({compare(0, CompareOp::Gt, "10")}), {8}, 10, 0, 5},
      {"any: gt 10 or isEmpty",
       spec_of({compare(0, CompareOp::Gt, "10"), is_empty(0, false)}, viewer::Combine::Any),
       {5, 8},
       10,
       0,
       5},
      {"all: isEmpty negated and quick search 1",
       spec_of({is_empty(0, true)}, viewer::Combine::All, quick("1", true)),
       {0, 1, 7, 8},
       4,
       6,
       0},
      {"quick search on column 7 only", spec_of({}, viewer::Combine::All, quick("1", false, {7})), {}, 4, 6, 0},
  };
  for (const auto& c : cases) {
    const RunResult r = run_on(*file, c.spec);
    EXPECT_EQ(r.rows, c.rows) << c.what;
    EXPECT_EQ(r.totals.rows_scanned, 10u) << c.what;
    EXPECT_EQ(r.totals.rows_parsed, c.parsed) << c.what;
    EXPECT_EQ(r.totals.rows_skipped_prefilter, c.skipped) << c.what;
    EXPECT_EQ(r.totals.type_mismatches, c.mismatches) << c.what;
  }

  // Records: CR LF ends, a quoted line break, a ragged row, and an edit that
  // is searched, split and evaluated in its edited form.
  write_file(dir / "r.csv", "a,b\r\nx,y\r\n\"two\r\nlines\",z\r\np,q,r\r\nm,n\r\n");
  auto r = testing::entry(files, open_in(files, dir / "r.csv"));
  ASSERT_TRUE(r);
  // Field 1 is the last of its record, so an exact match on "y" holds only if the CR of the line
  // end was removed before the record was split.
  EXPECT_EQ(run_on(*r, spec_of({text(1, TextOp::Equals, "y", true)})).rows, std::vector<uint64_t>{0});
  EXPECT_EQ(run_on(*r, spec_of({text(0, TextOp::Contains, "lines", true)})).rows, std::vector<uint64_t>{1});
  FilterSpec ragged;
  ragged.ragged_only = true;
  EXPECT_EQ(run_on(*r, ragged).rows, std::vector<uint64_t>{2});
  // Edits are keyed by record number with the header as record 0, so with a header the data row is
  // one less than the key. An edit holds the whole record as CSV text, and here it turns a row of
  // two fields into one of three.
  r->edits.edited[4] = "m,n,o";      // row 3
  r->edits.edited[1] = "x,changed";  // row 0
  EXPECT_EQ(run_on(*r, ragged).rows, (std::vector<uint64_t>{2, 3}));
  // The bytes on disk still hold "x,y" for this row. A match here would mean that the scan had
  // evaluated the stored record instead of the edit.
  EXPECT_EQ(run_on(*r, spec_of({text(1, TextOp::Equals, "y", true)})).rows, std::vector<uint64_t>{});
  // "changed" occurs nowhere in the file's bytes, so a byte search over them cannot find this row.
  // Edited records have to be looked at on their own.
  EXPECT_EQ(run_on(*r, spec_of({}, viewer::Combine::All, quick("changed", true))).rows, std::vector<uint64_t>{0});

  // A file whose quote is the apostrophe: a value holding it still matches
  // (the doubled quote in the raw bytes would have hidden it from a literal).
  write_file(dir / "q.csv", "name;said\nann;'it''s fine'\nbob;no\n");
  auto q = testing::entry(files, open_in(files, dir / "q.csv", {";", "'", true}));
  ASSERT_TRUE(q);
  EXPECT_EQ(run_on(*q, spec_of({compare(1, CompareOp::Eq, "it's fine")})).rows, std::vector<uint64_t>{0});
  EXPECT_EQ(run_on(*q, spec_of({}, viewer::Combine::All, quick("it's", true))).rows, std::vector<uint64_t>{0});

  // An any-case quick search is narrowed by its ASCII letters in either case,
  // yet keeps the cells whose other characters lower-case into them (U+212A
  // to k, U+0130 to i and a dot), also in an edited row of a window without them.
  write_file(dir / "k.csv", "w\nKIT\n\u212Ait\nk\u0130t\nkat\n\"x,Kit\"\nother\n");
  auto k = testing::entry(files, open_in(files, dir / "k.csv"));
  ASSERT_TRUE(k);
  // Row 2 lower-cases to k, i, a combining dot and t. The dot stands between i and t, so "kit" is
  // not in it, whereas "ki" is, which is why the last search below also returns row 2.
  EXPECT_EQ(run_on(*k, spec_of({}, viewer::Combine::All, quick("kit", false))).rows, (std::vector<uint64_t>{0, 1, 4}));
  EXPECT_EQ(run_on(*k, spec_of({}, viewer::Combine::All, quick("KI\u0307T", false))).rows, std::vector<uint64_t>{2});
  EXPECT_EQ(run_on(*k, spec_of({}, viewer::Combine::All, quick("ki", false))).rows,
            (std::vector<uint64_t>{0, 1, 2, 4}));
  write_file(dir / "e.csv", "w\nkit\nother\n");
  auto e = testing::entry(files, open_in(files, dir / "e.csv"));
  ASSERT_TRUE(e);
  // Record 2 is data row 1. It lower-cases to k, i, a combining dot and t and so holds "ki", while
  // the stored text "other" does not.
  e->edits.edited[2] = "\u212A\u0130T";
  EXPECT_EQ(run_on(*e, spec_of({}, viewer::Combine::All, quick("ki", false))).rows, (std::vector<uint64_t>{0, 1}));

  // A header with no data rows: nothing to scan.
  write_file(dir / "h.csv", "a,b\n");
  auto h = testing::entry(files, open_in(files, dir / "h.csv"));
  // The search text is in the header, so a scan that mistook the header for data would return a
  // row here.
  const RunResult empty = run_on(*h, spec_of({}, viewer::Combine::All, quick("a", true)));
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.totals.rows_scanned, 0u);
}

TEST(CsvFilter, Plan) {
  const fs::path dir = fw::test::fresh_dir("plan");
  CsvFiles files;
  // The file has 13 bytes of header and 6 of data, the 19 that the plan reports as bytesTotal.
  write_file(dir / "p.csv", "id,name,city\n1,a,b\n");
  auto file = testing::entry(files, open_in(files, dir / "p.csv"));
  ASSERT_TRUE(file);
  // The two predicates on city name that column once, and column 9 does not exist, so it is left
  // out. The quick search has no column list and adds the entry for every column. None of the
  // parts gives a literal: two texts ignore case, two comparisons are "greater than", and the
  // quick search ignores case as well.
  auto plan =
      csv_filter_plan(*file, spec_of({text(2, TextOp::Contains, "x", false), text(2, TextOp::Contains, "y", false),
                                      compare(0, CompareOp::Gt, "3"), compare(9, CompareOp::Gt, "3")},
                                     viewer::Combine::All, quick("z", false)));
  // The plan is compared as text, so the order of the keys and the exact wording of the notes are
  // part of what this test fixes.
  EXPECT_EQ(plan.dump(),
            R"j({"rowsTotal":1,"bytesTotal":19,"prefilterable":false,"scanFields":["city","id","(every column)"],)j"
            R"j("notes":["This filter cannot be narrowed by a byte search, so every row is split and checked.",)j"
            R"j("A row whose value cannot be read as the kind of value being compared is a non-match, and is counted )j"
            R"j(as skipped rather than guessed at."]})j");
  plan = csv_filter_plan(
      *file, spec_of({text(1, TextOp::Contains, "x", true)}, viewer::Combine::All, quick("z", true, {2, 7, 1})));
  EXPECT_EQ(plan["prefilterable"], true);
  // "name" comes first from the predicate on column 1. The quick search then adds its columns in
  // the order given, without column 7, which does not exist, and without dropping a name that a
  // predicate already listed.
  EXPECT_EQ(plan["scanFields"], nlohmann::ordered_json({"name", "city", "name"}));
  EXPECT_EQ(plan["notes"].size(), 1u);
  FilterSpec ragged;
  ragged.ragged_only = true;
  ragged.predicates.push_back(compare(0, CompareOp::Eq, "1"));
  plan = csv_filter_plan(*file, ragged);
  // The comparison with "1" does not change the first note: with ragged_only set, the whole file
  // is read because the fields have to be counted.
  EXPECT_EQ(plan["notes"][0], "Every row has to be split to count its fields, so this reads the whole file.");
  EXPECT_EQ(plan["notes"].size(), 2u);
}

// eq and neq on one value split every cell that reads as the value's kind
// between them, whatever the spelling; a cell of another kind is in neither.
TEST(CsvFilter, EqAndNeqSplitEveryComparableCell) {
  const fs::path dir = fw::test::fresh_dir("filter-eq-neq");
  CsvFiles files;
  // Rows:                   0     1      2     3      4      5     6     7       8        9     10     11   12
  write_file(dir / "c.csv", "v\ntrue\nTRUE\nyes\n Yes \nfalse\nno\n1\n1.0\n\" 1e0 \"\n+1\n-1\nb\n\"b\"\"\"\n");
  const auto file = testing::entry(files, open_in(files, dir / "c.csv"));
  ASSERT_TRUE(file);
  using Rows = std::vector<uint64_t>;
  struct Case {
    const char* value;
    // The matches of each operator as data row numbers. A row in neither list holds a cell that
    // cannot be read as the value's kind, so neither operator may return it.
    Rows eq, neq;  // the rest are of another kind
  };
  // A value and a cell are not read alike: the cell "no" counts as a boolean when compared with
  // true, yet the value "no" is plain text. Comparing with it therefore takes in every row, and
  // neq returns all but row 5. With "true" as the value, the numbers and words in rows 6 to 12 are
  // in neither list.
  const Case cases[] = {
      {"true", {0, 1, 2, 3}, {4, 5}},
      {" TRUE ", {0, 1, 2, 3}, {4, 5}},
      {"no", {5}, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
      {"1.0", {6, 7, 8, 9}, {10}},
      {"1", {6, 7, 8, 9}, {10}},
      {"b", {11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_on(*file, spec_of({compare(0, CompareOp::Eq, c.value)})).rows, c.eq) << "eq " << c.value;
    EXPECT_EQ(run_on(*file, spec_of({compare(0, CompareOp::Neq, c.value)})).rows, c.neq) << "neq " << c.value;
  }
}

// ---- brute-force reference ------------------------------------------------------------

// A file of small vocabulary cells in a given dialect: numbers, booleans,
// blanks, words with non-ASCII letters, quoted cells holding the delimiter,
// the quote and line breaks, ragged rows and CR LF ends.
std::string generate_file(std::mt19937& rng, size_t target_bytes, char d, char q, size_t columns) {
  static const char* const kCells[] = {"1", "1.0", "10", "9", "-3.5", "true", "TRUE", "yes", "no", "", "  ", "b", "a",
                                       "ba", "café", "CAFÉ", "x y", "it's", "7e2", "Ärger", "nan", "00012", "+5",
                                       "mixed", "é",
                                       // Lower-case to ASCII letters: U+212A to k, U+0130 to i and a dot.
                                       "\u212A", "xİ", "Mİx", "İK",
                                       // Other spellings of one lower case, and near misses.
                                       "STRAẞE", "straße", "ſ", "ΟΔΟΣ", "οδοσ", "e\u0301", "É", "Ω", "ω", "ı",
                                       "\u212AELV\u0130N", "ÉTÉ", "zebrafish", "ZEBRAFIS"};
  // A plain modulo is used instead of a standard distribution, whose results may differ between
  // libraries. The numbers of mt19937 are fixed by the standard, so the same generator state gives
  // the same cells everywhere.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::string s;
  // The line end is chosen once for the file. Line breaks inside cells are a bare LF either way,
  // so a file with CR LF ends also has LF bytes that do not end a record.
  const bool crlf = pick(2) == 0;
  // The size is tested before a record is begun and the record is then written in full, so the
  // result can be longer than target_bytes by part of a record but does not end in the middle of
  // one.
  while (s.size() < target_bytes) {
    size_t n = columns;
    // About one record in thirty gets a random number of fields from 1 to columns + 2. With 3
    // columns that is 1 to 5, so some of these records still end up with the regular count.
    if (pick(30) == 0) n = 1 + pick(columns + 2);
    for (size_t c = 0; c < n; ++c) {
      if (c) s.push_back(d);
      std::string cell = kCells[pick(std::size(kCells))];
      // These additions come one after another and can land in the same cell. They use the
      // characters of the file's own dialect, which forces the encoder to quote the cell and
      // double the quotes inside it.
      if (pick(12) == 0) cell += std::string(1, d) + "z";
      if (pick(15) == 0) cell += std::string(1, q) + "w";
      if (pick(25) == 0) cell += "\nnext";
      s += csv_encode_field(cell, d, q);
    }
    s += crlf ? "\r\n" : "\n";
  }
  return s;
}

// Draws a filter of up to three predicates, with or without a quick search. Neither part may be
// present, which gives a filter that keeps every row and is worth testing too.
FilterSpec random_spec(std::mt19937& rng, size_t columns) {
  // Many values meet the generated cells only after lower-casing: "ß" is found in "STRAẞE" when
  // case is ignored, and "kelvi" in the cell that begins with the Kelvin sign. "ZEBRAFISH" has the
  // near miss "ZEBRAFIS", which must not match.
  static const char* const kValues[] = {"1",    "1.0",     "10",   "true", "TRUE",  "b",       "",          " 5 ",
                                        "café", "é",       "it's", "a\"b", "x y",   "no",      "Ärger",     "ba",
                                        "nan",  "K",       "i",    "MI",   "xi",    "ık",      "ß",         "ς",
                                        "σ",    "e\u0301", "ω",    "été",  "kelvi", "i\u0307", "ZEBRAFISH", "x\u0130"};
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  FilterSpec spec;
  spec.combine = pick(2) ? viewer::Combine::All : viewer::Combine::Any;
  const size_t n = pick(4);
  for (size_t i = 0; i < n; ++i) {
    // Two column numbers past the regular width can be drawn, so that predicates on missing fields
    // are tested along with fields found only in longer ragged records.
    const uint64_t column = pick(columns + 2);
    const std::string value = kValues[pick(std::size(kValues))];
    switch (pick(3)) {
      case 0:
        // The cast relies on the six comparison operators being numbered from 0 to 5 without a
        // gap, and the text operators below from 0 to 3. A new operator is not drawn until these
        // bounds are raised.
        spec.predicates.push_back(compare(column, static_cast<CompareOp>(pick(6)), value));
        break;
      case 1:
        spec.predicates.push_back(text(column, static_cast<TextOp>(pick(4)), value, pick(2) == 0));
        break;
      default:
        spec.predicates.push_back(is_empty(column, pick(2) == 0));
    }
  }
  if (pick(2)) {
    std::vector<uint64_t> cols;
    // When this draw fails the list stays empty, which makes the quick search cover every field.
    // Otherwise it holds one to three columns, possibly the same one twice.
    if (pick(2))
      for (size_t i = 0, m = 1 + pick(3); i < m; ++i) cols.push_back(pick(columns + 2));
    spec.quick_search = quick(kValues[pick(std::size(kValues))], pick(2) == 0, cols);
  }
  spec.ragged_only = pick(10) == 0;
  return spec;
}

// The rows a filter must keep, found record by record without windows,
// ranges, Blocks or any prefilter: a prefilter may only save work, never
// change a result.
std::vector<uint64_t> reference_rows(const std::string& bytes, const OpenFile& file, const FilterSpec& spec) {
  const char d = file.dialect.delimiter, q = file.dialect.quote;
  const auto ref = testing::reference_scan(bytes, d, q);
  // The number of records before the first data row. It is where the loop begins, and it is taken
  // off again when a row is reported, so results count from 0 in files with and without a header.
  const uint64_t header = file.header_offset();
  std::vector<uint64_t> out;
  for (uint64_t r = header; r < ref.starts.size(); ++r) {
    // The scan reads the file as text, invalid UTF-8 repaired.
    std::string rec = viewer::utf8_lossy(bytes.substr(ref.starts[r], ref.lengths[r]));
    // A record of a file with CR LF ends can still carry the CR here. Left in place it would
    // become part of the last field and spoil exact matches. It is removed before an edit is put
    // in, so the text of the edit is used exactly as entered.
    if (!rec.empty() && rec.back() == '\r') rec.pop_back();
    if (auto e = file.edits.edited.find(r); e != file.edits.edited.end()) rec = e->second;
    const auto fields = csv_decode_record(rec, d, q);
    bool keep;
    // A ragged filter looks at the field count alone, so predicates and a quick search in the same
    // spec have no effect.
    if (spec.ragged_only) {
      keep = fields.size() != file.columns.size();
    } else {
      keep = true;
      if (!spec.predicates.empty()) {
        RangeCounts unused;
        const bool any = spec.combine == viewer::Combine::Any;
        // Starts from the answer that holds when no predicate decides: true for All, false for
        // Any. The first one that settles the matter flips it and ends the loop, for All a
        // predicate that fails and for Any one that holds.
        bool p = !any;
        for (const auto& pred : spec.predicates) {
          const bool v = csv_eval_predicate(fields, pred, unused);
          if (any ? v : !v) {
            p = any;
            break;
          }
        }
        keep = p;
      }
      // An empty search text sets no condition. The search is tried only on rows that passed the
      // predicates, in Any mode as well, so it narrows their result and does not widen it.
      if (keep && spec.quick_search && !spec.quick_search->text.empty()) {
        const auto& qs = *spec.quick_search;
        bool found = false;
        for (size_t k = 0; k < fields.size(); ++k) {
          const bool searched =
              qs.columns.empty() || std::find(qs.columns.begin(), qs.columns.end(), k) != qs.columns.end();
          if (searched && viewer::text_matches(fields[k], TextOp::Contains, qs.text, qs.case_sensitive)) found = true;
        }
        keep = found;
      }
    }
    if (keep) out.push_back(r - header);
  }
  return out;
}

TEST(CsvFilter, MatchesBruteForceReferenceOnGeneratedFiles) {
  const fs::path dir = fw::test::fresh_dir("filter-ref");
  struct FileCase {
    size_t bytes;
    char d, q;
    bool header;
    // The number of random filters tried on the file. It falls as the files grow, because for each
    // filter the reference goes through the whole file record by record too.
    int specs;
  };
  // From one window to several ranges, and (above 32 MiB) several windows
  // per range; dialects with other delimiters and quotes.
  const FileCase cases[] = {
      {3000, ',', '"', true, 60},   {40000, ';', '\'', false, 60}, {300000, '\t', '"', true, 40},
      {9 << 20, ',', '"', true, 6}, {9 << 20, '|', '\'', true, 6}, {36 << 20, ',', '"', false, 2},
  };
  // One generator with a fixed seed serves all the files, edits and filters, so a failure comes
  // back on the next run. Adding a draw or reordering the cases changes whatever is generated
  // after it.
  std::mt19937 rng(20240607);
  int n = 0;
  for (const auto& fc : cases) {
    const size_t columns = 2 + rng() % 4;
    const std::string bytes = generate_file(rng, fc.bytes, fc.d, fc.q, columns);
    const fs::path p = dir / ("g" + std::to_string(n++) + ".csv");
    write_file(p, bytes);
    CsvFiles files;
    auto file = testing::entry(files, open_in(files, p, {std::string(1, fc.d), std::string(1, fc.q), fc.header}));
    ASSERT_TRUE(file);
    // Some unsaved edits, also of records the scan would otherwise skip.
    for (int e = 0; e < 5; ++e) {
      // The lower bound of 1 keeps the modulo from dividing by zero on a file without records.
      // Record 0 can be drawn, and where there is a header that edit falls on it and must not turn
      // up among the rows.
      const uint64_t record = rng() % std::max<uint64_t>(1, file->index.num_records);
      // The edited record has three fields, which makes it a ragged row in any file whose regular
      // width is not three columns.
      file->edits.edited[record] = std::string("edited") + fc.d + "café" + fc.d + "10";
    }
    for (int s = 0; s < fc.specs; ++s) {
      const FilterSpec spec = random_spec(rng, columns);
      const RunResult got = run_on(*file, spec);
      const auto expected = reference_rows(bytes, *file, spec);
      ASSERT_EQ(got.rows, expected) << p << " spec " << s;
      EXPECT_EQ(got.totals.rows_scanned, file->rows_total());
      if (spec.ragged_only) {
        EXPECT_EQ(got.totals.rows_parsed, file->rows_total());
      } else {
        // A row is counted once, either as split or as skipped. A row lost or counted twice at the
        // edge of a window or range would upset this sum even when the matches are right. The
        // ragged branch above is stricter, as it allows no skipping at all.
        EXPECT_EQ(got.totals.rows_parsed + got.totals.rows_skipped_prefilter, file->rows_total());
      }
    }
  }
}

// A search that passes over the Blocks without a hit must still find the
// text wherever it lies: in the first and last record of a Block, the first
// data row, the last record of a file without a final line end, inside a
// quoted field that spans lines, after an invalid UTF-8 byte, overlapping
// itself, or only in the header. Placeholders of the needle's length are
// replaced after a first open, so the places can be chosen by the Blocks.
TEST(CsvFilter, SparseSearchFindsTheTextWhereverItLies) {
  const fs::path dir = fw::test::fresh_dir("filter-sparse");
  const std::string needle = "Z\xC3\xA9\xE2\x98\x83";  // "Zé☃", six bytes
  // As long as the needle, six bytes. Each replacement below has that length too, so no record
  // moves and the offsets in ref stay valid while the places are filled in.
  const std::string hole = "......";
  std::string bytes = "id,text,note\n";
  // Line i becomes record i + 1 because of the header. Records 4, 1004, 2004 and so on have the
  // two-line note, and records 6, 783, 1560 and so on have the invalid byte in front of the hole.
  // The steps of the two loops that fill places below depend on these numbers.
  for (int i = 0; bytes.size() < (9u << 20); ++i) {
    bytes += std::to_string(i) + ",";
    bytes += (i % 777 == 5 ? "\xFF" : "") + hole + ",";
    bytes += i % 1000 == 3 ? "\"two\n" + hole + " lines\"" : "x";
    bytes += "\n";
  }
  bytes += "last," + hole + ",end";  // no final line end
  const fs::path p = dir / "s.csv";
  write_file(p, bytes);
  std::vector<Block> blocks;
  {
    CsvFiles files;
    auto file = testing::entry(files, open_in(files, p));
    ASSERT_TRUE(file);
    blocks = file->index.blocks;
  }
  ASSERT_GT(blocks.size(), 100u);
  const auto ref = testing::reference_scan(bytes);
  // A set, because the loops below can name the same record more than once and each record may be
  // filled just once. It starts with the first data row and the last record.
  std::set<uint64_t> places = {1, ref.starts.size() - 1};
  // Takes every 37th Block and adds its first record and the one before it, which is the last
  // record of the Block in front. A search that starts or stops one record off loses one of the
  // two.
  for (size_t b = 1; b < blocks.size(); b += 37) {
    places.insert(blocks[b].first_record);
    places.insert(blocks[b].first_record - 1);
  }
  for (uint64_t r = 4; r < ref.starts.size(); r += 3000) places.insert(r);     // quoted two-line notes
  for (uint64_t r = 6; r < ref.starts.size(); r += 777 * 5) places.insert(r);  // after an invalid byte
  size_t placed = 0, needles = 0, kelvins = 0;
  for (uint64_t r : places) {
    // The first hole after the record's start is the one in the text column, which comes before
    // the note. The cases that test column 1 rely on this.
    const size_t at = bytes.find(hole, ref.starts[r]);
    // Stops the test if the record has no hole left. Without it the search could have run on into
    // a later record, and the replacement would then change the wrong one.
    ASSERT_LT(at, ref.starts[r] + ref.lengths[r]);
    // Every fifth place gets a run of Zs instead, which holds "ZZZZ" three
    // times over, and every fifth other one the Kelvin sign, Z and é.
    const size_t k = placed++ % 5;
    bytes.replace(at, hole.size(), k == 4 ? "ZZZZZZ" : k == 2 ? "\u212AZ\xC3\xA9" : needle);
    // Counts the places that got the plain needle, three in every five, and the line below those
    // with the Kelvin sign. The tallies come from the test itself, so they also catch an error
    // that the filter and the reference might share.
    needles += k != 4 && k != 2;
    kelvins += k == 2;
  }
  write_file(p, bytes);

  CsvFiles files;
  auto file = testing::entry(files, open_in(files, p));
  ASSERT_TRUE(file);
  // The places were picked from the Blocks of the first open. If the replaced text had shifted a
  // Block boundary, they would no longer lie at the edges and the test would lose its point.
  ASSERT_EQ(file->index.blocks, blocks);
  struct Case {
    const char* what;
    FilterSpec spec;
  };
  // "After repair" looks for the replacement character, which is not in the raw file: there is a
  // lone FF byte in its place, so a search of the raw bytes alone would find nothing. "Across the
  // delimiter" is the reverse: its bytes can stand side by side in the file, but no single field
  // holds them, so a hit in the bytes must not count as a match.
  const Case cases[] = {
      {"quick search", spec_of({}, viewer::Combine::All, quick(needle, true))},
      {"any case", spec_of({}, viewer::Combine::All, quick("z\xC3\x89\xE2\x98\x83", false))},
      {"any case, other spellings", spec_of({}, viewer::Combine::All, quick("KZ\xC3\x89", false))},
      {"text predicate", spec_of({text(1, TextOp::Contains, needle, true)})},
      {"eq", spec_of({compare(1, CompareOp::Eq, needle)})},
      {"overlapping", spec_of({}, viewer::Combine::All, quick("ZZZZ", true))},
      {"header only", spec_of({}, viewer::Combine::All, quick("note", true))},
      {"after repair", spec_of({}, viewer::Combine::All, quick("\xEF\xBF\xBDZ", true))},
      {"across the delimiter", spec_of({}, viewer::Combine::All, quick("3," + needle, true))},
  };
  for (const auto& c : cases) {
    const auto expected = reference_rows(bytes, *file, c.spec);
    // The thread count changes how the rows are divided, so a match missed at the edge of a range
    // may show with one count and not with another. The result has to be the same for all three.
    for (unsigned threads : {1u, 3u, 16u}) {
      viewer::FilterScanState state;
      auto out = csv_filter_run(*file, c.spec, state, threads);
      ASSERT_TRUE(out.ok()) << out.message();
      ASSERT_EQ(members(out->matches), expected) << c.what << " on " << threads << " threads";
      EXPECT_EQ(out->totals.rows_scanned, file->rows_total()) << c.what;
      EXPECT_EQ(out->totals.rows_parsed + out->totals.rows_skipped_prefilter, file->rows_total()) << c.what;
    }
    if (std::string(c.what) == "quick search") {
      EXPECT_EQ(expected.size(), needles);
    }
    if (std::string(c.what) == "any case, other spellings") {
      // The Kelvin sign in the windows does not make the search give up on
      // them: only the rows that hold the text are split.
      EXPECT_EQ(expected.size(), kelvins);
      viewer::FilterScanState state;
      auto out = csv_filter_run(*file, c.spec, state, 4);
      ASSERT_TRUE(out.ok());
      // Exactly the matching rows are split. Any more would mean that the search fell back to
      // splitting rows it could have ruled out.
      EXPECT_EQ(out->totals.rows_parsed, kelvins);
    }
    if (std::string(c.what) == "header only") {
      EXPECT_TRUE(expected.empty());
    }
  }
}

// ---- the run machinery ---------------------------------------------------------------------

TEST(CsvFilter, RowRangesAndRangeThreads) {
  // Ten rows asked for in eight parts come back as five ranges, the last one holding rows 8 and 9.
  // The end of a range is exclusive, and an empty file has no ranges.
  auto ranges = viewer::split_row_ranges(10, 8);
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[4].first, 8u);
  EXPECT_EQ(ranges[4].end, 10u);
  EXPECT_TRUE(viewer::split_row_ranges(0, 8).empty());
  // Small files on one thread; large ones on every processor, not a fixed cap.
  EXPECT_EQ(viewer::filter_threads_for(8388607), 1u);
  // The limit lies at 8 << 20, which is 8388608: one less still means a single thread. From there
  // on the machine decides, so the expected number is computed here instead of being written down.
  EXPECT_EQ(viewer::filter_threads_for(8388608), std::max(1u, viewer::scan_parallelism(1u << 20)));
  ranges = viewer::split_row_ranges(3, 1);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].end, 3u);

  viewer::FilterScanState state;
  // Windows: a failing window drops its own matches, keeps earlier ones.
  state.begin(viewer::split_row_ranges(100, 1));
  int calls = 0;
  // The windows start at rows 0, 20 and 40. The first two record rows 1 and 21 and report 20 rows
  // each. The third adds row 40 and then fails, so its match is dropped and the count of scanned
  // rows stays at 40, which keeps the matches and the covered rows in step.
  auto status = viewer::scan_range_windows(state, 0, {0, 100},
                                           [&](uint64_t a, std::vector<uint64_t>& m) -> Result<viewer::WindowStep> {
                                             if (++calls == 3) {
                                               m.push_back(a);
                                               return fail("Read failed: gone");
                                             }
                                             m.push_back(a + 1);
                                             return viewer::WindowStep{20, a + 20};
                                           });
  EXPECT_EQ(status.message(), "Read failed: gone");
  EXPECT_EQ(members(state.range_matches.take()), (std::vector<uint64_t>{1, 21}));
  EXPECT_EQ(state.rows_scanned.load(), 40u);
}

// Drives the reporter by hand, with this test in the place of the scanning threads: push hands
// over matches of a range together with the row up to which that range is now covered.
TEST(CsvFilter, ProgressReporterInstallsPrefixesAndPassesCancel) {
  using namespace std::chrono_literals;
  auto state = std::make_shared<viewer::FilterScanState>();
  state->begin({{0, 100}, {100, 200}});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Guards the lists that the hooks fill while this thread polls them.
  std::mutex mutex;
  std::vector<std::vector<uint64_t>> installs;
  std::vector<uint64_t> shown_reports;
  bool refuse = false;
  // Set once `finish` returned: a hook that runs after it fails the test.
  std::atomic<bool> finished{false};
  viewer::FilterProgressReporter::Hooks hooks;
  hooks.install = [&](Roaring64Map&& set) {
    EXPECT_FALSE(finished.load()) << "an install after the run was done";
    std::lock_guard lock(mutex);
    if (refuse) return false;
    installs.push_back(members(set));
    return true;
  };
  hooks.progress = [&](uint64_t, uint64_t, uint64_t shown) {
    EXPECT_FALSE(finished.load()) << "a progress report after the run was done";
    std::lock_guard lock(mutex);
    shown_reports.push_back(shown);
  };
  viewer::FilterProgressReporter reporter(state, flag, hooks, 2ms);
  ASSERT_TRUE(reporter.start().ok());
  auto wait_for = [&](const std::function<bool()>& pred) { return fw::test::wait_until(pred, "the reporter"); };
  // The second range finishes first: nothing of it may show before the
  // first range covers its rows.
  std::vector<uint64_t> batch = {150, 160};
  state->push(1, batch, 200);
  batch = {3, 17};
  state->push(0, batch, 40);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return !installs.empty() && installs.back() == std::vector<uint64_t>{3, 17};
  }));
  // Covering row 99 completes the first range. The second was already done, so its 150 and 160
  // join in the same step and the prefix goes from two matches to five.
  batch = {99};
  state->push(0, batch, 100);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return installs.back() == (std::vector<uint64_t>{3, 17, 99, 150, 160});
  }));
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return !shown_reports.empty() && shown_reports.back() == 5;
  }));
  // A cancel reaches the scan only through the reporter, and stops installs.
  EXPECT_FALSE(state->cancel_requested.load());
  // The caller's flag and the scan's own cancel_requested are two different things. Raising the
  // first must show in the second without any further call from here.
  flag->store(true);
  EXPECT_TRUE(wait_for([&] { return state->cancel_requested.load(); }));
  reporter.finish();
  // Set only after finish has returned, since hooks may still run while it is working. From here
  // on a late call would reach lists that are about to be destroyed.
  finished = true;
  EXPECT_EQ(viewer::partial_install_spacing(99999), 100ms);
  EXPECT_EQ(viewer::partial_install_spacing(150000), 200ms);
}

// A file big enough for several windows per range whose quick search goes
// through the Unicode lower-casing of every field, so a scan lasts long
// enough to be watched and cancelled.
struct SlowFile {
  fs::path path;
  // The contents stay in memory so that reference_rows can work out the expected matches without
  // reading the file back.
  std::string bytes;
};
const SlowFile& slow_file() {
  // Built on the first call and then shared by the tests that use it, since writing 48 MiB for
  // each of them would be slow. It is handed out as const, and edits belong to the opened entry,
  // so no test can change it for the next one.
  static SlowFile f = [] {
    SlowFile s;
    s.path = fw::test::fresh_dir("slow") / "slow.csv";
    std::mt19937 rng(7);
    s.bytes = "a,b,c,d,e\n";
    static const char* const kWords[] = {"Ärger", "café", "Über", "naïve", "Ōsaka", "façade"};
    while (s.bytes.size() < (48u << 20)) {
      for (int c = 0; c < 5; ++c) {
        if (c) s.bytes.push_back(',');
        s.bytes += kWords[rng() % std::size(kWords)];
        s.bytes += std::to_string(rng() % 1000);
      }
      s.bytes.push_back('\n');
    }
    write_file(s.path, s.bytes);
    return s;
  }();
  return f;
}
// The upper-case text matches cells such as "Über12" and "Über120" to "Über129" once both sides
// are lower-cased. The empty column list makes the scan look at all five fields of a row.
FilterSpec slow_spec() { return spec_of({}, viewer::Combine::All, quick("ÜBER12", false, {})); }

// Uses the scan without a reporter, so the test raises cancel_requested itself. It shows where the
// matches of a stopped run are kept.
TEST(CsvFilter, CancelKeepsTheMatchesOfTheCoveredRows) {
  const SlowFile& f = slow_file();
  CsvFiles files;
  auto file = testing::entry(files, open_in(files, f.path));
  ASSERT_TRUE(file);
  const auto expected = reference_rows(f.bytes, *file, slow_spec());
  viewer::FilterScanState state;
  // The cancel comes once a first window is scanned: two ranges of several
  // windows each, so it lands inside them.
  state.after_window = [&] { state.cancel_requested.store(true); };
  auto outcome = csv_filter_run(*file, slow_spec(), state, 2);
  ASSERT_TRUE(outcome.ok());
  ASSERT_TRUE(outcome->cancelled);
  // A cancelled run hands back no matches in its outcome. They remain in the state, and prefix
  // returns them together with the number of leading rows that were covered without a gap.
  EXPECT_TRUE(outcome->matches.isEmpty());
  auto [set, covered] = state.range_matches.prefix();
  EXPECT_GT(covered, 0u);
  EXPECT_LT(covered, file->rows_total());
  // The expected matches cut off at the covered row. Matches from a later range that was ahead of
  // the gap must not appear in the set, since the rows before them were not all scanned.
  std::vector<uint64_t> among;
  for (uint64_t r : expected)
    if (r < covered) among.push_back(r);
  EXPECT_EQ(members(set), among);
}

// The command does its work before it returns, so the final event and the installed result can be
// read right after the call. What the user sees in between is caught inside the sink.
TEST(CsvFilter, StartInstallsPartialResultsThenTheWholeResult) {
  using namespace std::chrono_literals;
  const SlowFile& f = slow_file();
  CsvFiles files;
  const std::string id = open_in(files, f.path);
  auto file = testing::entry(files, id);
  const auto expected = reference_rows(f.bytes, *file, slow_spec());
  const std::set<uint64_t> all(expected.begin(), expected.end());
  std::vector<std::vector<uint64_t>> partials;
  Events events;
  auto record = events.sink();
  // Every progress event looks at what the grid would show at that moment.
  EventSink sink = [&](const nlohmann::ordered_json& e) {
    record(e);
    if (e["type"] != "progress") return;
    // The result can be replaced while the run is going, so it is read under the mutex. Since the
    // sink takes files.mutex itself, the command must not hold that mutex while it sends a
    // progress event, or the two would block each other.
    std::lock_guard lock(files.mutex);
    if (file->filter_result) partials.push_back(members(*file->filter_result));
  };
  ASSERT_TRUE(csv_filter_start(files, id, slow_spec(), sink, 1ms).ok());
  const auto done = events.of_type("done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["matches"], expected.size());
  EXPECT_EQ(done[0]["rowsScanned"], file->rows_total());
  EXPECT_EQ(members(*file->filter_result), expected);
  bool saw_partial = false;
  for (const auto& p : partials) {
    // A partial result is a prefix of the final one: every match below its
    // largest member, nothing else.
    if (p.empty()) continue;
    if (p.size() < expected.size()) saw_partial = true;
    for (uint64_t r : p) ASSERT_TRUE(all.count(r));
    // Counts the expected matches up to and including the largest one of the partial result. With
    // 3, 17 and 99 expected, a partial result of 3 and 17 gives 2, its own size. A missing match
    // in the middle would make the two numbers differ.
    const size_t below = std::lower_bound(expected.begin(), expected.end(), p.back() + 1) - expected.begin();
    ASSERT_EQ(p.size(), below);
  }
  // Makes sure the checks in the loop had something to work on: at least one progress event has to
  // have seen a non-empty result that was not yet complete.
  EXPECT_TRUE(saw_partial);
  const auto progress = events.of_type("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0]["rowsTotal"], file->rows_total());
  EXPECT_EQ(events.all().back()["type"], "done");
  for (const auto& key :
       {"matches", "rowsScanned", "rowsParsed", "rowsSkippedByPrefilter", "typeMismatches", "elapsedMs"})
    EXPECT_TRUE(done[0].contains(key)) << key;
}

TEST(CsvFilter, CancelAndSupersedeThroughTheCommands) {
  using namespace std::chrono_literals;
  const SlowFile& f = slow_file();
  CsvFiles files;
  const std::string id = open_in(files, f.path);
  auto file = testing::entry(files, id);
  const auto expected = reference_rows(f.bytes, *file, slow_spec());

  // Cancel at the first progress event: the run keeps exactly the matches
  // among the rows it covered and reports them.
  Events events;
  auto record = events.sink();
  std::atomic<bool> cancelled{false};
  EventSink sink = [&](const nlohmann::ordered_json& e) {
    record(e);
    // The exchange lets the first progress event through and no other, so the cancel is sent once.
    // It is called from inside the sink, which again requires that events are sent without holding
    // files.mutex.
    if (e["type"] == "progress" && !cancelled.exchange(true)) {
      EXPECT_TRUE(csv_filter_cancel(files, id).ok());
    }
  };
  ASSERT_TRUE(csv_filter_start(files, id, slow_spec(), sink, 1ms).ok());
  auto final_events = events.of_type("cancelled");
  ASSERT_EQ(final_events.size(), 1u);
  EXPECT_TRUE(events.of_type("done").empty());
  // Where the cancel lands depends on timing, so the expected matches are worked out from the row
  // count that the event reports and not from a fixed number.
  const uint64_t covered = final_events[0]["rowsScanned"];
  EXPECT_LT(covered, file->rows_total());
  std::vector<uint64_t> among;
  for (uint64_t r : expected)
    if (r < covered) among.push_back(r);
  EXPECT_EQ(members(*file->filter_result), among);
  EXPECT_EQ(final_events[0]["matches"], among.size());

  // A second start while the first runs: the first ends without a final
  // event and installs nothing more; the second's result stays.
  // Each run is held at its first progress report until something else
  // raised its flag, so it cannot end before it is superseded: its final
  // event waits for the reporter that sends the progress.
  auto hold_until_superseded = [&](Events& run_events, std::atomic<bool>& held) {
    run_events.on_event = [&files, file, &held](const nlohmann::ordered_json& e) {
      if (e["type"] != "progress" || held.load()) return;
      std::shared_ptr<std::atomic<bool>> flag;
      {
        // The flag is copied under the mutex, and the wait comes after the lock is released. A
        // command that needs the mutex can then go on while this run is being held.
        std::lock_guard lock(files.mutex);
        flag = file->filter_cancel;
      }
      // Set after the flag has been copied. As soon as the test sees it, the next command may put
      // a new flag in filter_cancel, and waiting on that one would hold the old run until the wait
      // gives up.
      held = true;
      fw::test::wait_until([&] { return flag->load(); }, "the run to be superseded");
    };
  };
  Events first;
  std::atomic<bool> first_held{false};
  hold_until_superseded(first, first_held);
  std::jthread older([&] { ASSERT_TRUE(csv_filter_start(files, id, slow_spec(), first.sink(), 1ms).ok()); });
  fw::test::wait_until([&] { return first_held.load(); }, "the first run's progress");
  Events second;
  ASSERT_TRUE(csv_filter_start(files, id, spec_of({text(0, TextOp::StartsWith, "café", true)}), second.sink()).ok());
  // The first run has to be over before its events are checked. Otherwise a late final event or a
  // late install could go unnoticed.
  older.join();
  EXPECT_TRUE(first.of_type("done").empty());
  EXPECT_TRUE(first.of_type("cancelled").empty());
  ASSERT_EQ(second.of_type("done").size(), 1u);
  // The installed result has as many rows as the second run reported, so the older run did not
  // write over it on its way out.
  EXPECT_EQ(file->filter_result->cardinality(), second.of_type("done")[0]["matches"].get<uint64_t>());

  // A clear during a run: no final event, every row shown.
  Events third;
  std::atomic<bool> third_held{false};
  hold_until_superseded(third, third_held);
  std::jthread cleared([&] { ASSERT_TRUE(csv_filter_start(files, id, slow_spec(), third.sink(), 1ms).ok()); });
  fw::test::wait_until([&] { return third_held.load(); }, "the third run's progress");
  csv_filter_clear(files, id);
  cleared.join();
  EXPECT_TRUE(third.of_type("done").empty());
  EXPECT_TRUE(third.of_type("cancelled").empty());
  // No result at all means that nothing is filtered. An empty set would be a filter without
  // matches and would hide every row.
  EXPECT_FALSE(file->filter_result.has_value());
}

// ---- the commands through the dispatcher ----------------------------------------------------

TEST(CsvFilter, CommandsEndToEnd) {
  // Goes through the dispatcher by command name, so the JSON names of the fields and operators,
  // the defaults for fields left out and the shape of the replies are tested along with the
  // filter.
  const fs::path dir = fw::test::fresh_dir("filter-cmd");
  write_file(dir / "c.csv", "id,name\n1,ann\n2,bob\n3,cy\n4,bea\n");
  auto opened = call("csv_open", {{"source", {{"kind", "local"}, {"path", (dir / "c.csv").string()}}}});
  ASSERT_TRUE(opened.ok);
  const Json id = opened.value["id"];

  auto preview =
      call("csv_filter_preview",
           {{"id", id},
            {"spec",
             {{"combine", "all"},
              {"predicates",
               {{{"kind", "text"}, {"column", 1}, {"op", "startsWith"}, {"value", "b"}, {"caseSensitive", true}}}}}}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value["prefilterable"], true);
  EXPECT_EQ(preview.value["scanFields"], Json({"name"}));

  // Leaves out the messages that mark the end of a channel, so the last one in the list is the
  // last event of the filter.
  auto channel_messages = [](const fw::test::Outcome& o) {
    std::vector<Json> out;
    for (const auto& m : o.messages)
      if (!m.end) out.push_back(m.message);
    return out;
  };
  // The spec gives no caseSensitive, and "B" still finds bob and bea, so the search ignores case
  // unless told otherwise. These are rows 1 and 3. The command's own reply is null, and the result
  // arrives over the channel.
  auto started = call(
      "csv_filter_start",
      {{"id", id}, {"spec", {{"combine", "any"}, {"quickSearch", {{"text", "B"}}}}}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, nullptr);
  auto msgs = channel_messages(started);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back()["type"], "done");
  EXPECT_EQ(msgs.back()["matches"], 2);
  auto page = call("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(page.value["rowIndices"], Json({1, 3}));

  // A filter without predicates or search text shows every row again.
  started = call("csv_filter_start", {{"id", id}, {"spec", {{"combine", "all"}}}, {"onEvent", "__CHANNEL__:2"}});
  msgs = channel_messages(started);
  ASSERT_EQ(msgs.size(), 1u);
  // Nothing is read for such a filter: it matches all 4 rows with 0 scanned, and the elapsed time
  // is 0 as well, which is what allows an exact comparison of the text.
  EXPECT_EQ(msgs[0].dump(), R"({"type":"done","matches":4,"rowsScanned":0,"rowsParsed":0,"rowsSkippedByPrefilter":0,)"
                            R"("typeMismatches":0,"elapsedMs":0})");
  page = call("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  // Null row indices mean an unfiltered view. A filter that matches nothing gives an empty array
  // instead, as the last check of this test shows, and a caller has to tell the two apart.
  EXPECT_EQ(page.value["rowIndices"], nullptr);

  // Row 3 is named twice and counts once, and row 99 is beyond the 4 rows and is dropped, which
  // leaves 2. The page then lists them in file order, ann before bea, not in the order given.
  auto rows = call("csv_filter_rows", {{"id", id}, {"rows", {3, 3, 0, 99}}});
  EXPECT_EQ(rows.value, 2);
  page = call("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(page.value["columns"][0]["values"], Json({"ann", "bea"}));
  EXPECT_EQ(call("csv_filter_clear", {{"id", id}}).value, nullptr);
  page = call("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(page.value["len"], 4);

  // Clearing a file that is no longer open succeeds without doing anything, while cancelling and
  // setting rows report the closed file. Cancelling on an open file with no run going is fine too.
  EXPECT_EQ(call("csv_filter_clear", {{"id", "nope"}}).value, nullptr);
  EXPECT_EQ(call("csv_filter_cancel", {{"id", "nope"}}).value, "That file is no longer open");
  EXPECT_EQ(call("csv_filter_rows", {{"id", "nope"}, {"rows", Json::array()}}).value, "That file is no longer open");
  EXPECT_EQ(call("csv_filter_cancel", {{"id", id}}).value, nullptr);

  // A header with no data rows: an empty result and zero counters.
  write_file(dir / "h.csv", "id,name\n");
  opened = call("csv_open", {{"source", {{"kind", "local"}, {"path", (dir / "h.csv").string()}}}});
  started = call("csv_filter_start", {{"id", opened.value["id"]},
                                      {"spec", {{"combine", "all"}, {"quickSearch", {{"text", "x"}}}}},
                                      {"onEvent", "__CHANNEL__:3"}});
  msgs = channel_messages(started);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back()["type"], "done");
  EXPECT_EQ(msgs.back()["matches"], 0);
  EXPECT_EQ(msgs.back()["rowsScanned"], 0);
  page = call("csv_read_window", {{"id", opened.value["id"]}, {"start", 0}, {"limit", 10}, {"columns", {1}}});
  EXPECT_EQ(page.value["rowIndices"], Json::array());
}

}  // namespace
}  // namespace fw::csv
