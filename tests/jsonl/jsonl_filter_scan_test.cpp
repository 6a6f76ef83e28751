// The JSONL filter over whole files: results against a brute-force
// reference (nlohmann reading each line) on generated files that span
// several windows, index blocks and ranges, on several thread counts; edits,
// line ends, a shrunk and a deleted file; cancel, progress and the runs that
// a later start, a clear or a chosen list of lines supersede.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl_test_util.hpp"
#include "support/predicate_builders.hpp"
#include "support/test_support.hpp"
#include "viewer/text_match.hpp"

namespace fw::jsonl {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using viewer::CompareOp;
using viewer::TextOp;

// ---- generated files ------------------------------------------------------------

// Lines of every kind the filters meet: numbers, numeric text, null and
// missing members, escaped and non-ASCII strings, nested objects, bad lines,
// CRLF ends, long and short lines; no line end after the last one.
std::string generate(uint64_t lines, size_t pad_avg, uint64_t seed, bool wide_pad = false) {
  // The standard fixes the output of mt19937_64 but not that of its distributions, so taking the
  // remainder gives the same file for a seed with any standard library. Adding, removing or
  // reordering a pick call changes everything generated after it.
  std::mt19937_64 rng(seed);
  auto pick = [&](uint64_t n) { return rng() % n; };
  // The any-case quick search meets the letters that reach a line other
  // than as their own byte: U+212A (Kelvin, lower case "k") and U+0130
  // (lower case "i" and a dot), raw and escaped, and escaped ASCII letters.
  const char* strings[] = {"ab", "xaby", "a\\/b", "\\u00dcmlaut", "\\u00fcMLAUT ok", "caf\\u00e9", "ABC", "b0", "x1",
                           "say \\\"ab\\\"", "tab\\there", "Kelvin", "\xE2\x84\xAA\x65lvin", "\\u212Aelvin",
                           "\\u004belvin", "kelvi", "xa\xC4\xB0", "xa\\u0130", "x\\u0041i",
                           // Other spellings of one lower case, raw and escaped.
                           "l'\xC3\xA9t\xC3\xA9", "L'\xC3\x89T\xC3\x89", "\\u00e9t\\u00e9", "\xC3\x89T\\u00c9",
                           "\xC3\x89TE", "\xF0\x90\x90\x80 \\ud801\\udc28"};
  std::string out;
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t r = pick(100);
    if (r < 3) {
      // Two of the six are valid JSON without being objects: [1,2] and "text" have no members for
      // a column to find, yet they do not count as bad lines. The other four, the empty and the
      // blank line among them, do not parse.
      const char* bad[] = {"", "   ", "{\"id\":1", "[1,2]", "{\"k\":7} x", "\"text\""};
      out += bad[pick(6)];
    } else {
      out += "{\"id\":" + std::to_string(i);
      // Out of ten: six integers from 0 to 14, one with .5, one the string "7", one null, and for
      // the value 9 no member at all. The string and the null are what a numeric comparison counts
      // as type mismatches.
      const uint64_t k = pick(10);
      if (k < 6)
        out += ",\"k\":" + std::to_string(pick(15));
      else if (k < 7)
        out += ",\"k\":" + std::to_string(pick(15)) + ".5";
      else if (k < 8)
        out += ",\"k\":\"7\"";
      else if (k < 9)
        out += ",\"k\":null";
      if (pick(8)) out += std::string(",\"s\":\"") + strings[pick(std::size(strings))] + "\"";
      out += pick(2) ? ",\"b\":true" : ",\"b\":false";
      const uint64_t n = pick(6);
      if (n < 4)
        out += ",\"n\":{\"x\":" + std::to_string(pick(101)) + "}";
      else if (n < 5)
        out += ",\"n\":{\"x\":null}";
      else
        out += ",\"n\":3";
      // One pad in twenty is eight times pad_avg, the others run from 0 to pad_avg: with 4000 that
      // is 32000 against at most 4000. Line lengths are thus very uneven. With wide_pad each step
      // adds two bytes, so the pad is twice as long in the file.
      const size_t pad = pick(20) == 0 ? pad_avg * 8 : pick(pad_avg + 1);
      out += ",\"pad\":\"";
      for (size_t j = 0; j < pad; ++j) out += wide_pad ? "\xC3\xA9" : "p";
      out += "\"}";
    }
    // The last line gets no line end, so a scan that only closes a line at a newline would lose
    // it.
    if (i + 1 < lines) out += pick(7) == 0 ? "\r\n" : "\n";
  }
  return out;
}

// Splits each name at its dots into the path of members to follow. For "n.x" the first dot is at
// 1, so "n" is pushed and from becomes 2; no further dot is found and the rest, "x", is pushed
// after the loop. A name without a dot gives a path of one part.
std::vector<JsonlColumn> columns_of(std::initializer_list<const char*> names) {
  std::vector<JsonlColumn> out;
  for (const char* name : names) {
    JsonlColumn c;
    c.index = out.size();
    c.name = name;
    std::string s = name;
    size_t from = 0;
    for (size_t dot; (dot = s.find('.', from)) != std::string::npos; from = dot + 1)
      c.path.push_back(s.substr(from, dot - from));
    c.path.push_back(s.substr(from));
    out.push_back(c);
  }
  return out;
}

// Predicates and quick searches name columns by position here: id 0, k 1, s 2, b 3, n.x 4, n 5,
// pad 6. Reordering or inserting a column changes the meaning of the specs and cases below.
const std::vector<JsonlColumn>& test_columns() {
  static const auto cols = columns_of({"id", "k", "s", "b", "n.x", "n", "pad"});
  return cols;
}

// ---- the reference: every line read whole by nlohmann ---------------------------

std::vector<std::string> split_lines(const std::string& content) {
  std::vector<std::string> out;
  size_t pos = 0;
  // A newline at the very end leaves pos at the content's size, so no empty line follows it: "a\n"
  // is one line and "a\n\n" is two. Empty content has no lines.
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Each distinct line is parsed once for every filter and run.
const json& parsed(const std::string& line) {
  // References into an unordered_map stay valid when it grows, so the returned value can be held
  // across later calls. The cache has no lock: references have to be computed on one thread at a
  // time.
  static std::unordered_map<std::string, json> cache;
  auto it = cache.find(line);
  // With exceptions switched off, text that does not parse becomes a discarded value, which is
  // cached like any other and recognised in ref_lookup.
  if (it == cache.end()) it = cache.emplace(line, json::parse(line, nullptr, false)).first;
  return it->second;
}

// An empty result means the line is not an object or the path leads nowhere, including a step into
// something that is not an object, such as n.x where n is 3. A member that is present and null
// comes back as a JSON null, a difference the mismatch count depends on.
std::optional<json> ref_lookup(const std::string& line, const std::vector<std::string>& path) {
  const json& doc = parsed(line);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const json* v = &doc;
  for (const auto& key : path) {
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end()) return std::nullopt;
    v = &*it;
  }
  return *v;
}

// The text a cell is searched by: strings without quotes and with escapes decoded, everything else
// as compact JSON, so an object reads {"x":5}. Null has no text and matches no text search.
std::optional<std::string> ref_cell(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

bool ref_order(CompareOp op, int o) {
  switch (op) {
    case CompareOp::Eq:
      return o == 0;
    case CompareOp::Neq:
      return o != 0;
    case CompareOp::Lt:
      return o < 0;
    case CompareOp::Lte:
      return o <= 0;
    case CompareOp::Gt:
      return o > 0;
    case CompareOp::Gte:
      return o >= 0;
  }
  return false;
}

// The rules written out plainly, for the values the generator writes (no
// duplicate keys, numbers nlohmann prints as written).
bool ref_predicate(const std::string& line, const Predicate& p, uint64_t& mismatches) {
  const auto& cols = test_columns();
  // A column that does not exist matches nothing, not even a test for null.
  if (p.column >= cols.size()) return false;
  const auto v = ref_lookup(line, cols[p.column].path);
  switch (p.kind) {
    case Predicate::Kind::IsNull:
      // Missing and null count alike. For "k":null the left side is true, so the plain test
      // matches and the negated one does not.
      return (!v || v->is_null()) != p.negated;
    case Predicate::Kind::Text: {
      if (!v) return false;
      const auto c = ref_cell(*v);
      return c && viewer::text_matches(*c, p.text_op, p.value, p.case_sensitive);
    }
    case Predicate::Kind::Compare:
      break;
  }
  // A missing member fails the comparison without counting as a mismatch, while an explicit null
  // goes on and is counted below as a value of the wrong type.
  if (!v) return false;
  char* end = nullptr;
  const double a = std::strtod(p.value.c_str(), &end);
  // The type of the comparison comes from the filter's value, not from the cell: it is numeric
  // only if strtod consumes a non-empty text to its end. With the value "7" the number 7.0 is
  // equal, while the string "7" is a mismatch.
  const bool numeric = end != p.value.c_str() && *end == 0;
  if (numeric) {
    if (!v->is_number()) return ++mismatches, false;
    const double b = v->get<double>();
    return ref_order(p.compare_op, b < a ? -1 : (b > a ? 1 : 0));
  }
  if (p.value == "true" || p.value == "false") {
    if (!v->is_boolean()) return ++mismatches, false;
    // False sorts before true.
    const bool b = v->get<bool>(), t = p.value == "true";
    return ref_order(p.compare_op, b == t ? 0 : (b ? 1 : -1));
  }
  if (!v->is_string()) return ++mismatches, false;
  // Strings are compared byte by byte after their escapes are decoded, without regard to case
  // rules or language.
  const int o = v->get<std::string>().compare(p.value);
  return ref_order(p.compare_op, o < 0 ? -1 : (o > 0 ? 1 : 0));
}

// Judges one line: bad_lines_only decides alone and ignores the rest of the spec; otherwise the
// predicates are combined first and the quick search narrows what they let through.
bool ref_line(const std::string& line, const FilterSpec& spec, uint64_t& mismatches) {
  if (spec.bad_lines_only) return !json::accept(line);
  bool p = true;
  if (!spec.predicates.empty()) {
    const bool any = spec.combine == viewer::Combine::Any;
    // All starts true and stops at the first failure, Any starts false and stops at the first
    // match. The early stop is part of the rule: predicates after the deciding one add no
    // mismatches, and the tests compare that count exactly.
    p = !any;
    for (const auto& pred : spec.predicates) {
      const bool v = ref_predicate(line, pred, mismatches);
      if (any && v) {
        p = true;
        break;
      }
      if (!any && !v) {
        p = false;
        break;
      }
    }
  }
  if (!p || !spec.has_quick_search()) return p;
  const auto& qs = *spec.quick_search;
  const auto& cols = test_columns();
  std::vector<uint64_t> which = qs.columns;
  // An empty column list means every column. Positions past the last column are skipped, so {2, 9}
  // searches only s.
  if (which.empty())
    for (uint64_t k = 0; k < cols.size(); ++k) which.push_back(k);
  for (uint64_t k : which) {
    if (k >= cols.size()) continue;
    const auto v = ref_lookup(line, cols[k].path);
    if (!v) continue;
    const auto c = ref_cell(*v);
    if (c && viewer::text_matches(*c, TextOp::Contains, qs.text, qs.case_sensitive)) return true;
  }
  return false;
}

struct Reference {
  std::vector<uint64_t> matches;
  uint64_t mismatches = 0;
};

// Line numbers start at 0. An edited text takes the place of the line from the file before
// anything is judged, and the matches come out in ascending order, as members() returns them.
Reference reference(const std::vector<std::string>& lines, const FilterSpec& spec, const EditedLines& edits = {}) {
  Reference out;
  for (uint64_t i = 0; i < lines.size(); ++i) {
    auto e = edits.find(i);
    if (ref_line(e == edits.end() ? lines[i] : e->second, spec, out.mismatches)) out.matches.push_back(i);
  }
  return out;
}

std::vector<uint64_t> members(const Roaring64Map& set) {
  std::vector<uint64_t> out(set.cardinality());
  set.toUint64Array(out.data());
  return out;
}

// ---- specs ---------------------------------------------------------------------------

const auto cmp = &fw::test::compare_predicate<Predicate>;
const auto txt = &fw::test::text_predicate<Predicate>;
Predicate null_test(uint64_t column, bool negated) {
  return fw::test::presence_predicate<Predicate>(Predicate::Kind::IsNull, column, negated);
}

struct NamedSpec {
  const char* name;
  FilterSpec spec;
};

// The first entry is also used on its own through specs()[0], so it should stay a filter with
// matches spread over the big file. Each entry has to match some lines of that file but not all,
// which the first test asserts.
std::vector<NamedSpec> specs() {
  std::vector<NamedSpec> out;
  auto add = [&](const char* name, std::vector<Predicate> ps, viewer::Combine c = viewer::Combine::All,
                 std::optional<viewer::QuickSearch> q = std::nullopt, bool bad = false) {
    FilterSpec s;
    s.predicates = std::move(ps);
    s.combine = c;
    s.quick_search = std::move(q);
    s.bad_lines_only = bad;
    out.push_back({name, std::move(s)});
  };
  add("number equals", {cmp(1, CompareOp::Eq, "7")});
  add("number above", {cmp(1, CompareOp::Gte, "7.5")});
  // A value that is neither a number nor a boolean asks for strings, so of column k only the
  // string "7" qualifies; its numbers and nulls are counted as mismatches.
  add("text below", {cmp(1, CompareOp::Lt, "b")});
  add("string equals", {cmp(2, CompareOp::Eq, "x1")});
  // The file spells this value a\/b, so its raw bytes do not contain the text being looked for.
  add("escaped string equals", {cmp(2, CompareOp::Eq, "a/b")});
  add("boolean", {cmp(3, CompareOp::Eq, "true")});
  add("contains, case-sensitive", {txt(2, TextOp::Contains, "ab", true)});
  add("any of string or non-null", {cmp(2, CompareOp::Eq, "x1"), null_test(4, true)}, viewer::Combine::Any);
  add("any of two strings", {cmp(2, CompareOp::Eq, "x1"), cmp(2, CompareOp::Eq, "b0")}, viewer::Combine::Any);
  add("nested above and prefix", {cmp(4, CompareOp::Gt, "50"), txt(2, TextOp::StartsWith, "a", false)});
  add("null or missing", {null_test(1, false)});
  add("quick search, every column", {}, viewer::Combine::All, viewer::QuickSearch{"\xC3\xBCmlaut", {}, false});
  // Column 9 does not exist and has to be ignored rather than fail the search.
  add("quick search, case-sensitive, columns", {}, viewer::Combine::All, viewer::QuickSearch{"ab", {2, 9}, true});
  add("quick search, any case, Kelvin sign", {}, viewer::Combine::All, viewer::QuickSearch{"KELVIN", {}, false});
  // U+0130 lowers to i followed by a combining dot, so "xa" with that letter contains "ai", as
  // does the escaped spelling of "xAi".
  add("quick search, any case, dotted capital I", {}, viewer::Combine::All, viewer::QuickSearch{"AI", {2}, false});
  add("quick search, any case, accented", {}, viewer::Combine::All,
      viewer::QuickSearch{"\xC3\x89T\xC3\xA9", {}, false});
  // The text is U+10428, the lower case of U+10400. The generated string holds the capital as raw
  // bytes and the small letter as an escaped surrogate pair.
  add("quick search, any case, beyond the first plane", {}, viewer::Combine::All,
      viewer::QuickSearch{"\xF0\x90\x90\xA8", {}, false});
  add("quick search, any case, with a predicate", {cmp(3, CompareOp::Eq, "true")}, viewer::Combine::All,
      viewer::QuickSearch{"kElViN", {}, false});
  // The predicate is there to be ignored: it must not narrow the list of bad lines.
  add("bad lines", {cmp(1, CompareOp::Eq, "7")}, viewer::Combine::All, std::nullopt, true);
  return out;
}

// The content and lines are kept in memory as they were written, so a test can change or remove
// the file on disk and still work out what to expect.
struct File {
  std::filesystem::path path;
  std::string content;
  std::vector<std::string> lines;
  FilterScanInput input;
};

File make_file(const std::string& name, std::string content) {
  File f;
  f.path = fw::test::fresh_dir("jsonl-filter-" + name) / (name + ".jsonl");
  test::write_file(f.path, content);
  f.content = std::move(content);
  f.lines = split_lines(f.content);
  // The index describes the file as it is now and is not rebuilt later. The check is an EXPECT
  // because gtest's ASSERT macros need a function that returns void.
  auto index = jsonl_index_build(f.path);
  EXPECT_TRUE(index.ok()) << index.message();
  f.input.path = f.path;
  f.input.index = std::move(index).value();
  f.input.columns = test_columns();
  return f;
}

Result<FilterRunResult> run(const FilterScanInput& input, const FilterSpec& spec, unsigned threads) {
  // The state carries the cancel request and the matches gathered so far, so every run gets a new
  // one.
  viewer::FilterScanState state;
  return jsonl_filter_run(input, spec, state, threads);
}

// About 2 KiB a line: windows of about 2,000 lines, index blocks of about
// 128, so a range crosses several of both.
const File& big_file() {
  // Built once and shared by several tests. They must not change the file on disk; a test that
  // needs to makes its own copy.
  static const File f = make_file("big", generate(7000, 4000, 42));
  return f;
}

TEST(JsonlFilterScan, EqualsTheReferenceOnEveryThreadCount) {
  const File& f = big_file();
  ASSERT_EQ(f.input.index.num_lines, f.lines.size());
  // Without enough index blocks there would be little to divide among the threads, and the
  // comparison would prove less.
  ASSERT_GT(f.input.index.blocks.size(), 20u);
  for (const auto& [name, spec] : specs()) {
    const Reference want = reference(f.lines, spec);
    // A spec that matches nothing or everything could agree with the reference by accident.
    ASSERT_FALSE(want.matches.empty()) << name;
    ASSERT_LT(want.matches.size(), f.lines.size()) << name;
    for (unsigned threads : {1u, 3u, 8u}) {
      auto got = run(f.input, spec, threads);
      ASSERT_TRUE(got.ok()) << name << ": " << got.message();
      EXPECT_FALSE(got->cancelled);
      EXPECT_EQ(members(got->matches), want.matches) << name << " on " << threads << " threads";
      EXPECT_EQ(got->lines_scanned, f.lines.size()) << name;
      // Each line is either parsed or ruled out by the prefilter, so the two counts must add up to
      // the whole file on any number of threads; a line taken twice or lost at a range border
      // would show here.
      EXPECT_EQ(got->counters.lines_parsed + got->counters.lines_skipped_by_prefilter, f.lines.size()) << name;
      EXPECT_EQ(got->counters.type_mismatches, want.mismatches) << name;
      // An any-case quick search rules out the lines without its text in
      // any ASCII letter case.
      const bool any_case = spec.has_quick_search() && !spec.quick_search->case_sensitive;
      if (jsonl_filter_literals(spec) || any_case) {
        EXPECT_GT(got->counters.lines_skipped_by_prefilter, 0u) << name;
      } else {
        EXPECT_EQ(got->counters.lines_skipped_by_prefilter, 0u) << name;
      }
    }
  }
}

TEST(JsonlFilterScan, EditedLinesAreJudgedByTheirEditedText) {
  // A copy, so the edits stay out of the shared file. They live only in the scan's input; the
  // bytes on disk keep the old text.
  File f = big_file();
  const uint64_t last = f.lines.size() - 1;
  // The edits lie near the start, in the middle and on the very last line. They cover a match, a
  // line that no longer parses, 7.0 that must equal 7, and the special k and i letters, which the
  // search has to find in edited text too.
  f.input.edited = {{3, R"({"k":7,"s":"x1"})"},       {100, "{garbage"},
                    {2500, R"({"k":7.0,"b":true})"},  {2600, R"({"s":"\u212aELVIN","b":true})"},
                    {2700, "{\"s\":\"xa\xC4\xB0\"}"}, {last, R"({"k":7})"}};
  for (const auto& [name, spec] : specs()) {
    const Reference want = reference(f.lines, spec, f.input.edited);
    for (unsigned threads : {1u, 8u}) {
      auto got = run(f.input, spec, threads);
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(members(got->matches), want.matches) << name << " on " << threads << " threads";
      EXPECT_EQ(got->counters.type_mismatches, want.mismatches) << name;
    }
  }
}

TEST(JsonlFilterScan, SmallFilesAndLineEnds) {
  FilterSpec k7;
  k7.predicates = {cmp(1, CompareOp::Eq, "7")};
  // Bytes that are not UTF-8 are read as U+FFFD, as the cells show them.
  FilterSpec replaced;
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xBD
  // escape. The same holds for the \xFF case below.
  replaced.predicates = {cmp(2, CompareOp::Eq,
                             "a\xEF\xBF\xBD"
                             "b")};
  struct Case {
    const char* name;
    std::string content;
    std::vector<uint64_t> matches;
    uint64_t lines;
    const FilterSpec* spec;
  };
  // Matches are line numbers from 0 and the next figure is the expected line count. Blank lines
  // count, so "\n\n{\"k\":7}\n\n" has four lines with the match at 2, and several carriage returns
  // before a newline belong to the line end.
  const Case cases[] = {
      {"crlf", "{\"k\":7}\r\n{\"k\":8}\r\n{\"k\":7}\r\r\n", {0, 2}, 3, &k7},
      {"no final line end", "{\"k\":1}\n{\"k\":7}", {1}, 2, &k7},
      {"empty last text is no line", "{\"k\":7}\n", {0}, 1, &k7},
      {"blank lines", "\n\n{\"k\":7}\n\n", {2}, 4, &k7},
      {"ten lines",
       [] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += i % 3 ? "{\"k\":1}\n" : "{\"k\":7}\n";
         return s;
       }(),
       {0, 3, 6, 9},
       10,
       &k7},
      {"empty", "", {}, 0, &k7},
      {"invalid UTF-8",
       "{\"s\":\"ab\"}\n{\"s\":\"a\xFF"
       "b\"}\n",
       {1},
       2,
       &replaced},
  };
  for (const auto& c : cases) {
    File f = make_file("small", c.content);
    ASSERT_EQ(f.input.index.num_lines, c.lines) << c.name;
    // Eight threads are more than most of these files have lines, so there may be less work than
    // workers.
    for (unsigned threads : {1u, 8u}) {
      auto got = run(f.input, *c.spec, threads);
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.message();
      EXPECT_EQ(members(got->matches), c.matches) << c.name << " on " << threads;
      EXPECT_EQ(got->lines_scanned, c.lines) << c.name;
    }
  }
}

TEST(JsonlFilterPlan, NamesTheFieldsAndWhyItCostsWhatItCosts) {
  OpenFile file;
  file.columns = test_columns();
  file.index.num_lines = 12;
  file.index.file_size = 345;
  FilterSpec spec;
  // The expected scanFields follow the predicates in order and keep the repeated s. Column 40 does
  // not exist and is left out, and the quick search's column k is not listed.
  spec.predicates = {cmp(2, CompareOp::Gt, "a"), cmp(0, CompareOp::Gt, "1"), txt(2, TextOp::Contains, "x", false),
                     null_test(40, false)};
  spec.quick_search = viewer::QuickSearch{"q", {1}, false};
  const std::string no_literal =
      "This filter has no literal text to search for, so every line has to be parsed. Adding an 'is' or "
      "'contains' term makes it much faster.";
  // Comparing the dumped text also checks the order of the members, which ordered_json keeps.
  EXPECT_EQ(jsonl_filter_plan(file, spec).dump(), ordered_json({{"linesTotal", 12},
                                                                {"bytesTotal", 345},
                                                                {"prefilterable", false},
                                                                {"scanFields", {"s", "id", "s"}},
                                                                {"notes", {no_literal}}})
                                                      .dump());
  // Case sensitivity alone turns the answer round: the exact bytes of "q" can now be looked for
  // before any parsing.
  spec.quick_search->case_sensitive = true;
  auto plan = jsonl_filter_plan(file, spec);
  EXPECT_EQ(plan["prefilterable"], true);
  EXPECT_EQ(plan["notes"],
            ordered_json({"The filter's text is searched in the raw bytes first, so most lines are ruled "
                          "out without being parsed."}));
  // Asking for bad lines outweighs the literal that made the plan prefilterable a moment ago, and
  // a preview adds its own note after the first.
  spec.bad_lines_only = true;
  file.preview = true;
  plan = jsonl_filter_plan(file, spec);
  EXPECT_EQ(plan["prefilterable"], false);
  EXPECT_EQ(plan["notes"],
            ordered_json({"Every line has to be parsed to know whether it is valid, so this reads the whole file.",
                          "This file is a preview, so only the fetched prefix is searched."}));
}

TEST(JsonlFilterScan, AShrunkFileEndsWhereItsDataEnds) {
  const File& big = big_file();
  // Truncating the shared file would break the other tests, so this one writes its own. The index
  // still describes the full length, and the scan has to notice that the data ends earlier.
  File f = make_file("shrunk", big.content);
  // Cut inside a line: the part before the cut is the last line there is.
  const size_t cut = big.content.size() / 2 + 17;
  ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(cut)), 0);
  const auto lines = split_lines(big.content.substr(0, cut));
  for (const auto& [name, spec] : specs()) {
    const Reference want = reference(lines, spec);
    for (unsigned threads : {1u, 8u}) {
      auto got = run(f.input, spec, threads);
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(members(got->matches), want.matches) << name << " on " << threads;
      EXPECT_EQ(got->lines_scanned, lines.size()) << name;
    }
  }
  std::filesystem::remove(f.path);
  // A file that cannot be opened is an error of the run, not an empty result.
  auto gone = run(f.input, specs()[0].spec, 8);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.message().rfind("Cannot open file: ", 0), 0u) << gone.message();
}

TEST(JsonlFilterScan, ACancelKeepsTheMatchesBelowTheCoveredLine) {
  const File& f = big_file();
  const FilterSpec spec = specs()[0].spec;
  const Reference want = reference(f.lines, spec);
  viewer::FilterScanState state;
  // Cancel once the first window is scanned.
  state.after_window = [&] { state.cancel_requested.store(true); };
  auto got = jsonl_filter_run(f.input, spec, state, 1);
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_TRUE(got->cancelled);
  EXPECT_TRUE(got->matches.isEmpty());
  // The result itself holds no matches after a cancel; they are read from the state. The prefix
  // pairs a set with the line up to which it is complete, so it must equal the reference's matches
  // below that line, with none missing and none beyond.
  auto [set, covered] = state.range_matches.prefix();
  EXPECT_GT(covered, 0u);
  EXPECT_LT(covered, f.lines.size());
  std::vector<uint64_t> below;
  for (uint64_t m : want.matches)
    if (m < covered) below.push_back(m);
  EXPECT_EQ(members(set), below);
}

// ---- the commands' bodies on a registry --------------------------------------------

struct Events {
  std::mutex mutex;
  std::vector<ordered_json> list;
  std::function<void(const ordered_json&)> on_progress;
  FilterEventSink sink() {
    return [this](const ordered_json& e) {
      {
        std::lock_guard lock(mutex);
        list.push_back(e);
      }
      // Called after the lock is released, so a callback may wait for another thread or read the
      // list without a deadlock.
      if (e["type"] == "progress" && on_progress) on_progress(e);
    };
  }
  std::vector<ordered_json> finals() {
    std::lock_guard lock(mutex);
    std::vector<ordered_json> out;
    for (const auto& e : list)
      if (e["type"] != "progress") out.push_back(e);
    return out;
  }
};

// A file on which a case-insensitive search over non-ASCII text takes a
// while: the search reads the long column ten times on every line.
struct SlowScan {
  File file = make_file("slow", generate(3000, 2000, 7, true));
  FilterSpec spec = [] {
    FilterSpec s;
    // Column 6 is pad, listed ten times to make each line costly. Column 2 is s, the only one of
    // the two where the final text can match, since pads hold nothing but one repeated letter.
    s.quick_search = viewer::QuickSearch{"\xC3\x89\xC3\xA9zz", std::vector<uint64_t>(10, 6), false};
    s.quick_search->columns.push_back(2);
    // A combining dot above alone: the any-case prefilter has nothing to
    // look for (İ lowers to i and this dot), so every line is read.
    s.quick_search->text = "\xCC\x87";
    return s;
  }();
  JsonlFiles files;
  std::string id = "jsonl-test";

  SlowScan() {
    auto entry = std::make_shared<OpenFile>();
    entry->path = file.path;
    entry->index = file.input.index;
    entry->columns = test_columns();
    files.items[id] = entry;
  }
  // Empty when no filter is installed, which differs from an installed filter without matches. It
  // takes the registry's mutex and is called from progress callbacks, so events have to be sent
  // while that mutex is free.
  std::optional<Roaring64Map> result() {
    std::lock_guard lock(files.mutex);
    return files.items[id]->filter_result;
  }
};

TEST(JsonlFilterStart, ProgressInstallsGrowingPrefixesAndACancelEnds) {
  SlowScan s;
  // The scan must last long enough for at least three progress events, or the cancel below would
  // never be sent.
  ASSERT_GT(s.file.content.size(), 8u << 20);
  const Reference want = reference(s.file.lines, s.spec);
  ASSERT_FALSE(want.matches.empty());
  Events events;
  bool prefixes_ok = true;
  uint64_t last_scanned = 0;
  int progress = 0;
  events.on_progress = [&](const ordered_json& e) {
    EXPECT_EQ(e["linesTotal"], s.file.lines.size());
    EXPECT_GE(e["linesScanned"].get<uint64_t>(), last_scanned);
    EXPECT_LE(e["shown"].get<uint64_t>(), e["matches"].get<uint64_t>());
    last_scanned = e["linesScanned"];
    // Whatever is installed is the reference's leading matches.
    if (auto r = s.result()) {
      const auto got = members(*r);
      if (got.size() > want.matches.size() || !std::equal(got.begin(), got.end(), want.matches.begin()))
        prefixes_ok = false;
    }
    // The cancel comes from inside a progress callback, so it must not wait for the run it stops.
    if (++progress == 3) {
      EXPECT_TRUE(jsonl_filter_cancel(s.files, s.id).ok());
    }
  };
  ASSERT_TRUE(jsonl_filter_start(s.files, s.id, s.spec, events.sink(), std::chrono::milliseconds(2)).ok());
  EXPECT_TRUE(prefixes_ok);
  EXPECT_GE(progress, 3);
  const auto finals = events.finals();
  ASSERT_EQ(finals.size(), 1u);
  const auto& last = finals[0];
  ASSERT_EQ(last["type"], "cancelled") << last.dump();
  // The cancelled event names the line up to which the installed result is complete; matches below
  // it are kept.
  const uint64_t covered = last["linesScanned"];
  std::vector<uint64_t> below;
  for (uint64_t m : want.matches)
    if (m < covered) below.push_back(m);
  auto r = s.result();
  ASSERT_TRUE(r);
  EXPECT_EQ(members(*r), below);
  EXPECT_EQ(last["matches"], below.size());

  // Run to its end: the done event carries the sums.
  Events again;
  // Starting again on the same entry also shows that the earlier cancel does not carry over into a
  // new run.
  ASSERT_TRUE(jsonl_filter_start(s.files, s.id, s.spec, again.sink(), std::chrono::milliseconds(2)).ok());
  const auto done = again.finals();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["type"], "done");
  EXPECT_EQ(done[0]["matches"], want.matches.size());
  EXPECT_EQ(done[0]["linesScanned"], s.file.lines.size());
  // Every line is parsed because the prefilter has nothing to look for in this spec.
  EXPECT_EQ(done[0]["linesParsed"], s.file.lines.size());
  EXPECT_EQ(members(*s.result()), want.matches);
}

// A later start or a clear supersedes a running scan; a chosen list of lines
// does not: the scan goes on and installs its own result over the list.
TEST(JsonlFilterStart, ALaterStartOrClearSupersedesARunningScanAChosenListDoesNot) {
  enum class Then { Rows, Clear, Start };
  for (Then then : {Then::Rows, Then::Clear, Then::Start}) {
    SlowScan s;
    Events first, second;
    std::thread later;
    bool fired = false;
    FilterSpec other;
    other.predicates = {cmp(1, CompareOp::Eq, "7")};
    first.on_progress = [&](const ordered_json&) {
      // Only the first progress event acts; later ones of the same run pass through.
      if (fired) return;
      fired = true;
      switch (then) {
        case Then::Rows:
          // The repeated 3 counts once and 1000000 lies past the last of the 3000 lines, which
          // leaves 3 and 5.
          EXPECT_EQ(*jsonl_filter_rows(s.files, s.id, {5, 3, 3, 1000000}), 2u);
          break;
        case Then::Clear:
          jsonl_filter_clear(s.files, s.id);
          break;
        case Then::Start: {
          const auto flag_now = [&] {
            std::lock_guard lock(s.files.mutex);
            return s.files.items[s.id]->filter_cancel;
          };
          const viewer::RunFlag own = flag_now();
          // The start returns only when its scan has ended, so it needs a thread of its own;
          // called here directly it would hold up the first run's event.
          later = std::thread([&] { EXPECT_TRUE(jsonl_filter_start(s.files, s.id, other, second.sink()).ok()); });
          // The first run cannot install its final result while this
          // progress event is being sent, so it is superseded for certain
          // once the later start has put its own flag in place.
          fw::test::wait_until([&] { return flag_now() != own; }, "the later start");
          break;
        }
      }
    };
    ASSERT_TRUE(jsonl_filter_start(s.files, s.id, s.spec, first.sink(), std::chrono::milliseconds(2)).ok());
    // The second run has to be finished before its result is read and before the objects it refers
    // to go away.
    if (later.joinable()) later.join();
    ASSERT_TRUE(fired);
    // A superseded run still returns ok but sends no final event; only the run that a chosen list
    // did not supersede reports its end.
    EXPECT_EQ(first.finals().empty(), then != Then::Rows);
    auto r = s.result();
    switch (then) {
      case Then::Rows: {
        const auto finals = first.finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0]["type"], "done");
        ASSERT_TRUE(r);
        EXPECT_EQ(members(*r), reference(s.file.lines, s.spec).matches);
        break;
      }
      case Then::Clear:
        // A clear leaves no filter at all, and the superseded run must not put one back.
        EXPECT_FALSE(r);
        break;
      case Then::Start: {
        ASSERT_TRUE(r);
        EXPECT_EQ(members(*r), reference(s.file.lines, other).matches);
        const auto finals = second.finals();
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0]["type"], "done");
        break;
      }
    }
  }
}

TEST(JsonlFilterStart, AFailedRunIsSentAndAnswered) {
  SlowScan s;
  // Removed after the index was built, so the failure comes from the scan opening the file.
  std::filesystem::remove(s.file.path);
  Events events;
  auto status = jsonl_filter_start(s.files, s.id, s.spec, events.sink());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("Cannot open file: ", 0), 0u) << status.message();
  const auto finals = events.finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["type"], "failed");
  EXPECT_EQ(finals[0]["message"], status.message());
  auto r = s.result();
  // A failed run leaves an empty result installed, so the entry shows no lines rather than going
  // back to being unfiltered.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isEmpty());
}

}  // namespace
}  // namespace fw::jsonl
