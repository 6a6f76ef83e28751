// The jsonl_ commands through the real dispatcher: probe, open, close,
// pages, lines, cells and the flatten depth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "jsonl/jsonl_json.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"
#include "jsonl_test_util.hpp"
#include "support/child_memory.hpp"
#include "support/open_ids_test_util.hpp"
#include "support/test_support.hpp"
#include "viewer/page.hpp"

namespace fw::jsonl {
namespace {

using fw::test::call;
using fw::test::err;
using fw::test::ok;

using test::write_file;
using J = nlohmann::ordered_json;

J open_local(const fs::path& path, J depth = nullptr) {
  return ok("jsonl_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}, {"flattenDepth", depth}});
}

TEST(JsonlProbe, LooksAtTheHeadOfTheFile) {
  auto dir = fw::test::fresh_dir("jsonl-probe");
  struct Case {
    const char* name;
    std::string bytes;
    J leading;
    bool compressed;
  };
  const Case cases[] = {
      {"bom.jsonl", "\xEF\xBB\xBF\n\r\n {\"a\":1}", "{", false},
      {"array.json", "[1]", "[", false},
      {"empty.jsonl", "", nullptr, false},
      {"gz.jsonl.gz", std::string("\x1F\x8B\x08\x00", 4), "\x1F", true},
      {"one.bin", "\x1F", "\x1F", false},
      {"latin.txt", "\xE9", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    J p = ok("jsonl_probe", {{"path", (dir / c.name).string()}});
    EXPECT_EQ(p["exists"], true) << c.name;
    EXPECT_EQ(p["fileSize"], c.bytes.size()) << c.name;
    EXPECT_EQ(p["leading"], c.leading) << c.name;
    EXPECT_EQ(p["compressed"], c.compressed) << c.name;
    EXPECT_EQ(p["large"], false);
    EXPECT_EQ(p["indexed"], false);
  }
  J missing = ok("jsonl_probe", {{"path", (dir / "none").string()}});
  EXPECT_EQ(missing.dump(),
            R"({"exists":false,"fileSize":0,"indexed":false,"large":false,"leading":null,"compressed":false})");

  // 5 GiB exactly is not large; one byte more is (sparse files).
  for (uint64_t size : {5ULL << 30, (5ULL << 30) + 1}) {
    write_file(dir / "big", "");
    ASSERT_EQ(::truncate((dir / "big").c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(ok("jsonl_probe", {{"path", (dir / "big").string()}})["large"], size > (5ULL << 30));
  }
  fs::remove(dir / "big");

  write_file(dir / "lines.jsonl", "{}\n");
  open_local(dir / "lines.jsonl");
  EXPECT_EQ(ok("jsonl_probe", {{"path", (dir / "lines.jsonl").string()}})["indexed"], true);
}

TEST(JsonlOpen, OpensWithItsInfoAndClampedDepth) {
  auto dir = fw::test::fresh_dir("jsonl-open");
  write_file(dir / "empty.jsonl", "");
  J empty = open_local(dir / "empty.jsonl");
  EXPECT_EQ(empty["numLines"], 0);
  EXPECT_EQ(empty["numBlocks"], 0);
  EXPECT_EQ(empty["avgLineBytes"], 0);
  EXPECT_EQ(empty["suggestedPageRows"], 512);
  EXPECT_EQ(empty["sampledLines"], 0);
  EXPECT_EQ(empty["columns"], J::array());
  EXPECT_EQ(empty["readOnly"], false);
  EXPECT_EQ(empty["remoteTotalBytes"], nullptr);
  EXPECT_EQ(empty["name"], "empty.jsonl");
  EXPECT_EQ(empty["id"].get<std::string>().rfind("jsonl-", 0), 0u);

  write_file(dir / "d.jsonl", R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":1}}}}}}})"
                              "\n");
  const std::pair<J, unsigned> depths[] = {{nullptr, 2}, {0, 1}, {7, 6}, {100, 6}, {3, 3}};
  for (const auto& [given, used] : depths) EXPECT_EQ(open_local(dir / "d.jsonl", given)["flattenDepth"], used) << given;

  EXPECT_EQ(err("jsonl_open", {{"source", {{"kind", "local"}, {"path", (dir / "none").string()}}}}),
            "No such file: " + (dir / "none").string());
  EXPECT_FALSE(call("jsonl_open", {{"source", {{"kind", "ftp"}, {"path", "x"}}}}).ok);
  EXPECT_FALSE(err("jsonl_open", {{"source", {{"kind", "url"}, {"url", "https://example.invalid/a.jsonl"}}}}).empty());

  // A second open answers from the cache, with another id.
  J first = open_local(dir / "d.jsonl");
  J second = open_local(dir / "d.jsonl");
  EXPECT_TRUE(second["indexCached"].get<bool>());
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_EQ(ok("jsonl_close", {{"id", first["id"]}}), nullptr);
  EXPECT_EQ(ok("jsonl_close", {{"id", first["id"]}}), nullptr);
  EXPECT_EQ(err("jsonl_read_window", {{"id", first["id"]}, {"start", 0}, {"limit", 5}, {"columns", {0}}}),
            "That file is no longer open");
  EXPECT_EQ(ok("jsonl_get_line", {{"id", second["id"]}, {"row", 0}}), R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":1}}}}}}})");
}

TEST(JsonlOpen, OpensOnManyThreadsKeepTheirOwnIds) {
  auto dir = fw::test::fresh_dir("jsonl-open-many");
  constexpr size_t kFiles = 64;
  for (size_t i = 0; i < kFiles; ++i)
    write_file(dir / (std::to_string(i) + ".jsonl"), "{\"n\":" + std::to_string(i) + "}\n");
  fw::test::expect_opens_keep_apart(
      kFiles, [&](size_t i) { return open_local(dir / (std::to_string(i) + ".jsonl"))["id"].get<std::string>(); },
      [](const std::string& id) {
        return J::parse(ok("jsonl_get_line", {{"id", id}, {"row", 0}}).get<std::string>())["n"].get<size_t>();
      });
}

// A line of `keys` members "k0" … with `value`, from the `first` key on.
std::string object_line(size_t keys, size_t first = 0, std::string_view value = "0") {
  std::string line = "{";
  for (size_t k = first; k < first + keys; ++k) {
    if (k > first) line += ',';
    line += "\"k" + std::to_string(k) + "\":";
    line += value;
  }
  return line + "}\n";
}

TEST(JsonlOpen, LinesNamingTooManyColumnsAreRefusedInBoundedMemory) {
  const fs::path dir = fw::test::fresh_dir("too-wide");
  const std::string refused =
      "The sampled lines of this file name more than 100,000 columns; the viewer opens files of up to 100,000. Read "
      "it as JSON or as text instead.";
  std::string nested = object_line(200000);  // inside one member, flattened
  nested.back() = '}';
  std::string spread;  // 1,000 lines of 200 keys each, all of them different
  for (size_t i = 0; i < 1000; ++i) spread += object_line(200, i * 200);
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // 17 MB: one line of 1 M keys.
      {"million-keys.jsonl", object_line(1000000, 0, "\"vvvvv\""), refused},
      {"spread.jsonl", spread, refused},
      {"nested.jsonl", "{\"a\":" + nested + "\n", refused},
      {"at-the-limit.jsonl", object_line(100000) + object_line(100000), "100000 columns"},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, c.body);
    auto m = fw::test::measure_hostile([&] {
      JsonlFiles files;
      OpenArgs args;
      args.source.path = (dir / c.name).string();
      auto info = jsonl_open(files, dir / "index", args);
      return info ? std::to_string((*info)["columns"].size()) + " columns" : info.message();
    });
    EXPECT_EQ(m.answer, c.answer) << c.name;
  }
}

// jsonl_get_line answers a line's text as the line reader cuts it (CRs before
// the line feed dropped, invalid UTF-8 as U+FFFD), for short lines and for
// one longer than the reader's pieces with characters across their ends; a
// line too large for the window is refused with a sentence.
TEST(JsonlPages, WholeLinesEqualTheLineReader) {
  auto dir = fw::test::fresh_dir("jsonl-lines");
  std::string big = "{\"s\":\"";
  while (big.size() < (9u << 20)) big += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\\"\x01\r";
  big += "\"}";
  const std::string body = "{\"a\":1}\r\r\n\n{\"b\":\"\xFF\xC3\"}\n" + big + "\r\n{\"last\":\"\xE2\x82";
  write_file(dir / "f.jsonl", body);
  const std::string id = open_local(dir / "f.jsonl")["id"];
  const LineIndex index = jsonl_index_build(dir / "f.jsonl").value();
  for (uint64_t line = 0; line <= 5; ++line) {
    auto want = jsonl_line_text(viewer::RangeSource(dir / "f.jsonl"), index, {}, line);
    ASSERT_TRUE(want);
    const J got = ok("jsonl_get_line", {{"id", id}, {"row", line}});
    if (!*want)
      EXPECT_EQ(got, nullptr) << line;
    else
      EXPECT_TRUE(got == **want) << line;
  }
  ok("jsonl_close", {{"id", id}});

  // 48 MiB of NUL bytes (a hole of a sparse file) are 288 MiB as JSON text.
  write_file(dir / "huge.jsonl", "{}\n{");
  fs::resize_file(dir / "huge.jsonl", (48u << 20) + 4);
  const std::string huge = open_local(dir / "huge.jsonl")["id"];
  EXPECT_EQ(err("jsonl_get_line", {{"id", huge}, {"row", 1}}),
            "This line is too large to show here (289 MiB as text, more than 256 MiB): export it to a file to read "
            "it whole.");
  EXPECT_EQ(ok("jsonl_get_line", {{"id", huge}, {"row", 0}}), "{}");
  ok("jsonl_close", {{"id", huge}});
}

uint64_t column_of(const J& info, const std::vector<std::string>& path) {
  for (const auto& c : info["columns"])
    if (c["path"] == J(path)) return c["index"].get<uint64_t>();
  ADD_FAILURE() << "no column " << J(path).dump();
  return 0;
}

// jsonl_get_cell answers a cell's value found in the line's bytes: strings
// decoded (escapes, surrogate pairs, a lone surrogate as U+FFFD), anything
// else as the line wrote it, the last of repeated keys, paths through keys
// that hold dots, line 0 past a byte-order mark, a line of bad UTF-8 made
// valid before its escapes are read (as the line reader does), and strings
// longer than the reader's pieces; null for a missing key, JSON null, a step
// into a non-object, a line that is not one object and a line past the end.
TEST(JsonlPages, WholeCellsAreTheirValuesInTheLine) {
  auto dir = fw::test::fresh_dir("jsonl-cells");
  const std::string raw_piece = R"(\ud83d\ude00\\\"\n\u00e9é\/x)";
  const std::string piece = "\xF0\x9F\x98\x80\\\"\n\xC3\xA9\xC3\xA9/x";
  std::string big_raw, big;
  while (big_raw.size() < (9u << 20)) big_raw += raw_piece, big += piece;
  // A surrogate pair whose high half ends the reader's first piece.
  const std::string pair_raw = std::string((4u << 20) - 6, 'a') + R"(\ud83d\ude00)";
  const std::string pair = std::string((4u << 20) - 6, 'a') + "\xF0\x9F\x98\x80";
  const std::string body =
      "\xEF\xBB\xBF"
      R"({"a":{"b.c":{"d":"x\"y\\z\/"}},"n":1.50,"u":"\u00e9\ud83d\ude00 é","dup":1,)"
      R"("dup":[1, {"k" : 2}],"s":"\ud800!","t":true,"e":""})"
      "\n"
      R"({"n":null,"a":{"b.c":1}})"
      "\r\n"
      R"({"n":2} trailing)"
      "\n"
      R"({"a.b.c":{"d":"flat"},"n":-0.0e+5})"
      "\n"
      R"({"n":"\u0000\t"})"
      "\n"
      "{\"n\":\"\xFF\\u00e9 \xC3\\u00a9\"}\n"
      "{\"big\":\"" +
      big_raw + "\"}\n" + "{\"pair\":\"" + pair_raw + "\"}\n";
  write_file(dir / "f.jsonl", body);
  const J info = open_local(dir / "f.jsonl", 3);
  const std::string id = info["id"];
  using Path = std::vector<std::string>;
  struct Case {
    uint64_t row;
    Path path;
    J want;
  };
  const Case cases[] = {
      {0, {"a", "b.c", "d"}, "x\"y\\z/"},
      {0, {"n"}, "1.50"},
      {0, {"u"}, "\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9"},
      {0, {"dup"}, R"([1, {"k" : 2}])"},
      {0, {"s"}, "\xEF\xBF\xBD!"},
      {0, {"t"}, "true"},
      {0, {"e"}, ""},
      {1, {"n"}, nullptr},
      {1, {"a", "b.c", "d"}, nullptr},
      {1, {"a", "b.c"}, "1"},
      {2, {"n"}, nullptr},
      {3, {"a.b.c", "d"}, "flat"},
      {3, {"n"}, "-0.0e+5"},
      {3, {"u"}, nullptr},
      {4, {"n"}, std::string("\0\t", 2)},
      {5, {"n"}, "\xEF\xBF\xBD\xC3\xA9 \xEF\xBF\xBD\xC2\xA9"},
      {6, {"big"}, big},
      {7, {"pair"}, pair},
      {8, {"n"}, nullptr},
  };
  for (const Case& c : cases) {
    const J got = ok("jsonl_get_cell", {{"id", id}, {"row", c.row}, {"column", column_of(info, c.path)}});
    EXPECT_TRUE(got == c.want) << c.row << " " << J(c.path).dump() << " " << got.dump().substr(0, 200);
  }
}

// A cell whose text would pass the limit is refused with the sentence that
// offers the export; one of the limit's size exactly is answered.
TEST(JsonlPages, AWholeCellPastTheLimitIsRefused) {
  auto dir = fw::test::fresh_dir("jsonl-cell-limit");
  const std::string value((2u << 20) - 2, 'x');  // 2 MiB as JSON text
  write_file(dir / "f.jsonl", "{\"v\":\"" + value + "\"}\n");
  JsonlFiles files;
  OpenArgs args;
  args.source.path = (dir / "f.jsonl").string();
  auto info = jsonl_open(files, dir / "index", args);
  ASSERT_TRUE(info.ok()) << info.message();
  const OpenFile& file = *files.items.at((*info)["id"].get<std::string>());
  auto read = jsonl_cell_read(file, 0, 0);
  ASSERT_TRUE(read.ok()) << read.message();
  auto refused = jsonl_cell_answer(*read, 1u << 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(),
            "This cell is too large to show here (2 MiB as text, more than 1 MiB): export its line to a file to read "
            "it whole.");
  auto answered = jsonl_cell_answer(*read, 2u << 20);
  ASSERT_TRUE(answered.ok()) << answered.message();
  EXPECT_EQ(*answered, "\"" + value + "\"");
}

// The column sample reads lines of megabytes in pieces as their stand-ins
// and finds the columns the lines read whole give: a long line 0 past a
// byte-order mark, short lines in its block, and a long line that is not one
// object at its very end.
TEST(JsonlOpen, TheColumnSampleOfLongLinesEqualsTheWholeLines) {
  auto dir = fw::test::fresh_dir("jsonl-sample-long");
  std::string big;
  while (big.size() < (9u << 20)) big += R"(text \"quoted\" \u00e9 )";
  const std::string body =
      "\xEF\xBB\xBF"
      R"({"k0":1,"big":")" +
      big +
      R"(","nested":{"x":1.5,"y":[1, 2]}})"
      "\n" +
      R"({"after":"s","nested":{"x":2}})"
      "\n" +
      R"({"more":true})"
      "\r\n" +
      R"({"bad":")" + big +
      R"(\q"})"
      "\n" +
      R"({"last":null})";
  write_file(dir / "f.jsonl", body);
  const LineIndex index = jsonl_index_build(dir / "f.jsonl").value();
  ASSERT_GT(index.file_size, kLongSampleBlockBytes);
  const auto numbers = jsonl_sample_lines(index);
  ASSERT_EQ(numbers.size(), 5u);
  auto whole = jsonl_read_line(viewer::RangeSource(dir / "f.jsonl"), index, {}, numbers);
  ASSERT_TRUE(whole.ok());
  auto want = jsonl_columns_from_lines(whole->lines, 2);
  ASSERT_TRUE(want.ok());
  ASSERT_EQ(want->columns.size(), 7u);  // k0, big, nested.x, nested.y, after, more, last

  const J info = open_local(dir / "f.jsonl", 2);
  EXPECT_EQ(info["sampledLines"], want->sampled);
  ASSERT_EQ(info["columns"].size(), want->columns.size());
  for (size_t i = 0; i < want->columns.size(); ++i)
    EXPECT_EQ(info["columns"][i], J(column_json(want->columns[i]))) << i;
}

TEST(JsonlPages, ShowCellsBadRowsAndCuts) {
  auto dir = fw::test::fresh_dir("jsonl-page");
  const std::string long_text(250, 'x');
  write_file(dir / "f.jsonl", R"({"a":1.10,"n":{"x" : 1,  "y":[ 2 ]},"s":"q\"t"})"
                              "\n"
                              "\n"
                              "[1,2]\n"
                              R"({"a":null} extra)"
                              "\n"
                              R"({"s":")" +
                                  long_text +
                                  R"("})"
                                  "\n");
  J info = open_local(dir / "f.jsonl", 1);
  ASSERT_EQ(info["columns"].size(), 3u);  // a, n, s
  const std::string id = info["id"];
  J page = ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0, 1, 2, 99}}});
  EXPECT_EQ(page["len"], 5);
  EXPECT_EQ(page["columnIndices"], J({0, 1, 2, 99}));
  ASSERT_EQ(page["columns"].size(), 3u);
  EXPECT_EQ(page["columns"][0]["values"], J({"1.10", nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(page["columns"][1]["values"][0], R"({"x" : 1,  "y":[ 2 ]})");
  EXPECT_EQ(page["columns"][2]["values"][0], "q\"t");
  EXPECT_EQ(page["columns"][2]["values"][4], std::string(200, 'x'));
  EXPECT_EQ(page["columns"][2]["truncated"], J({4}));
  EXPECT_EQ(page["badRows"], J({1, 2, 3}));
  EXPECT_EQ(page["rowIndices"], nullptr);
  EXPECT_EQ(page["bytesDownloaded"], 0);
  EXPECT_GT(page["bytesRead"].get<uint64_t>(), 0u);
  std::vector<std::string> keys;
  for (auto it = page.begin(); it != page.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "len", "columnIndices", "columns", "elapsedMs", "bytesRead",
                                            "bytesDownloaded", "rowIndices", "badRows"}));

  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 4}, {"column", 2}}), long_text);
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 3}, {"column", 0}}), nullptr);  // not one object
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 40}, {"column", 0}}), nullptr);
  EXPECT_EQ(err("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", 3}}), "No column 3");
  EXPECT_EQ(ok("jsonl_get_line", {{"id", id}, {"row", 5}}), nullptr);

  J past = ok("jsonl_read_window", {{"id", id}, {"start", 9}, {"limit", 10}, {"columns", {0}}});
  EXPECT_EQ(past["len"], 0);
  EXPECT_EQ(past["columns"][0]["values"], J::array());
  EXPECT_EQ(past["badRows"], J::array());

  EXPECT_FALSE(call("jsonl_read_window", {{"id", id}, {"start", -1}, {"limit", 10}, {"columns", {0}}}).ok);
  EXPECT_FALSE(call("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 4294967296ULL}, {"columns", {0}}}).ok);

  // An edited line and a filter result, set as the edit and filter commands will.
  {
    auto& files = fw::test::headless_app().state().get<JsonlFiles>();
    std::lock_guard lock(files.mutex);
    auto& file = *files.items.at(id);
    file.edits.edited[0] = R"({"a":"edited"})";
    Roaring64Map set;
    for (uint64_t n : {0, 3, 4}) set.add(n);
    file.filter_result = set;
  }
  J filtered = ok("jsonl_read_window", {{"id", id}, {"start", 1}, {"limit", 5}, {"columns", {0}}});
  EXPECT_EQ(filtered["len"], 2);
  EXPECT_EQ(filtered["rowIndices"], J({3, 4}));
  J head = ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {0}}});
  EXPECT_EQ(head["columns"][0]["values"], J({"edited"}));
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}), "edited");
  EXPECT_EQ(ok("jsonl_get_line", {{"id", id}, {"row", 0}}), R"({"a":"edited"})");
}

// A page of lines of megabytes (read in pieces as stand-ins that keep what a
// page shows) equals the page the whole lines give: strings cut after
// escapes and characters of several bytes, nested values with their own
// spacing and long runs of digits and white space, repeated keys, text
// after the object, a long line that is not an object, a byte-order mark
// and CR LF line ends.
TEST(JsonlPages, PagesOfLongLinesEqualTheWholeLines) {
  auto dir = fw::test::fresh_dir("jsonl-page-long");
  const size_t mib5 = 5u << 20;
  std::string escaped;
  while (escaped.size() < mib5) escaped += R"(\ud83d\ude00 é \"q\" \u00e9\\)";
  const std::string spaces(mib5, ' '), digits(mib5, '7');
  const std::string lines[] = {
      "\xEF\xBB\xBF{\"s\":\"" + escaped + "\",\"id\":\"a\"}",
      "{\"n\":{\"x\" :" + spaces + "1,  \"y\":[ \"" + escaped + "\" ]},\"id\":\"b\"}\r",
      "{\"s\":1,\"num\":-1" + digits + ".5e+3,\"s\":\"last\",\"id\":\"c\"}",
      "{\"s\":\"" + escaped + "\",\"id\":\"d\"} trailing",
      "[\"" + escaped + "\"]",
      spaces,
      "{\"id\":\"g\",\"s\":\"plain\"" + spaces + "}",
      "{\"s\":\"" + escaped + "\\q\",\"id\":\"h\"}",
  };
  std::string body;
  for (const std::string& line : lines) body += line + "\n";
  write_file(dir / "f.jsonl", body);
  const J info = open_local(dir / "f.jsonl", 1);
  std::vector<std::vector<std::string>> paths;
  J columns = J::array();
  for (const auto& c : info["columns"]) {
    paths.push_back(c["path"].get<std::vector<std::string>>());
    columns.push_back(c["index"]);
  }
  ASSERT_EQ(paths.size(), 4u);  // s, id, n, num
  const J page = ok("jsonl_read_window", {{"id", info["id"]}, {"start", 0}, {"limit", 10}, {"columns", columns}});

  // The page as the whole lines give it.
  const LineIndex index = jsonl_index_build(dir / "f.jsonl").value();
  std::vector<uint64_t> numbers(std::size(lines));
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  auto whole = jsonl_read_line(viewer::RangeSource(dir / "f.jsonl"), index, {}, numbers);
  ASSERT_TRUE(whole.ok());
  J bad = J::array();
  std::vector<J> values(paths.size(), J::array()), truncated(paths.size(), J::array());
  for (size_t i = 0; i < whole->lines.size(); ++i) {
    const std::string& text = *whole->lines[i];
    std::optional<std::vector<RawMember>> members;
    if (!trim_json_space(text).empty()) members = read_object_members(text, true);
    if (!members) bad.push_back(i);
    for (size_t c = 0; c < paths.size(); ++c) {
      auto raw = members ? json_lookup_path(*members, paths[c]) : std::nullopt;
      std::optional<std::string> cell = raw ? json_cell_text(*raw) : std::nullopt;
      if (cell && viewer::truncate_chars(*cell)) truncated[c].push_back(i);
      values[c].push_back(cell ? J(*cell) : J(nullptr));
    }
  }
  EXPECT_EQ(page["badRows"], bad);
  EXPECT_EQ(bad, J({3, 4, 5, 7}));
  for (size_t c = 0; c < paths.size(); ++c) {
    EXPECT_EQ(page["columns"][c]["values"], values[c]) << J(paths[c]).dump();
    EXPECT_EQ(page["columns"][c]["truncated"], truncated[c]) << J(paths[c]).dump();
  }
  EXPECT_EQ(page["columns"][1]["values"], J({"a", "b", "c", nullptr, nullptr, nullptr, "g", nullptr}));
  EXPECT_EQ(page["columns"][0]["values"][2], "last");
  EXPECT_GE(page["bytesRead"].get<uint64_t>(), index.file_size);
  // The cells of those lines are their whole values.
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 2}, {"column", 3}}), "-1" + digits + ".5e+3");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 1}, {"column", 2}}),
            "{\"x\" :" + spaces + "1,  \"y\":[ \"" + escaped + "\" ]}");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 6}, {"column", 1}}), "g");
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 3}, {"column", 1}}), nullptr);
  EXPECT_EQ(ok("jsonl_get_cell", {{"id", info["id"]}, {"row", 7}, {"column", 1}}), nullptr);
}

// A page of a line that holds one string of 96 MiB, and a cell of the
// one-character value beside it, read the line in pieces: neither holds it.
TEST(JsonlPages, APageOrACellOfAGiantLineNeverHoldsTheLine) {
  auto dir = fw::test::fresh_dir("jsonl-giant-line");
  {
    std::ofstream out(dir / "f.jsonl", std::ios::binary);
    out << "{\"text\":\"";
    const std::string piece(1u << 20, 'x');
    for (int i = 0; i < 96; ++i) out << piece;
    out << "\",\"id\":\"a\"}\n{\"text\":\"short\",\"id\":\"b\"}\n";
  }
  struct Case {
    const char* what;
    const char* command;
    uint64_t column;
    std::string answer;
  };
  const Case cases[] = {
      {"a page of the giant column", "jsonl_read_window", 0, std::string(200, 'x') + " short"},
      {"a page of the id column", "jsonl_read_window", 1, "a b"},
      {"the cell of the id", "jsonl_get_cell", 1, "a"},
  };
  for (const Case& c : cases) {
    auto m = fw::test::measure_in_child(2ull << 30, [&] {
      const J info = open_local(dir / "f.jsonl");
      const std::string id = info["id"];
      J got = std::string(c.command) == "jsonl_get_cell"
                  ? ok(c.command, {{"id", id}, {"row", 0}, {"column", c.column}})
                  : ok(c.command, {{"id", id}, {"start", 0}, {"limit", 3}, {"columns", {c.column}}});
      if (got.is_string()) return got.get<std::string>();
      std::string out;
      for (const auto& v : got["columns"][0]["values"]) out += (out.empty() ? "" : " ") + v.get<std::string>();
      return out;
    });
    EXPECT_EQ(m.answer, c.answer) << c.what;
    EXPECT_LT(m.grew_bytes, (32ull << 20) * fw::test::kResidentPerByteHeld) << c.what;
  }
}

// The open of one line of 90,000 members writes its list of columns as
// answer text straight from the columns: it holds the line, its columns and
// the answer's 13 MB of text (about 65 MiB), never a document of 90,000
// columns (about 130 MiB).
TEST(JsonlOpen, TheOpenOfAWideLineHoldsNoDocumentOfItsColumns) {
  auto dir = fw::test::fresh_dir("jsonl-wide-line");
  write_file(dir / "f.jsonl", object_line(90000));
  auto m = fw::test::measure_in_child(2ull << 30, [&] {
    const std::string answer =
        fw::test::raw_answer("jsonl_open", {{"source", {{"kind", "local"}, {"path", (dir / "f.jsonl").string()}}}});
    size_t columns = 0;
    for (size_t at = answer.find("{\"index\":"); at != std::string::npos; at = answer.find("{\"index\":", at + 1))
      ++columns;
    return std::to_string(columns) + " columns";
  });
  EXPECT_EQ(m.answer, "90000 columns");
  EXPECT_LT(m.grew_bytes, (96ull << 20) * fw::test::kResidentPerByteHeld);
}

// The open answer of a wide line is the very text a document of it gives:
// its members in their order and each column as column_json has it, with
// keys that need escapes, characters of several bytes, dotted keys beside
// nested ones, and columns of several kinds or missing from a line.
TEST(JsonlOpen, TheOpenAnswerOfAWideLineIsTheTextOfItsDocument) {
  auto dir = fw::test::fresh_dir("jsonl-wide-answer");
  std::string first = object_line(3000, 0, "1.5");
  first.erase(first.size() - 2);  // its "}\n"
  first += R"(,"q\"uote":"s","back\\slash":null,"tab\t\u0001":true,"\u00e9\ud83d\ude00":[1],)"
           R"("a.b":1,"a":{"b":"x","c":{"d":1}},"mixed":1})"
           "\n";
  const std::string second = R"({"mixed":"text","a":{"b":null},"k1":2,"late":{}})"
                             "\n";
  write_file(dir / "f.jsonl", first + second);
  const std::string answer =
      fw::test::raw_answer("jsonl_open", {{"source", {{"kind", "local"}, {"path", (dir / "f.jsonl").string()}}}});
  auto want = jsonl_columns_from_lines({first, second}, 2);
  ASSERT_TRUE(want.ok()) << want.message();
  ASSERT_EQ(want->columns.size(), 3000u + 8u);  // "late" holds no member
  J document = J::parse(answer);
  J columns = J::array();
  for (const JsonlColumn& c : want->columns) columns.push_back(column_json(c));
  document["columns"] = std::move(columns);
  EXPECT_EQ(answer, document.dump());
}

TEST(JsonlFlattenDepth, RebuildsTheColumns) {
  auto dir = fw::test::fresh_dir("jsonl-depth");
  write_file(dir / "f.jsonl", R"({"user":{"id":7,"tags":["x"]}})"
                              "\n");
  J info = open_local(dir / "f.jsonl");
  EXPECT_EQ(info["columns"].size(), 2u);
  const std::string id = info["id"];
  J one = ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 0}});
  EXPECT_EQ(one["flattenDepth"], 1);
  EXPECT_EQ(one["indexCached"], true);
  ASSERT_EQ(one["columns"].size(), 1u);
  EXPECT_EQ(one["columns"][0]["name"], "user");
  EXPECT_EQ(ok("jsonl_set_flatten_depth", {{"id", id}, {"depth", 9}})["flattenDepth"], 6);
  EXPECT_EQ(err("jsonl_set_flatten_depth", {{"id", "jsonl-0"}, {"depth", 2}}), "That file is no longer open");
}

}  // namespace
}  // namespace fw::jsonl
