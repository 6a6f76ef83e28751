// The CSV commands end to end through the real dispatcher: probe, open with
// its refusals and file info, pages, cells, rows, records, close.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/dispatcher.hpp"
#include "csv/csv_page.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"
#include "csv_test_util.hpp"
#include "support/child_memory.hpp"
#include "support/open_ids_test_util.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"
#include "viewer/page.hpp"

namespace fw::csv {
namespace {

using fw::test::err;
using fw::test::ok;
using fw::test::raw_answer;

using testing::write_file;
namespace fs = std::filesystem;

// Puts the source into whatever options the caller passes, such as delimiter, quote or hasHeader,
// so a test names just the options it cares about; the others are absent and csv_open picks them.
// A source already in extra would be overwritten. The answer is the file info, whose id the later
// commands need.
Json open_local(const fs::path& p, Json extra = Json::object()) {
  extra["source"] = {{"kind", "local"}, {"path", p.string()}};
  return ok("csv_open", extra);
}

TEST(CsvViewer, OpensPagesReadsAndCloses) {
  const fs::path p = fw::test::fresh_dir("e2e") / "people.csv";
  // Six records: the header, ann, bob, cy, the empty line and dee. The line feed inside bob's
  // quotes does not end a record. The empty line stays a record of its own, so it takes row number
  // 3 and pushes dee to row 4.
  write_file(p,
             "\xEF\xBB\xBF"
             "name,note,age\r\n"
             "ann,\"likes, commas\",31\r\n"
             "bob,\"two\r\nlines\",\r\n"
             "cy,\"say \"\"hi\"\"\",27\r\n"
             "\r\n"
             "dee,x,40,extra\r\n");
  const Json info = open_local(p);
  EXPECT_EQ(info["name"], "people.csv");
  EXPECT_EQ(info["numRecords"], 6);
  // The header is a record but not a row, hence 6 - 1 = 5. Row numbers in the commands below start
  // at the first record after it: row 0 is ann.
  EXPECT_EQ(info["numRows"], 5);
  EXPECT_EQ(info["delimiter"], ",");
  EXPECT_EQ(info["quote"], "\"");
  EXPECT_EQ(info["hasHeader"], true);
  EXPECT_EQ(info["indexCached"], false);
  EXPECT_EQ(info["readOnly"], false);
  EXPECT_EQ(info["remoteTotalBytes"], nullptr);
  EXPECT_EQ(info["sampledRows"], 5);
  EXPECT_EQ(info["raggedSampled"], 2);  // the empty line and the row with an extra field
  ASSERT_EQ(info["columns"].size(), 3u);
  EXPECT_EQ(info["columns"][0]["name"], "name");  // the byte-order mark is not part of the name
  // The ages are 31, an empty field, 27 and 40, with no field at all on the empty line. The empty
  // text shows as null in dataType, while family passes over null and stays integer.
  EXPECT_EQ(info["columns"][2]["dataType"], "integer | null");
  EXPECT_EQ(info["columns"][2]["family"], "integer");
  const std::vector<std::string> keys = {"id",
                                         "name",
                                         "sourceLabel",
                                         "fileSize",
                                         "numRows",
                                         "numRecords",
                                         "numBlocks",
                                         "columns",
                                         "delimiter",
                                         "quote",
                                         "hasHeader",
                                         "sampledRows",
                                         "raggedSampled",
                                         "avgRecordBytes",
                                         "maxRecordBytes",
                                         "suggestedPageRows",
                                         "readOnly",
                                         "preview",
                                         "remoteTotalBytes",
                                         "rangeIgnored",
                                         "remoteChanged",
                                         "indexMs",
                                         "indexCached",
                                         "elapsedMs"};
  // The loop proves that no key is missing and the size check after it that no key was added. A
  // new key in the file info must therefore be added to this list as well.
  for (const auto& k : keys) EXPECT_TRUE(info.contains(k)) << k;
  EXPECT_EQ(info.size(), keys.size());
  const Json id = info["id"];

  // Column 3 lies past the header's three columns, yet it can be asked for: dee's extra field
  // shows there and the other rows give null.
  Json page = ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1, 2, 3}}});
  EXPECT_EQ(page["len"], 5);
  EXPECT_EQ(page["columnIndices"], Json({1, 2, 3}));
  EXPECT_EQ(page["columns"][0]["values"], Json({"likes, commas", "two\r\nlines", "say \"hi\"", nullptr, "x"}));
  // An empty text and null differ: bob has a third field with nothing in it, while the empty line
  // has no third field.
  EXPECT_EQ(page["columns"][1]["values"], Json({"31", "", "27", nullptr, "40"}));
  EXPECT_EQ(page["columns"][2]["values"], Json({nullptr, nullptr, nullptr, nullptr, "extra"}));
  EXPECT_EQ(page["badRows"], Json({3, 4}));
  EXPECT_EQ(page["rowIndices"], nullptr);
  EXPECT_EQ(page["bytesDownloaded"], 0);
  EXPECT_GT(page["bytesRead"].get<uint64_t>(), 0u);

  // With no columns asked, the page still counts its rows and reports the ragged ones. badRows
  // holds positions within the page, so file rows 3 and 4 become 0 and 1 when the page starts at
  // row 3.
  page = ok("csv_read_window", {{"id", id}, {"start", 3}, {"limit", 10}, {"columns", Json::array()}});
  EXPECT_EQ(page["len"], 2);
  EXPECT_EQ(page["columns"], Json::array());
  EXPECT_EQ(page["badRows"], Json({0, 1}));

  // Two ways to an empty page: a start equal to the row count, and a limit of zero. Neither is an
  // error, and the asked column is still listed, with empty arrays, so a caller can index it as
  // usual.
  for (const Json& args : {Json{{"start", 5}, {"limit", 10}}, Json{{"start", 0}, {"limit", 0}}}) {
    Json a = args;
    a["id"] = id;
    a["columns"] = {0};
    page = ok("csv_read_window", a);
    EXPECT_EQ(page["len"], 0);
    EXPECT_EQ(page["columns"][0]["values"], Json::array());
    EXPECT_EQ(page["columns"][0]["truncated"], Json::array());
    EXPECT_EQ(page["badRows"], Json::array());
  }

  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 1}, {"column", 1}}), "two\r\nlines");
  // A column or row past the end answers null rather than failing, so a caller can tell it from an
  // empty cell.
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 1}, {"column", 9}}), nullptr);
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 99}, {"column", 0}}), nullptr);
  // A record comes back as its raw text, with the quotes and doubled quotes kept and just the line
  // end gone. The empty line therefore gives an empty text, while the row past the end gives null.
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 2}}), "cy,\"say \"\"hi\"\"\",27");
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 3}}), "");
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 5}}), nullptr);
  EXPECT_EQ(ok("csv_get_row", {{"id", id}, {"row", 4}}), Json({"dee", "x", "40", "extra"}));
  EXPECT_EQ(ok("csv_get_row", {{"id", id}, {"row", 5}}), nullptr);

  // A second open of the same file uses the cache and gets a new, larger id;
  // both stay open.
  const Json again = open_local(p);
  EXPECT_EQ(again["indexCached"], true);
  ASSERT_NE(again["id"], id);
  // Ids are hexadecimal text, so they are compared as numbers; as plain text, "a" would sort above
  // "10".
  EXPECT_GT(std::stoull(again["id"].get<std::string>(), nullptr, 16), std::stoull(id.get<std::string>(), nullptr, 16));
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}), "ann");

  // Closing is repeatable: a second close, or one for an id that was never given out, answers null
  // as the first does. Reads through a closed id are refused with one shared sentence, and the
  // other id of the same file goes on working.
  EXPECT_EQ(ok("csv_close", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("csv_close", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("csv_close", {{"id", "nope"}}), nullptr);
  const std::string closed = "That file is no longer open";
  EXPECT_EQ(err("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", Json::array()}}), closed);
  EXPECT_EQ(err("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}), closed);
  EXPECT_EQ(err("csv_get_record", {{"id", id}, {"row", 0}}), closed);
  EXPECT_EQ(err("csv_get_row", {{"id", id}, {"row", 0}}), closed);
  EXPECT_EQ(ok("csv_get_cell", {{"id", again["id"]}, {"row", 0}, {"column", 0}}), "ann");
  ok("csv_close", {{"id", again["id"]}});
}

TEST(CsvViewer, OpensOnManyThreadsKeepTheirOwnIds) {
  const fs::path dir = fw::test::fresh_dir("open-many");
  constexpr size_t kFiles = 64;
  // Each file holds its own number as its one data cell, under the header n. File 7 is "n\n7\n",
  // so row 0, column 0 reads back as 7 and shows which file an id really belongs to.
  for (size_t i = 0; i < kFiles; ++i) write_file(dir / (std::to_string(i) + ".csv"), "n\n" + std::to_string(i) + "\n");
  // The first callback opens file i and gives its id; the second turns an id back into a file
  // number by reading the cell. An id that was mixed up between two opens would read back another
  // file's number.
  fw::test::expect_opens_keep_apart(
      kFiles, [&](size_t i) { return open_local(dir / (std::to_string(i) + ".csv"))["id"].get<std::string>(); },
      [](const std::string& id) {
        return static_cast<size_t>(
            std::stoull(ok("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}).get<std::string>()));
      });
}

TEST(CsvViewer, OpenRefusals) {
  const fs::path dir = fw::test::fresh_dir("refusals");
  // The byte counts are passed explicitly because these texts hold NUL bytes, at which a string
  // built from a plain literal would end. The literal for u.csv is split after FE so that the
  // letter a is not read as one more hex digit of the escape.
  write_file(dir / "g.csv.gz", std::string("\x1F\x8B\x08\x00rest", 8));
  write_file(dir / "u.csv", std::string("\xFF\xFE"
                                        "a\0,\0",
                                        6));
  // This mark, FF FE 00 00, begins with the two bytes of the UTF-16 little-endian mark. The longer
  // mark has to be tested first, or the file would be reported as UTF-16.
  write_file(dir / "u32le.csv", std::string("\xFF\xFE\0\0a\0\0\0", 8));
  write_file(dir / "u32be.csv", std::string("\0\0\xFE\xFF\0\0\0a", 8));
  write_file(dir / "ok.csv", "a,b\n1,2\n");
  struct Case {
    Json args;
    std::string expected;
  };
  // The cases run from what the file is (missing, gzipped, UTF-16, UTF-32), through options
  // outside ASCII, to arguments of the wrong shape. The § and “ are single characters but take
  // more than one byte in UTF-8. The texts are compared whole, so a change of wording has to be
  // made here too.
  const Case cases[] = {
      {{{"source", {{"kind", "local"}, {"path", (dir / "missing.csv").string()}}}}, "That file does not exist."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "g.csv.gz").string()}}}},
       "This file is gzipped. Compression removes the byte offsets this tool seeks by — decompress it first, then "
       "open it."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "u.csv").string()}}}},
       "This file is UTF-16. Save it as UTF-8 and open it again — most spreadsheets offer that as \"CSV UTF-8\"."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "u32le.csv").string()}}}},
       "This file is UTF-32. Save it as UTF-8 and open it again — most spreadsheets offer that as \"CSV UTF-8\"."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "u32be.csv").string()}}}},
       "This file is UTF-32. Save it as UTF-8 and open it again — most spreadsheets offer that as \"CSV UTF-8\"."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "ok.csv").string()}}}, {"delimiter", "§"}},
       "The delimiter must be an ASCII character, such as a comma, tab, semicolon or pipe. Choose another one and "
       "try again."},
      {{{"source", {{"kind", "local"}, {"path", (dir / "ok.csv").string()}}}, {"quote", "“"}},
       "The quote must be an ASCII character, such as the double quote. Choose another one and try again."},
      {Json::object(), "command csv_open missing required key source"},
      {{{"source", {{"kind", "s3"}, {"path", "x"}}}},
       "invalid args `source` for command `csv_open`: unknown variant `s3`, expected `local` or `url`"},
      {{{"source", {{"kind", "local"}, {"path", (dir / "ok.csv").string()}}}, {"hasHeader", "yes"}},
       "invalid args `hasHeader` for command `csv_open`: invalid type: string \"yes\", expected a boolean"},
  };
  // The answer must equal the expected text, so checking the expected text for plain wording
  // covers the answer as well.
  for (const auto& c : cases) {
    EXPECT_EQ(err("csv_open", c.args), c.expected) << c.args.dump();
    EXPECT_TRUE(fw::test::is_plain_sentence(c.expected));
  }

  // A file: address given as a url is refused by its scheme, so the url kind is no second way to
  // reach local files.
  const std::string remote = err("csv_open", {{"source", {{"kind", "url"}, {"url", "file:///etc/passwd"}}}});
  EXPECT_EQ(remote, "Only http:// and https:// addresses can be opened.");
  EXPECT_TRUE(fw::test::headless_app().state().get<CsvFiles>().find("x") == nullptr);
}

TEST(CsvViewer, FileInfoDetails) {
  const fs::path dir = fw::test::fresh_dir("info");
  // With no records there is nothing to divide by: the average is 0, and the suggested page size
  // is still a usable 512 rather than zero.
  write_file(dir / "empty.csv", "");
  Json info = open_local(dir / "empty.csv");
  EXPECT_EQ(info["numRecords"], 0);
  EXPECT_EQ(info["numRows"], 0);
  EXPECT_EQ(info["numBlocks"], 0);
  EXPECT_EQ(info["avgRecordBytes"], 0);
  EXPECT_EQ(info["suggestedPageRows"], 512);
  EXPECT_EQ(info["columns"], Json::array());

  // One record of 12 characters and a line feed makes 13 bytes, and the average equals the file
  // size, so the average counts the line end.
  write_file(dir / "header.csv", "id,name,when\n");
  info = open_local(dir / "header.csv");
  EXPECT_EQ(info["numRecords"], 1);
  EXPECT_EQ(info["numRows"], 0);
  EXPECT_EQ(info["avgRecordBytes"], info["fileSize"]);
  ASSERT_EQ(info["columns"].size(), 3u);
  // No data row means no samples: a column then has no observed types and shows string as its type
  // but null as its family.
  for (const auto& c : info["columns"]) {
    EXPECT_EQ(c["sampled"], 0);
    EXPECT_EQ(c["dataType"], "string");
    EXPECT_EQ(c["family"], "null");
    EXPECT_EQ(c["observedTypes"], Json::array());
  }
  Json page = ok("csv_read_window", {{"id", info["id"]}, {"start", 0}, {"limit", 50}, {"columns", {0}}});
  EXPECT_EQ(page["len"], 0);

  write_file(dir / "semi.csv", "1;2.5;x;\n3;4;y;2024-01-01\n");
  // Only the first character of the delimiter text counts, so ";x" means a semicolon and the x in
  // the data stays an ordinary value. The first record ends in a delimiter, which gives it a
  // fourth, empty field and the file four columns.
  info = open_local(dir / "semi.csv", {{"delimiter", ";x"}});
  EXPECT_EQ(info["delimiter"], ";");
  EXPECT_EQ(info["hasHeader"], false);  // the first record holds numbers
  ASSERT_EQ(info["columns"].size(), 4u);
  // Without a header, columns are named by their position counted from 1, so index 3 becomes
  // column_4.
  EXPECT_EQ(info["columns"][3]["name"], "column_4");
  EXPECT_EQ(info["columns"][0]["family"], "integer");
  // The values 2.5 and 4 are of two types, so the family is mixed. The last column has an empty
  // text and a date: there null sits beside one real type, and the counts are one present and one
  // empty.
  EXPECT_EQ(info["columns"][1]["dataType"], "float | integer");
  EXPECT_EQ(info["columns"][1]["family"], "mixed");
  EXPECT_EQ(info["columns"][3]["dataType"], "null | temporal");
  EXPECT_EQ(info["columns"][3]["present"], 1);
  EXPECT_EQ(info["columns"][3]["empty"], 1);

  // The caller's hasHeader wins over the guess; an empty delimiter text is a guess.
  info = open_local(dir / "semi.csv", {{"hasHeader", true}, {"delimiter", ""}, {"quote", nullptr}});
  // The forced header takes the first record out of the data: two records leave one row, and the
  // first column is named by the text "1". A null quote is accepted as if it were not given.
  EXPECT_EQ(info["hasHeader"], true);
  EXPECT_EQ(info["numRows"], 1);
  EXPECT_EQ(info["columns"][0]["name"], "1");
}

TEST(CsvViewer, PagesCutLongValuesAndFollowTheFilterResult) {
  const fs::path p = fw::test::fresh_dir("page") / "long.csv";
  std::string body = "a,b\n";
  // The page limit is 200 characters, not bytes. This text sits exactly on it and is shown whole;
  // the next has 201 two-byte characters, 402 bytes, and is cut to 200 characters, 400 bytes.
  const std::string exact(200, 'x');
  std::string multi;
  for (int i = 0; i < 201; ++i) multi += "é";
  body += exact + ",1\n" + multi + ",2\n";
  // After the 5000 letters come three quotes: the first two are one doubled quote and the third
  // closes the field. The full value is thus 5000 letters and one quote, which csv_get_cell has to
  // return below.
  body += "\"" + std::string(5000, 'q') + "\"\"\",3\n";  // longer than what a page decodes
  // Counting starts at 3 because the three long records take rows 0 to 2. From here on the number
  // in column b equals the row number, which lets the filter checks below tell rows apart.
  for (int r = 3; r < 100; ++r) body += "r" + std::to_string(r) + "," + std::to_string(r) + "\n";
  write_file(p, body);
  const Json info = open_local(p);
  const Json id = info["id"];
  Json page = ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 3}, {"columns", {0, 0}}});
  const auto& values = page["columns"][0]["values"];
  EXPECT_EQ(values[0], exact);
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "é";
  EXPECT_EQ(values[1], cut);
  EXPECT_EQ(values[2], std::string(200, 'q'));
  // Positions in the page, not in the file: the 200-character value at 0 is whole, those at 1 and
  // 2 were cut.
  EXPECT_EQ(page["columns"][0]["truncated"], Json({1, 2}));
  EXPECT_EQ(page["columns"][1], page["columns"][0]);  // the same index twice
  // The full value is there on demand.
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 2}, {"column", 0}}), std::string(5000, 'q') + "\"");

  {
    // The filter result is set by hand, so this test depends on no filter command. The store's
    // mutex is held while the entry is looked up and changed, and let go before the next command,
    // which may need it.
    auto& files = fw::test::headless_app().state().get<CsvFiles>();
    std::lock_guard lock(files.mutex);
    Roaring64Map set;
    for (uint64_t r : {3, 17, 90}) set.add(r);
    files.items.at(id.get<std::string>())->filter_result = set;
  }
  // Under a filter, start counts within the matching rows: start 1 skips row 3 and leaves 17 and
  // 90. rowIndices gives their numbers in the file.
  page = ok("csv_read_window", {{"id", id}, {"start", 1}, {"limit", 5}, {"columns", {0, 1}}});
  EXPECT_EQ(page["len"], 2);
  EXPECT_EQ(page["rowIndices"], Json({17, 90}));
  EXPECT_EQ(page["columns"][1]["values"], Json({"17", "90"}));
  // Three rows match, so start 3 is past the end. rowIndices is then an empty array, not the null
  // that an unfiltered page has.
  page = ok("csv_read_window", {{"id", id}, {"start", 3}, {"limit", 5}, {"columns", {0}}});
  EXPECT_EQ(page["len"], 0);
  EXPECT_EQ(page["rowIndices"], Json::array());
  ok("csv_close", {{"id", id}});
}

TEST(CsvViewer, ColumnNamesAreCutAsValuesAre) {
  const fs::path dir = fw::test::fresh_dir("long-names");
  // The name is 3 MB long, so a file info that carried it whole would fail the size check in the
  // loop below.
  const std::string long_name(3'000'000, 'n');  // a header line with no line break
  std::string multi;
  for (int i = 0; i < 300; ++i) multi += "é";
  struct Case {
    const char* name;
    std::string body;
    Json names;
  };
  // The two names in the second case differ in their last letter alone and become equal once cut.
  // Names are therefore made unique after the cut, and the suffix comes on top of the 200
  // characters. In the third case 400 bytes are 200 two-byte characters.
  const Case cases[] = {
      {"one line, no line break", long_name, Json({std::string(200, 'n')})},
      {"two names alike in their first 200 characters", long_name + "," + long_name + "x\n1,2\n",
       Json({std::string(200, 'n'), std::string(200, 'n') + "_2"})},
      {"quoted multi-byte name", "\"" + multi + "\",b\n1,2\n", Json({multi.substr(0, 400), "b"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "wide.csv";
    write_file(p, c.body);
    const Json info = open_local(p, {{"hasHeader", true}});
    Json names = Json::array();
    for (const auto& column : info["columns"]) names.push_back(column["name"]);
    EXPECT_EQ(names, c.names);
    EXPECT_LT(info.dump().size(), 100'000u);
    ok("csv_close", {{"id", info["id"]}});
  }
}

TEST(CsvViewer, APageOfAWideFileCarriesBoundedCells) {
  const fs::path p = fw::test::fresh_dir("wide-page") / "wide.csv";
  const size_t columns = 100'000;
  // Each cell of row r holds the number r, so a single value is enough to tell which row a page
  // begins with.
  std::string body;
  for (int r = 0; r < 5; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      if (c) body += ',';
      body += std::to_string(r);
    }
    body += '\n';
  }
  write_file(p, body);
  const Json info = open_local(p, {{"hasHeader", false}});
  ASSERT_EQ(info["columns"].size(), columns);
  Json all = Json::array();
  for (size_t c = 0; c < columns; ++c) all.push_back(c);
  // A page is bounded by its number of cells, so the more columns are asked for, the fewer rows
  // fit. The division rounds down, and kPageCells must be at least 100,000 for one row of this
  // file to fit.
  const uint64_t rows_per_page = kPageCells / columns;
  // Every row is reached, page after page, each within the bound.
  uint64_t start = 0;
  while (start < 5) {
    Json page = ok("csv_read_window", {{"id", info["id"]}, {"start", start}, {"limit", 100}, {"columns", all}});
    // The next start comes from the length the page reports, not from the limit that was asked
    // for: a caller that added 100 would skip rows. The assertion that the length is above zero
    // also keeps this loop from running forever.
    const uint64_t len = page["len"].get<uint64_t>();
    EXPECT_EQ(len, std::min<uint64_t>(rows_per_page, 5 - start));
    ASSERT_GT(len, 0u);
    EXPECT_EQ(page["columns"][columns - 1]["values"][0], std::to_string(start));
    start += len;
  }
  // Few columns still get the whole asked page.
  Json narrow = ok("csv_read_window", {{"id", info["id"]}, {"start", 0}, {"limit", 100}, {"columns", {0, 1}}});
  // The bound goes by the columns asked for, not by those in the file: two columns are far below
  // it, so the whole file of five rows comes in one page.
  EXPECT_EQ(narrow["len"], 5);
  ok("csv_close", {{"id", info["id"]}});
}

// What opening the file answers in a child (its column count and sampled
// rows, or the sentence), with its cost there.
fw::test::ChildMeasure open_in_child(const fs::path& p) {
  // The child calls csv_open directly on a store of its own, with no dispatcher in between.
  // Success and failure are both turned into one text, so a test case can compare either with a
  // single expected answer.
  return fw::test::measure_hostile([&] {
    CsvFiles files;
    OpenArgs args;
    args.source.path = p.string();
    auto info = csv_open(files, args);
    if (!info) return info.message();
    return std::to_string((*info)["columns"].size()) + " columns, ragged " +
           std::to_string((*info)["raggedSampled"].get<uint64_t>());
  });
}

// The full size is reserved first, so texts of many megabytes are built without repeated copying
// as they grow. Zero times gives an empty text.
std::string repeated(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CsvViewer, RecordsTooWideToOpenAreRefusedInBoundedMemory) {
  const fs::path dir = fw::test::fresh_dir("too-wide");
  // The start that the refusals share; each case adds its own advice, which depends on whether the
  // line ends look like CR alone.
  const std::string limit =
      "This file has more than 100,000 columns in its first record; the viewer opens files of up to "
      "100,000.";
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  // A row of n delimiters has n + 1 fields: 99,999 repeats and a last "a" make exactly 100,000
  // columns, which open, and one more repeat makes 100,001, which are refused. The limit looks at
  // the first record only, so a wide row further down is merely counted as ragged.
  const std::vector<Case> cases = {
      // 8 MB of two-column lines that end in CR alone: one record of 4 M fields.
      {"cr-only.csv", repeated("ab,c\r", 1600000),
       limit + " Its lines seem to end in CR alone: save it with LF or CRLF line ends, then open it again."},
      // One line of 10 M columns.
      {"ten-million.csv", repeated("a,", 10000000) + "a\n",
       limit + " Check the delimiter, or split the file into narrower ones."},
      // As wide as it may be: it opens within the same bounds.
      {"at-the-limit.csv", repeated("a,", 99999) + "a\n" + repeated("1,", 99999) + "1\n", "100000 columns, ragged 0"},
      {"one-past.csv", repeated("a,", 100000) + "a\nb\n",
       limit + " Check the delimiter, or split the file into narrower ones."},
      // A narrow header over a row of 10 M fields opens; the row is ragged.
      {"wide-row.csv", "x,y\n1,2\n" + repeated("a,", 10000000) + "a\n3,4\n", "2 columns, ragged 1"},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, c.body);
    auto m = open_in_child(dir / c.name);
    EXPECT_EQ(m.answer, c.answer) << c.name;
  }
}

TEST(CsvViewer, Probe) {
  const fs::path dir = fw::test::fresh_dir("probe");
  // Probing a missing file is not an error: it answers exists false, with a comma and a header as
  // the defaults.
  Json probe = ok("csv_probe", {{"path", (dir / "missing.csv").string()}});
  EXPECT_EQ(probe, Json::parse(R"({"exists":false,"fileSize":0,"indexed":false,"large":false,"compressed":false,)"
                               R"("utf16":false,"invalidUtf8":false,"delimiter":",","hasHeader":true})"));

  struct Case {
    std::string name;
    std::string bytes;
    bool compressed, utf16, invalid;
    std::string delimiter;
    bool header;
  };
  // Bad bytes among the last four are not held against the file, since a character there may be
  // incomplete. That is why FF alone passes, FF ahead of four letters does not, and "abc" followed
  // by four FF bytes passes. The UTF-16 case also has a bad first byte of five, but it is reported
  // as UTF-16 and not as invalid too.
  const Case cases[] = {
      {"gzip", std::string("\x1F\x8B\x08\x00\x00", 5), true, false, false, ",", true},
      {"utf16", std::string("\xFE\xFF\x00\x61\x00", 5), false, true, false, ",", true},
      {"one byte", "\xFF", false, false, false, ",", true},
      {"five bytes, bad first",
       std::string("\xFF"
                   "abcd",
                   5),
       false, false, true, ",", true},
      {"bad byte only in the last four", std::string("abc\xFF\xFF\xFF\xFF", 7), false, false, false, ",", true},
      {"bom then tabs",
       "\xEF\xBB\xBF"
       "a\tb\n1\t2\n",
       false, false, false, "\t", true},
      {"numbers", "1|2|3\n4|5|6\n", false, false, false, "|", false},
  };
  for (const auto& c : cases) {
    write_file(dir / "f.csv", c.bytes);
    probe = ok("csv_probe", {{"path", (dir / "f.csv").string()}});
    EXPECT_EQ(probe["exists"], true) << c.name;
    EXPECT_EQ(probe["fileSize"], c.bytes.size()) << c.name;
    EXPECT_EQ(probe["compressed"], c.compressed) << c.name;
    EXPECT_EQ(probe["utf16"], c.utf16) << c.name;
    EXPECT_EQ(probe["invalidUtf8"], c.invalid) << c.name;
    EXPECT_EQ(probe["delimiter"], c.delimiter) << c.name;
    EXPECT_EQ(probe["hasHeader"], c.header) << c.name;
    EXPECT_EQ(probe["indexed"], false) << c.name;
  }

  write_file(dir / "i.csv", "a;b\n1;2\n");
  EXPECT_EQ(ok("csv_probe", {{"path", (dir / "i.csv").string()}})["indexed"], false);
  // Opening a file leaves an index behind that outlives the close; probing alone does not, as the
  // check before this shows.
  ok("csv_close", {{"id", open_local(dir / "i.csv")["id"]}});
  EXPECT_EQ(ok("csv_probe", {{"path", (dir / "i.csv").string()}})["indexed"], true);

  // Sparse files: only the size matters for `large`.
  for (auto [size, large] : {std::pair<uint64_t, bool>{5368709120ull, false}, {5368709121ull, true}}) {
    write_file(dir / "big.csv", "");
    // The size is 5 × 2^30 bytes in the first round and one byte more in the second, so a file of
    // exactly 5 GiB is not yet large.
    fs::resize_file(dir / "big.csv", size);
    probe = ok("csv_probe", {{"path", (dir / "big.csv").string()}});
    EXPECT_EQ(probe["large"], large) << size;
  }
  fs::remove(dir / "big.csv");
}

TEST(CsvViewer, RecordsLoseOnlyTheirLineEnd) {
  const fs::path p = fw::test::fresh_dir("cr") / "cr.csv";
  // Row 0 ends in CR CR LF and loses the LF and one CR. Row 1 has a CR LF inside quotes, which is
  // data and stays. The last record has no LF at all, yet its final CR is still taken as a line
  // end.
  write_file(p, "a,b\nx\r\r\n\"q\r\n\",y\r\nlast\r");
  const Json id = open_local(p, {{"hasHeader", true}})["id"];
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 0}}), "x\r");  // one CR goes with the line end
  EXPECT_EQ(ok("csv_get_row", {{"id", id}, {"row", 1}}), Json({"q\r\n", "y"}));
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 2}}), "last");  // the trailing record, unterminated
  Json page = ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 3}, {"columns", {0}}});
  EXPECT_EQ(page["columns"][0]["values"], Json({"x\r", "q\r\n", "last"}));
  ok("csv_close", {{"id", id}});
}

// csv_get_cell answers what decoding the record's field in memory gives, for
// every cell of generated files (quoted line feeds, doubled and stray
// quotes, CRLF, empty lines, a byte-order mark, no final line end) and for a
// field longer than the reader's pieces, with characters of every width and
// doubled quotes across the piece boundaries.
TEST(CsvViewer, WholeCellsEqualTheFieldsDecodedInMemory) {
  const fs::path dir = fw::test::fresh_dir("cells");
  std::vector<std::string> files;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) files.push_back(testing::generate_csv(seed, 20000));
  {
    // One quoted field of more than 9 MiB that mixes characters of one to four bytes, doubled
    // quotes, line ends, delimiters and a byte that is not UTF-8. The record after it never closes
    // its quote and stops in the middle of a character.
    std::string big = "k,\"";
    while (big.size() < (9u << 20)) big += "x\"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n,\xFF";
    big += "\"\r\nlast,\"unclosed \xE2\x82";
    files.push_back(big);
  }
  // The quote stands between C3 and A9, the two bytes of é. Removing it must not join them into a
  // character: each has to be treated as a broken byte of its own.
  files.push_back("a,\"b\xC3\"\xA9,c\n\"\",\"\"\"\",\n,,\n");
  for (size_t f = 0; f < files.size(); ++f) {
    const fs::path p = dir / ("f" + std::to_string(f) + ".csv");
    write_file(p, files[f]);
    // With no header, row r is record r. Delimiter and quote are given so that a guess cannot
    // differ from the ones the expected values are decoded with.
    const Json id = open_local(p, {{"hasHeader", false}, {"delimiter", ","}, {"quote", "\""}})["id"];
    // Broken bytes are replaced before the quotes are taken out. The other order would let two
    // halves on either side of a quote meet and form a valid character.
    const std::string text = viewer::utf8_lossy(files[f]);
    const auto records = csv_text_records(text, ',', '"');
    for (size_t r = 0; r < records.size(); ++r) {
      const auto fields = csv_decode_record(records[r], ',', '"');
      // Runs one column past the last field, where the answer has to be null.
      for (size_t c = 0; c <= fields.size(); ++c) {
        const Json got = ok("csv_get_cell", {{"id", id}, {"row", r}, {"column", c}});
        if (c == fields.size())
          EXPECT_EQ(got, nullptr) << f << " " << r;
        else
          EXPECT_TRUE(got == fields[c]) << "file " << f << " row " << r << " column " << c;
      }
    }
    EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", records.size()}, {"column", 0}}), nullptr);
    ok("csv_close", {{"id", id}});
  }
}

// A cell whose text would be larger than the window is given is refused with
// a sentence that offers the export, before its text is built: 48 MiB of NUL
// bytes (a hole of a sparse file) are 288 MiB as JSON text.
TEST(CsvViewer, ACellTooLargeForTheWindowIsRefusedWithASentence) {
  const fs::path p = fw::test::fresh_dir("huge-cell") / "huge.csv";
  write_file(p, "a,b\nx,\"");
  fs::resize_file(p, (48u << 20) + 7);
  const Json id = open_local(p, {{"hasHeader", true}, {"delimiter", ","}, {"quote", "\""}})["id"];
  EXPECT_EQ(err("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 1}}),
            "This cell is too large to show here (289 MiB as text, more than 256 MiB): export its row to a file to "
            "read it whole.");
  // Only the large cell is refused; its neighbour in the same record can still be read.
  EXPECT_EQ(ok("csv_get_cell", {{"id", id}, {"row", 0}, {"column", 0}}), "x");
  ok("csv_close", {{"id", id}});
}

// A record's text and a row's fields are written straight from the file, and
// answer the very bytes the answer through a Json document of the record's
// text (read whole) had: quotes, doubled quotes and stray ones, CR and LF in
// and around fields, byte-order marks, bytes that are not UTF-8 (one cut by
// a quote), control characters and NUL, empty and unterminated records,
// another delimiter, a header, records longer than the reader's pieces, and
// unsaved edits.
TEST(CsvViewer, WholeRecordsAndRowsAnswerTheTextOfTheirDocuments) {
  const fs::path dir = fw::test::fresh_dir("records");
  struct Case {
    std::string bytes;
    std::string delimiter = ",";
    bool header = false;
  };
  // Most cases keep the defaults, a comma and no header, so row 0 is the first record. NUL bytes
  // are appended as characters, because a literal would end at the first one. The case with FF
  // also holds C0 AF and ED A0 80, sequences that UTF-8 forbids, and a four-byte character split
  // by a doubled quote.
  std::vector<Case> cases = {
      {"\xEF\xBB\xBF\"q\",b\r\nx,\"y\"\"z\"\r\n\xEF\xBB\xBF\"r\"\"s\"\n"},
      {"\xEF\xBB\xBF"
       "a,\"b\"\n\xEF\xBB\xBF\n\xEF\xBB\xBF\"\n"},
      {"a,\"line1\nline2\",c\n\"x\r\ny\",\"\"\n\"\",\"\"\"\",\n"},
      {"a\"b,\"\"\"\",\"\"c\"d,e\"\"f\nq\"\"x,y\"\n\"a\"b\"c\",\"\"\"\"\"\n"},
      {"\xFF,\"b\xC3\"\xA9,\xE2\x82\n\xC0\xAF,\xED\xA0\x80,\"\xF0\x9F\"\"\x98\x80\"\n"},
      {std::string("\x01\x02,\x1f\t\b\f\x7f,\"\\ and /\",") + '\0' + "x\n\"" + '\0' + "\"\n"},
      {"\n\n,\n,,\nlast"},
      {"a\rb,c\r\n\r\n\"\r\"\r\n\r\n\rx\r"},
      {"a,\"unclosed \xE2\x82"},
      {"h;\"a,b\";c\nx,y;\"p;q\"\n", ";"},
      {"name,note\r\n\"ann\",\"say \"\"hi\"\"\"\r\nbob,\r\n", ",", true},
  };
  for (uint32_t seed : {11u, 12u, 13u}) cases.push_back({testing::generate_csv(seed, 20000)});
  {
    // Records longer than a read's piece, with characters of every width,
    // doubled quotes and delimiters across the piece boundaries.
    std::string big = "k,\"";
    while (big.size() < (9u << 20)) big += "x\"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n,\xFF";
    // Closes the first long record, which is one huge field. The next one is its opposite: a
    // nine-byte piece with two delimiters, repeated about 700,000 times up to 15 MiB, so one
    // record has over a million short fields.
    big += "\"\r\n";
    while (big.size() < (15u << 20)) big += "\xE2\x82\xAC,a\"b,\xC3";
    big += "\nlast,\"unclosed \xE2\x82";
    cases.push_back({big});
  }
  auto& files = fw::test::headless_app().state().get<CsvFiles>();
  for (size_t f = 0; f < cases.size(); ++f) {
    const Case& c = cases[f];
    const fs::path p = dir / ("f" + std::to_string(f) + ".csv");
    write_file(p, c.bytes);
    const Json id = open_local(p, {{"hasHeader", c.header}, {"delimiter", c.delimiter}, {"quote", "\""}})["id"];
    std::shared_ptr<OpenFile> file;
    {
      // The lock covers the lookup only. The shared pointer keeps the file alive after that, so
      // the reads below need no lock and cannot block the commands they are compared with.
      std::lock_guard lock(files.mutex);
      file = files.items.at(id.get<std::string>());
    }
    const char d = c.delimiter[0];
    const uint64_t rows = file->rows_total();
    ASSERT_GT(rows, 0u) << f;
    // Builds the expected answer the long way, by reading the row's text, making a Json value and
    // dumping it, then compares bytes with the raw answer. It captures file by reference, so it
    // follows the pointer when that is replaced after an edit. The loop goes one row past the end,
    // where both commands have to answer null.
    auto expect_rows = [&](const std::string& what) {
      for (uint64_t row = 0; row <= rows; ++row) {
        // Two layers: the outer result tells whether the read failed, the inner one whether the
        // row exists.
        auto text = csv_read_row_text(*file, row);
        ASSERT_TRUE(text) << text.message();
        const Json record = *text ? Json(**text) : Json(nullptr);
        const Json fields = *text ? Json(csv_decode_record(**text, d, '"')) : Json(nullptr);
        const Json args = {{"id", id}, {"row", row}};
        EXPECT_EQ(raw_answer("csv_get_record", args), json::safe_dump(record))
            << what << " file " << f << " row " << row;
        EXPECT_EQ(raw_answer("csv_get_row", args), json::safe_dump(fields)) << what << " file " << f << " row " << row;
      }
    };
    expect_rows("read");
    // Unsaved edits are answered from their text, by the same writer.
    const std::string edits[] = {"\"e\"\"1\"" + c.delimiter + "\t\x01" + c.delimiter + "\"a\r\nb\"",
                                 "\xEF\xBB\xBF\"m\"" + c.delimiter};
    for (const std::string& edit : edits) {
      // Replaces row 0 without adding or removing rows, so the row count taken before the edits
      // still holds.
      ok("csv_set_record", {{"id", id}, {"row", 0}, {"text", edit}});
      {
        // The entry is looked up again so that the expected text is read from what the store holds
        // after the edit, not from a pointer taken before it.
        std::lock_guard lock(files.mutex);
        file = files.items.at(id.get<std::string>());
      }
      expect_rows("edited");
    }
    ok("csv_close", {{"id", id}});
  }
}

// A record or row whose text would be larger than the window is given is
// refused with the sentence a cell's has, before its text is built: 48 MiB
// of NUL bytes (a hole of a sparse file) are 288 MiB as JSON text.
TEST(CsvViewer, ARecordTooLargeForTheWindowIsRefusedWithASentence) {
  const fs::path p = fw::test::fresh_dir("huge-record") / "huge.csv";
  write_file(p, "a,b\nx,\"");
  fs::resize_file(p, (48u << 20) + 7);
  const Json id = open_local(p, {{"hasHeader", true}, {"delimiter", ","}, {"quote", "\""}})["id"];
  // A failure names the answer's size, not its 288 MiB.
  const auto refusal = [&](const std::string& name) {
    const auto out = fw::test::call(name, {{"id", id}, {"row", 0}});
    if (out.ok) return "answered " + std::to_string(json::safe_dump(out.value).size()) + " bytes";
    return out.value.get<std::string>();
  };
  EXPECT_EQ(refusal("csv_get_record"),
            "This record is too large to show here (289 MiB as text, more than 256 MiB): export its row to a file "
            "to read it whole.");
  // The row's sentence says to export "it", while those for a record and a cell say "its row", so
  // the three cannot share one fixed text.
  EXPECT_EQ(refusal("csv_get_row"),
            "This row is too large to show here (289 MiB as text, more than 256 MiB): export it to a file to read it "
            "whole.");
  EXPECT_EQ(ok("csv_get_record", {{"id", id}, {"row", 1}}), nullptr);
  // Once row 0 has a short unsaved text, the answer comes from that text and the size of the
  // record in the file no longer matters.
  ok("csv_set_record", {{"id", id}, {"row", 0}, {"text", "x,y"}});
  EXPECT_EQ(ok("csv_get_row", {{"id", id}, {"row", 0}}), Json({"x", "y"}));
  ok("csv_close", {{"id", id}});
}

// The cut reader of long records gives each field's first bytes and its
// count as splitting the whole record does, and a page of a record longer
// than a whole read takes (an unclosed quote over a 70 MiB hole) shows its
// cells cut as any page does.
TEST(CsvViewer, CutRecordsHoldEachFieldsFirstBytes) {
  const fs::path dir = fw::test::fresh_dir("cut");
  auto& files = fw::test::headless_app().state().get<CsvFiles>();
  for (uint32_t seed : {5u, 6u, 7u}) {
    const fs::path p = dir / ("g" + std::to_string(seed) + ".csv");
    write_file(p, testing::generate_csv(seed, 30000));
    const Json id = open_local(p, {{"hasHeader", false}, {"delimiter", ","}, {"quote", "\""}})["id"];
    std::shared_ptr<OpenFile> file;
    {
      std::lock_guard lock(files.mutex);
      file = files.items.at(id.get<std::string>());
    }
    std::vector<uint64_t> numbers;
    // Includes the number just past the last record, for which both readers have to give no value
    // rather than an error.
    for (uint64_t r = 0; r <= file->index.num_records; ++r) numbers.push_back(r);
    RecordViews views;
    ASSERT_TRUE(read_record_views(*file, numbers, views));
    // The pairs are a limit in bytes and a limit on fields. Five bytes cut many fields; 1 MiB is
    // longer than these files of about 30,000 bytes, so nothing is cut; and with one field kept,
    // field_count must still count the whole record.
    for (const auto& [cap, max_fields] : {std::pair<size_t, size_t>{5, SIZE_MAX}, {1u << 20, SIZE_MAX}, {3, 1}}) {
      std::vector<std::optional<CutRecord>> cut;
      ASSERT_TRUE(read_cut_records(record_source(*file, numbers), numbers, cap, max_fields, cut));
      for (size_t k = 0; k < numbers.size(); ++k) {
        ASSERT_EQ(cut[k].has_value(), views.records[k].has_value()) << k;
        if (!views.records[k]) continue;
        const std::string_view record = *views.records[k];
        const auto spans = csv_split_record(record, ',', '"');
        EXPECT_EQ(cut[k]->field_count, spans.size()) << k;
        ASSERT_EQ(cut[k]->fields.size(), std::min(spans.size(), max_fields)) << k;
        for (size_t c = 0; c < cut[k]->fields.size(); ++c) {
          const std::string_view span = record.substr(spans[c].start, spans[c].end - spans[c].start);
          // A cut through a character (a mark inside a field, say) is held
          // as valid text, as every cell is.
          EXPECT_EQ(cut[k]->fields[c], viewer::utf8_lossy(span.substr(0, cap))) << seed << " " << k << " " << c;
          // Exactly cap bytes is not longer: with a cap of 5, a five-byte field is complete and a
          // six-byte one is marked. Lengths are those of the raw field, before its text is made
          // valid.
          EXPECT_EQ(cut[k]->longer[c], span.size() > cap);
        }
      }
    }
    ok("csv_close", {{"id", id}});
  }

  const fs::path p = dir / "long.csv";
  // Eight bytes that end in an open quote; the resize then adds 70 MiB of NUL to row 0's second
  // field.
  write_file(p, "a,b\r\nx,\"");
  fs::resize_file(p, (70u << 20) + 8);
  const Json info = open_local(p, {{"hasHeader", true}, {"delimiter", ","}, {"quote", "\""}});
  EXPECT_EQ(info["sampledRows"], 1);
  EXPECT_EQ(info["columns"][0]["family"], "string");
  EXPECT_EQ(info["columns"][1]["family"], "string");  // longer than a sampled field is kept
  // However long it is, the record has its two fields and so is not ragged.
  EXPECT_EQ(info["raggedSampled"], 0);
  const Json id = info["id"];
  // Columns come back in the order asked for. Column 5 does not exist and gives null, but asking
  // for it does not make the row a bad one.
  const Json page = ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {1, 0, 5}}});
  EXPECT_EQ(page["len"], 1);
  EXPECT_EQ(page["columns"][0]["values"], Json({std::string(200, '\0')}));
  EXPECT_EQ(page["columns"][0]["truncated"], Json::array({0}));
  EXPECT_EQ(page["columns"][1]["values"], Json({"x"}));
  EXPECT_EQ(page["columns"][2]["values"], Json::array({nullptr}));
  EXPECT_EQ(page["badRows"], Json::array());
  ok("csv_close", {{"id", id}});
}

TEST(CsvViewer, SharedHelpers) {
  // The name is what follows the last slash or backslash, without the query of a web address. A
  // label that ends in a slash has no name and gives an empty text.
  const std::pair<std::string, std::string> names[] = {
      {"https://h.example/data/sales.csv?token=1", "sales.csv"},
      {"C:\\Users\\me\\a.tsv", "a.tsv"},
      {"/data/", ""},
      {"plain.csv", "plain.csv"},
  };
  for (const auto& [label, name] : names) EXPECT_EQ(viewer::source_file_name(label), name) << label;
  // Each "null" is dropped, wherever it stands, and the other names keep their order.
  EXPECT_EQ(viewer::skip_null_values({"null", "integer", "null", "string"}),
            (std::vector<std::string>{"integer", "string"}));
}

}  // namespace
}  // namespace fw::csv
