// The raw object reader, value kinds, cell texts and the flattened columns
// of a sample.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "jsonl/jsonl_json.hpp"
#include "jsonl/jsonl_service.hpp"

namespace fw::jsonl {
namespace {

TEST(JsonlJson, ReadsObjectsAndRefusesEverythingElse) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":1,"b":[1,{"c":null}],"d":"x\"y"})", true},
      {"  {}  ", true},
      {"[1,2]", false},
      {"3", false},
      {"", false},
      {R"({"a":1} trailing)", false},
      {R"({"a":1,})", false},
      {R"({"a":01})", false},
      {R"({"a":"bad\q"})", false},
      {R"({"a":tru})", false},
      {"{\"a\":\"raw\ttab\"}", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(read_object_members(text, true).has_value(), ok) << text;
  // Only the object is read when what follows does not matter.
  EXPECT_TRUE(read_object_members(R"({"a":1} trailing)", false).has_value());
  std::string deep(200, '[');
  deep = "{\"a\":" + deep + std::string(200, ']') + "}";
  EXPECT_FALSE(read_object_members(deep, true).has_value());
}

// A string decodes the same whether its escapes stand at its ends or in
// the middle of plain runs; the exact form refuses a half surrogate pair
// and bytes that are not UTF-8, which the loose form lets through.
TEST(JsonlJson, DecodesStringsLooselyOrExactly) {
  struct Case {
    const char* quoted;
    std::optional<std::string> loose, exact;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"("plain text")", "plain text", "plain text"},
      {R"("\tmid\\")", "\tmid\\", "\tmid\\"},
      {R"("ab\u00e9cd\/\"")",
       "ab\xC3\xA9"
       "cd/\"",
       "ab\xC3\xA9"
       "cd/\""},
      {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {R"("x\ud800y")", "x" + replacement + "y", std::nullopt},
      {R"("\udc00")", replacement, std::nullopt},
      {R"("\ud83d\u0041")", replacement + "A", std::nullopt},
      {"\"\xFF\"", "\xFF", std::nullopt},
      {R"("open)", std::nullopt, std::nullopt},
      {R"("a" )", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_json_string(c.quoted), c.loose) << c.quoted;
    EXPECT_EQ(decode_exact_json_string(c.quoted), c.exact) << c.quoted;
  }
}

TEST(JsonlJson, KindsCellTextsAndLookups) {
  const std::pair<const char*, const char*> kinds[] = {{"-0", "integer"},
                                                       {"1e5", "float"},
                                                       {"2E3", "float"},
                                                       {"1.0", "float"},
                                                       {"12345678901234567890", "integer"},
                                                       {"true", "boolean"},
                                                       {"false", "boolean"},
                                                       {"null", "null"},
                                                       {"\"s\"", "string"},
                                                       {"[1]", "nested"},
                                                       {" {}", "nested"},
                                                       {"", "string"}};
  for (const auto& [raw, kind] : kinds) EXPECT_EQ(jsonl_value_family(raw), kind) << raw;

  const std::pair<const char*, std::optional<std::string>> cells[] = {
      {R"("a\"b\u00e9\ud83d\ude00")", "a\"b\xC3\xA9\xF0\x9F\x98\x80"},
      {"null", std::nullopt},
      {" 1.10 ", "1.10"},
      {R"({"x" : 1,  "y":[ 2 ]})", R"({"x" : 1,  "y":[ 2 ]})"},
      {"", ""},
  };
  for (const auto& [raw, text] : cells) EXPECT_EQ(json_cell_text(raw), text) << raw;

  const std::string line = R"({"user":{"id":7,"id":8},"a.b":1,"n":null,"arr":[{"x":1}]})";
  using Path = std::vector<std::string>;
  EXPECT_EQ(json_lookup_path_in_text(line, Path{"user", "id"}), "8");  // the last of repeated keys
  EXPECT_EQ(json_lookup_path_in_text(line, Path{"n"}), "null");
  EXPECT_FALSE(json_lookup_path_in_text(line, Path{"arr", "x"}));
  EXPECT_FALSE(json_lookup_path_in_text(line, Path{}));
  EXPECT_FALSE(json_lookup_path_in_text(line, Path{"missing"}));
  EXPECT_FALSE(json_lookup_path_in_text("[1]", Path{"a"}));
  // The last "a" counts even when the key is only in an earlier one.
  EXPECT_FALSE(json_lookup_path_in_text(R"({"a":{"b":1},"a":{"c":2}})", Path{"a", "b"}));
  EXPECT_EQ(json_lookup_path_in_text(R"({"a":{"b":1},"a":{"b":3, "b" : 4}})", Path{"a", "b"}), "4");
  EXPECT_EQ(json_lookup_path_in_text(R"({"k\u0065y":1,"\ud83d\ude00":2})", Path{"key"}), "1");
  EXPECT_EQ(json_lookup_path_in_text(R"({"k\u0065y":1,"\ud83d\ude00":2})", Path{"\xF0\x9F\x98\x80"}), "2");
  EXPECT_FALSE(json_lookup_path_in_text(R"({"a":{"b":1},"a":{"c":2}} x)", Path{"a", "c"}));
}

// A string decoded in two pieces, cut at every byte, reads as the whole:
// the first piece stops before an escape its end cuts off and before a high
// surrogate whose low half it may cut off.
TEST(JsonlJson, DecodesAStringInPiecesCutAnywhere) {
  const std::string inner = R"(a\ud83d\ude00\\\"\n\u00e9é\/\ud800\u0041\udc00z\ud83d)";
  std::string whole;
  decode_json_string_into(inner, whole);
  for (size_t cut = 0; cut <= inner.size(); ++cut) {
    const std::string_view head = std::string_view(inner).substr(0, cut);
    const size_t used = json_string_decodable_prefix(head, cut == inner.size());
    ASSERT_LE(used, cut);
    EXPECT_GE(used + 12, cut) << cut;
    std::string first, second;
    decode_json_string_into(head.substr(0, used), first);
    decode_json_string_into(std::string_view(inner).substr(used), second);
    EXPECT_EQ(first + second, whole) << cut;
  }
}

struct ColumnView {
  std::string name;
  std::string data_type;
  std::string family;
  uint64_t present;
};

std::vector<ColumnView> columns_of(std::vector<std::optional<std::string>> lines, unsigned depth,
                                   uint64_t* sampled = nullptr) {
  SchemaResult r = *jsonl_columns_from_lines(lines, depth);
  if (sampled) *sampled = r.sampled;
  std::vector<ColumnView> out;
  for (size_t i = 0; i < r.columns.size(); ++i) {
    EXPECT_EQ(r.columns[i].index, i);
    out.push_back({r.columns[i].name, r.columns[i].data_type, r.columns[i].family, r.columns[i].present});
  }
  return out;
}

std::string describe(const std::vector<ColumnView>& columns) {
  std::string out;
  for (const auto& c : columns)
    out += c.name + " [" + c.data_type + "] " + c.family + " " + std::to_string(c.present) + "; ";
  return out;
}

TEST(JsonlColumns, FlattensToTheDepthAndProfilesKinds) {
  struct Case {
    std::vector<std::optional<std::string>> lines;
    unsigned depth;
    std::vector<ColumnView> columns;
    uint64_t sampled;
  };
  const Case cases[] = {
      {{R"({"a":1})", R"({"a":1.5})"}, 2, {{"a", "float | integer", "mixed", 2}}, 2},
      {{R"({"a":null})", R"({"a":3})", R"({"b":null})"},
       2,
       {{"a", "integer | null", "integer", 2}, {"b", "null", "null", 1}},
       3},
      {{R"({"user":{"id":7,"tags":["x"]}})"},
       2,
       {{"user.id", "integer", "integer", 1}, {"user.tags", "nested", "nested", 1}},
       1},
      {{R"({"user":{"id":7,"tags":["x"]}})"}, 1, {{"user", "nested", "nested", 1}}, 1},
      {{R"({"a":{"b":{"c":1}}})"}, 2, {{"a.b", "nested", "nested", 1}}, 1},
      {{R"({"a":{"b":{"c":1}}})"}, 3, {{"a.b.c", "integer", "integer", 1}}, 1},
      {{R"({"meta":{}})"}, 2, {}, 1},
      {{R"({"meta":{}})"}, 1, {{"meta", "nested", "nested", 1}}, 1},
      {{"[1,2]", "7", "{bad", "   ", "", std::nullopt, R"({"z":true,"y":"s"})"},
       2,
       {{"z", "boolean", "boolean", 1}, {"y", "string", "string", 1}},
       4},
  };
  for (const auto& c : cases) {
    uint64_t sampled = 0;
    EXPECT_EQ(describe(columns_of(c.lines, c.depth, &sampled)), describe(c.columns))
        << *c.lines[0] << " depth " << c.depth;
    EXPECT_EQ(sampled, c.sampled) << *c.lines[0];
  }
}

// A long line's stand-in, built from pieces cut at any byte, gives the
// sample the columns, kinds and count of the line read whole: values of any
// kind, keys with escapes and bad UTF-8, what makes a line not one object
// (bad escapes and bytes in a value string, bad numbers and words, nesting
// past the bound, an unfinished object), and what follows the object.
TEST(JsonlColumns, ALongLinesStandInSamplesAsTheWholeLine) {
  const std::string deep_ok = R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string deep_bad = R"({"a":)" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string lines[] = {
      R"({"a":1,"b":{"c":"x\"y\\","d":[1,-2,{"e":3}]},"f":-1.5e+3,"g":true,"h":null,"i":"\u00e9\ud83d\ude00"})",
      R"({ "a" :   12345678 ,  "b":"s" , "c" : { "d" : 0.25 } }  )",
      R"({"a":1} trailing [[[ "\x )",
      R"({"k\u0065y":1,"a.b":{"c":2},"a":{"b":false}})",
      "{\"\xFF\xC3\":1,\"v\":\"\xFF\"}",
      R"({"a":1,"a":"s"})",
      R"({"a":{}})",
      "{}",
      deep_ok,
      deep_bad,
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      "{\"a\":\"x\ty\"}",
      R"({"a":0123})",
      R"({"a":1 2})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":1.5e})",
      R"({"a":tru})",
      R"({"a":falsee})",
      R"({"a":nulll})",
      R"({"a":1,,"b":2})",
      R"({"a":[1,,2]})",
      R"({"a":1,})",
      R"({"a":"abc)",
      R"({"a":1)",
      R"({"a":"\)",
      R"({1:2})",
      R"({"a" 1})",
      "[1]",
      "\"s\"",
      "x",
      "   ",
      "",
      "{\"a\":\"x\"}\r",
  };
  for (const std::string& line : lines) {
    // As the line reader gives it whole: bad UTF-8 as U+FFFD.
    uint64_t want_sampled = 0;
    const std::string want = describe(columns_of({utf8_lossy(line)}, 3, &want_sampled));
    for (size_t cut = 0; cut <= line.size(); ++cut) {
      SampleLineCut stand_in;
      stand_in.add(std::string_view(line).substr(0, cut));
      stand_in.add(std::string_view(line).substr(cut));
      uint64_t sampled = 0;
      EXPECT_EQ(describe(columns_of({stand_in.finish()}, 3, &sampled)), want) << line << " cut at " << cut;
      EXPECT_EQ(sampled, want_sampled) << line << " cut at " << cut;
    }
  }
}

TEST(JsonlColumns, SamplesTheHeadAndASpreadWithinTheBudget) {
  auto sample = [](uint64_t lines, uint64_t bytes) {
    LineIndex index;
    index.num_lines = lines;
    index.file_size = bytes;
    return jsonl_sample_lines(index);
  };
  EXPECT_TRUE(sample(0, 0).empty());
  auto s150 = sample(150, 150 * 50);
  EXPECT_EQ(s150.size(), 150u);
  EXPECT_EQ(s150.back(), 149u);
  auto s201 = sample(201, 201 * 50);
  EXPECT_EQ(s201.size(), 201u);
  EXPECT_EQ(s201.back(), 200u);
  auto big = sample(1000000, 1000000ULL * 500);
  ASSERT_EQ(big.size(), 1000u);
  EXPECT_EQ(big[199], 199u);
  EXPECT_EQ(big[200], 200u);
  EXPECT_EQ(big[201], 200u + 1249u);
  auto wide = sample(1000, 1000ULL << 20);  // 1 MiB lines: 24 lines only
  EXPECT_EQ(wide.size(), 24u);
  auto k100 = sample(10000, 10000ULL * 102400);  // 100 KiB lines: 200 + 45
  EXPECT_EQ(k100.size(), 245u);
  EXPECT_EQ(k100[201] - k100[200], (10000u - 200u) / 45u);
}

}  // namespace
}  // namespace fw::jsonl
