// Export: the direct copy, line-by-line output with edits, the choice of
// lines (ranges, filter matches, lists, deletions), CSV quoting and headers,
// JSON Lines with chosen columns, progress and cancel, the refusal to write
// over the file being read, and suggested names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_export.hpp"
#include "jsonl_edit_util.hpp"
#include "jsonl_test_util.hpp"
#include "support/export_test_util.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"
#include "viewer/export_ranges.hpp"

namespace fw::jsonl {
namespace {

namespace fs = std::filesystem;
using test::entry;
using test::Events;
using test::open_in;
using test::read_all;
using test::write_file;
using viewer::ExportFormat;
using viewer::ExportOptions;

Roaring64Map set_of(std::initializer_list<uint64_t> lines) {
  Roaring64Map m;
  for (uint64_t l : lines) m.add(l);
  return m;
}

// Leaves the remaining options at their defaults, so a test sets only the ones it is about.
ExportOptions jsonl_to(const fs::path& p) {
  ExportOptions o;
  o.format = ExportFormat::Jsonl;
  o.path = p.string();
  return o;
}

// Calls the writer directly with a flag that stays false, so the export runs to its end or fails;
// the tests of cancelling pass a flag of their own or go through jsonl_export.
Result<ExportOutcome> run_export(JsonlFiles& files, const std::string& id, const ExportOptions& o, Events& events) {
  std::atomic<bool> cancel{false};
  auto file = entry(files, id);
  return jsonl_export_write(*file, o, cancel, events.sink());
}

TEST(JsonlExport, WholeFileIsCopiedUntilSomethingChanges) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-copy");
  // Five lines, each with something a line-by-line export would alter: a CR LF end, a blank line,
  // an array, a padded object, and a last line without a line feed.
  const std::string bytes = "{\"a\":1}\r\n\n[1]\n  {\"a\":2}  \n{\"a\":3}";
  write_file(dir / "s.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "s.jsonl");
  Events events;
  auto copied = run_export(files, id, jsonl_to(dir / "copy.jsonl"), events);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_TRUE(copied->fast_path);
  // The direct copy counts the lines of the file, including the blank one and the array.
  EXPECT_EQ(copied->rows_written, 5u);
  EXPECT_EQ(copied->bytes, bytes.size());
  EXPECT_EQ(read_all(dir / "copy.jsonl"), bytes);

  // A single edit rules out the direct copy. From here on the lines are written one by one, which
  // changes far more of the output than the edited line.
  ASSERT_TRUE(jsonl_set_line(files, id, 4, "{\"a\":30}").ok());
  auto lined = run_export(files, id, jsonl_to(dir / "lines.jsonl"), events);
  ASSERT_TRUE(lined.ok()) << lined.message();
  EXPECT_FALSE(lined->fast_path);
  // The blank line and the array are left out, which leaves three objects.
  EXPECT_EQ(lined->rows_written, 3u);
  EXPECT_EQ(read_all(dir / "lines.jsonl"), "{\"a\":1}\n{\"a\":2}\n{\"a\":30}\n");
  // The padding and the carriage return are gone and the last line gains a line feed: 8 + 8 + 9 =
  // 25 bytes.
  EXPECT_EQ(lined->bytes, 25u);
}

TEST(JsonlExport, ChoosesLines) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-lines");
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += "{\"i\":" + std::to_string(i) + "}\n";
  write_file(dir / "s.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "s.jsonl");
  ASSERT_TRUE(jsonl_toggle_delete_line(files, id, 12).ok());
  using Rows = std::vector<uint64_t>;
  struct Case {
    const char* what;
    // Both ends are optional and inclusive; an end past the last line is cut, and a start past it
    // gives an empty list.
    std::optional<uint64_t> start, end;
    bool matches_only;
    std::optional<Roaring64Map> filter;
    // An explicit list takes precedence over the range and the filter, and it is the one choice
    // that keeps a deleted line.
    std::optional<Rows> rows;
    Rows want;
  };
  const Case cases[] = {
      {"a range", 10, 19, false, std::nullopt, std::nullopt, {10, 11, 13, 14, 15, 16, 17, 18, 19}},
      {"end cut to the view", 27, 500, false, std::nullopt, std::nullopt, {27, 28, 29}},
      {"start beyond the view", 40, std::nullopt, false, std::nullopt, std::nullopt, {}},
      {"matches from the second", 1, std::nullopt, true, set_of({4, 9, 15}), std::nullopt, {9, 15}},
      {"matches leave out deleted lines", std::nullopt, std::nullopt, true, set_of({4, 12}), std::nullopt, {4}},
      {"the filter is ignored without matchesOnly", 28, std::nullopt, false, set_of({4}), std::nullopt, {28, 29}},
      {"a list is sorted, cut and deduplicated; deleted lines stay",
       std::nullopt,
       std::nullopt,
       false,
       std::nullopt,
       Rows{7, 3, 3, 999999, 12},
       {3, 7, 12}},
      {"a list wins over a range", 0, 0, true, set_of({1}), Rows{5}, {5}},
  };
  for (const auto& c : cases) {
    // Assigned in each round, including the empty value, so no case inherits the filter of the one
    // before.
    entry(files, id)->filter_result = c.filter;
    ExportOptions o = jsonl_to(dir / "x.jsonl");
    o.row_start = c.start;
    o.row_end = c.end;
    o.matches_only = c.matches_only;
    o.rows = c.rows;
    EXPECT_EQ(jsonl_export_lines(*entry(files, id), o), c.want) << c.what;
  }
  // matchesOnly without a filter result: every line, written line by line.
  entry(files, id)->filter_result.reset();
  ASSERT_TRUE(jsonl_toggle_delete_line(files, id, 12).ok());
  ExportOptions o = jsonl_to(dir / "all.jsonl");
  o.matches_only = true;
  Events events;
  auto all = run_export(files, id, o, events);
  ASSERT_TRUE(all.ok());
  // Asking for matches is enough to rule out the direct copy, even though nothing is edited and no
  // filter result exists.
  EXPECT_FALSE(all->fast_path);
  EXPECT_EQ(all->rows_written, 30u);
  // The lines have no padding and end in plain line feeds, so writing them one by one gives the
  // same bytes as the source.
  EXPECT_EQ(read_all(dir / "all.jsonl"), bytes);
}

TEST(JsonlExport, CsvAndChosenColumns) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-csv");
  // The name in the first line contains a comma, quotes and an escaped line feed, which becomes a
  // real line break in the CSV. The third line is not JSON and gets no row in any case below.
  write_file(dir / "s.jsonl",
             "{\"id\":1,\"user\":{\"id\":7,\"name\":\"a, \\\"b\\\"\\nc\"},\"tags\":[1, \"x\"],\"n\":null}\n"
             "{\"id\":2,\"tags\":[{\"k\":1}]}\n"
             "not json\n"
             "{\"id\":3,\"user\":{\"name\":\"plain\"},\"tags\":[],\"n\":2.50}\n");
  JsonlFiles files;
  const std::string id = open_in(files, dir / "s.jsonl");
  // Columns: id, user.id, user.name, tags, n.
  ASSERT_EQ(entry(files, id)->columns.size(), 5u);
  struct Case {
    const char* what;
    ExportFormat format;
    // Column indexes in output order; an empty list stands for all columns.
    std::vector<uint64_t> columns;
    bool header;
    std::string want;
  };
  // CSV writes null and missing alike as an empty field, while JSON Lines keeps them apart: a null
  // is written and a missing member is left out, down to {} when nothing remains. Nested values
  // keep their source text, so [1, "x"] retains its space, and CSV quotes it for the comma and
  // doubles the inner quotes. The number 2.50 keeps its zero in both formats.
  const Case cases[] = {
      {"CSV, all columns, quoted fields, empty for null and missing",
       ExportFormat::Csv,
       {},
       true,
       "id,user.id,user.name,tags,n\n"
       "1,7,\"a, \"\"b\"\"\nc\",\"[1, \"\"x\"\"]\",\n"
       "2,,,\"[{\"\"k\"\":1}]\",\n"
       "3,,plain,[],2.50\n"},
      {"CSV, chosen order, a column twice, an unknown index skipped",
       ExportFormat::Csv,
       {4, 0, 99, 0},
       true,
       "n,id,id\n,1,1\n,2,2\n2.50,3,3\n"},
      {"CSV without header", ExportFormat::Csv, {0}, false, "1\n2\n3\n"},
      {"JSON Lines with a nested path: flat keys, empty objects",
       ExportFormat::Jsonl,
       {1},
       false,
       "{\"user.id\":7}\n{}\n{}\n"},
      {"JSON Lines keeps raw values and nulls",
       ExportFormat::Jsonl,
       {3, 4},
       false,
       "{\"tags\":[1, \"x\"],\"n\":null}\n{\"tags\":[{\"k\":1}]}\n{\"tags\":[],\"n\":2.50}\n"},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.format = c.format;
    // All cases write to the same path, so each export also has to replace the longer or shorter
    // output of the case before.
    o.path = (dir / "out").string();
    o.columns = c.columns;
    o.header = c.header;
    Events events;
    auto r = run_export(files, id, o, events);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.message();
    const std::string got = read_all(dir / "out");
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(r->bytes, got.size()) << c.what;
    // Three of the four lines, with the header not counted as a row.
    EXPECT_EQ(r->rows_written, 3u) << c.what;
  }
  // A start beyond the view still writes the header.
  ExportOptions o;
  o.format = ExportFormat::Csv;
  o.path = (dir / "empty.csv").string();
  o.columns = {0};
  o.header = true;
  // The file has only four lines, so the choice of lines is empty.
  o.row_start = 10;
  Events events;
  auto r = run_export(files, id, o, events);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->rows_written, 0u);
  EXPECT_EQ(read_all(dir / "empty.csv"), "id\n");
}

// Compares the export of scattered lines with what jsonl_read_line returns for the same numbers,
// in a file large enough to be indexed in several blocks.
TEST(JsonlExport, LinesOfALargeFileMatchTheLineReader) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-big");
  // A fixed seed gives the same file and the same picks in every run.
  std::mt19937 rng(3);
  std::string bytes;
  // Grows to at least 10 MiB. Lines carry between 0 and 2999 filler characters, and every fifth
  // one ends in CR LF, so line starts cannot be guessed from a fixed length.
  for (uint64_t i = 0; bytes.size() < (10u << 20); ++i)
    bytes +=
        "{\"i\":" + std::to_string(i) + ",\"p\":\"" + std::string(rng() % 3000, 'p') + "\"}" + (i % 5 ? "\n" : "\r\n");
  write_file(dir / "big.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "big.jsonl");
  auto file = entry(files, id);
  const uint64_t n = file->index.num_lines;
  // Makes sure the picks are spread over many blocks; with a single block the test would show
  // little.
  ASSERT_GT(file->index.blocks.size(), 8u);
  std::vector<uint64_t> rows;
  for (int k = 0; k < 400; ++k) rows.push_back(rng() % n);
  rows.push_back(0);
  rows.push_back(n - 1);
  ExportOptions o = jsonl_to(dir / "some.jsonl");
  // Handed over unsorted and possibly with repeats; sorting and removing them is left to the
  // export.
  o.rows = rows;
  Events events;
  auto r = run_export(files, id, o, events);
  ASSERT_TRUE(r.ok()) << r.message();
  // The copy used for the expected text gets the same treatment, because std::unique drops only
  // neighbouring repeats and so needs the sort first.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  auto want = jsonl_read_line(file->path, file->index, {}, rows);
  ASSERT_TRUE(want.ok());
  std::string expected;
  for (const auto& line : want->lines) expected += *line + "\n";
  test::expect_same_text(read_all(dir / "some.jsonl"), expected, "chosen lines");
  // Counts distinct lines, not the 402 entries that were asked for.
  EXPECT_EQ(r->rows_written, rows.size());
}

TEST(JsonlExport, ProgressCancelAndTheFileItReads) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-events");
  std::string bytes;
  // 12,000 rows pass the 5,000 step twice, which gives two progress events. The end is reported by
  // the `done` event alone, hence three events in all.
  for (int i = 0; i < 12000; ++i) bytes += "{\"i\":" + std::to_string(i) + "}\n";
  write_file(dir / "s.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "s.jsonl");
  ExportOptions o;
  o.format = ExportFormat::Csv;
  o.path = (dir / "out.csv").string();
  Events events;
  ASSERT_TRUE(jsonl_export(files, id, o, events.sink()).ok());
  auto all = events.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"type":"progress","rowsWritten":5000,"rowsTotal":12000})");
  EXPECT_EQ(all[1].dump(), R"({"type":"progress","rowsWritten":10000,"rowsTotal":12000})");
  EXPECT_EQ(all[2]["type"], "done");
  EXPECT_EQ(all[2]["rowsWritten"], 12000);
  EXPECT_EQ(all[2]["path"], o.path);
  // CSV has to be built from the parsed lines, so a direct copy is not possible even without
  // edits.
  EXPECT_EQ(all[2]["fastPath"], false);

  // A cancel during the export: the rows so far stay in the file.
  Events cancelled;
  // The cancel comes from inside the event handler, so it is raised while the writer is at row
  // 5,000 and takes effect before the next rows are written.
  cancelled.on_event = [&](const nlohmann::ordered_json& e) {
    if (e["type"] == "progress") {
      EXPECT_TRUE(jsonl_export_cancel(files, id).ok());
    }
  };
  // Being cancelled is not an error: the call succeeds and the last event tells the outcome.
  ASSERT_TRUE(jsonl_export(files, id, o, cancelled.sink()).ok());
  EXPECT_EQ(cancelled.all().back().dump(), R"({"type":"cancelled","rowsWritten":5000})");
  const std::string partial = read_all(dir / "out.csv");
  // One line feed per row and no header, so the count equals the rows that were reported.
  EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 5000);

  // Never over the file being read, under any of its names.
  ::link((dir / "s.jsonl").c_str(), (dir / "hard.jsonl").c_str());
  fs::create_symlink(dir / "s.jsonl", dir / "soft.jsonl");
  for (const char* name : {"s.jsonl", "hard.jsonl", "soft.jsonl"}) {
    ExportOptions over = jsonl_to(dir / name);
    over.columns = {0};
    Events refused;
    auto r = jsonl_export(files, id, over, refused.sink());
    EXPECT_EQ(r.message(), "The export cannot be written over the file it reads from. Choose another name or folder.")
        << name;
    // The refusal is both returned to the caller and sent once as an event.
    EXPECT_EQ(refused.of_type("failed").size(), 1u);
  }
  // None of the three attempts may have shortened or replaced the source.
  EXPECT_EQ(read_all(dir / "s.jsonl"), bytes);

  EXPECT_EQ(jsonl_export(files, "gone", o, events.sink()).message(), "That file is no longer open");
  EXPECT_EQ(jsonl_export_cancel(files, "gone").message(), "That file is no longer open");
  o.path = (dir / "no-such-folder" / "x.csv").string();
  // Only the start is checked; the reason that follows it is left open.
  EXPECT_TRUE(jsonl_export(files, id, o, events.sink()).message().starts_with("Could not write the export: "));
}

// Exports one awkward file in several ways with many threads, checks the ids against a list built
// on the side, then tries growth of the file, a cancel and failing writes. The parts share `file`,
// `o`, `cancel` and `expected`, so their order matters.
TEST(JsonlExport, ManyRangesOnEveryCoreKeepTheLineOrder) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-threads");
  // Objects numbered by `id`, between blank lines, lines that are not JSON,
  // CR LF line ends, padded lines and bytes that are not UTF-8; no line feed
  // after the last line.
  constexpr int kLines = 120000;
  std::string bytes;
  // Holds -1 for a line without an object, which keeps the position in the list equal to the line
  // number.
  std::vector<int> ids;  // the id of each object line, in line order
  for (int i = 0; i < kLines; ++i) {
    if (i % 13 == 0) {
      // Even multiples of 13 give spaces before a CR LF and odd ones a bare line feed; both count
      // as blank lines in the index.
      bytes += i % 2 ? "\n" : "   \r\n";
      ids.push_back(-1);
      continue;
    }
    if (i % 17 == 0) {
      bytes += "not json " + std::to_string(i) + "\n";
      ids.push_back(-1);
      continue;
    }
    // Line lengths vary with i, every 23rd text ends in a byte that is not valid UTF-8, and `w`
    // holds a comma and quotes, which forces quoting in the CSV.
    std::string line = "{\"id\":" + std::to_string(i) + ",\"s\":\"" + (i % 23 ? std::string(i % 31, 's') : "bad\xFF") +
                       "\",\"u\":{\"v\":" + std::to_string(i * 2) + ",\"w\":\"a,\\\"b\\\"\"}}";
    if (i % 29 == 0) line = "  " + line + " ";
    // The last number, 119999, is divisible by neither 13 nor 17, so the final line is an object
    // and does reach this branch that leaves the line feed out.
    bytes += line + (i + 1 == kLines ? "" : (i % 19 == 0 ? "\r\n" : "\n"));
    ids.push_back(i);
  }
  write_file(dir / "t.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "t.jsonl");
  auto file = entry(files, id);
  ASSERT_EQ(file->index.num_lines, static_cast<uint64_t>(kLines));
  // These three lines hold objects and keep their id in the new text, so the edits do not alter
  // the list of ids expected below.
  for (uint64_t line : {1u, 4099u, 77777u}) {
    ASSERT_TRUE(jsonl_set_line(files, id, line, "{\"id\":" + std::to_string(line) + ",\"s\":\"edited\"}").ok());
  }
  // All three are object lines as well, so each deletion takes one id out of the output.
  for (uint64_t line : {2u, 8191u, 100001u}) ASSERT_TRUE(jsonl_toggle_delete_line(files, id, line).ok());
  file = entry(files, id);
  file->filter_result = Roaring64Map();
  // Every third line, 40,000 in all, with blank and non-JSON lines among them that yield no row.
  for (uint64_t l = 0; l < kLines; l += 3) file->filter_result->add(l);
  // Starts at an index no column has; if the name is not found, the assertion after the loop stops
  // the test.
  uint64_t id_column = file->columns.size();
  for (const JsonlColumn& c : file->columns)
    if (c.name == "id") id_column = c.index;
  ASSERT_LT(id_column, file->columns.size());

  // hardware_concurrency may return 0 when the count is unknown; the lower bound of 4 keeps
  // several threads at work there and on small machines.
  const unsigned many = std::max(4u, std::thread::hardware_concurrency());
  std::vector<uint64_t> scattered;
  for (uint64_t l = 0; l < kLines; l += 1 + l % 7) scattered.push_back(l);
  const fw::test::ExportCase cases[] = {
      {"every line as JSON Lines", ExportFormat::Jsonl, {}, false, false, std::nullopt, {}, {}},
      {"every line as CSV with a header", ExportFormat::Csv, {}, true, false, std::nullopt, {}, {}},
      {"one column as JSON Lines", ExportFormat::Jsonl, {id_column}, false, false, std::nullopt, {}, {}},
      {"filter matches as CSV", ExportFormat::Csv, {}, false, true, std::nullopt, {}, {}},
      {"a scattered list", ExportFormat::Jsonl, {}, false, false, scattered, {}, {}},
      {"a stretch of the view", ExportFormat::Csv, {}, false, false, std::nullopt, 5000, 100000},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.path = (dir / "out").string();
    c.apply(o);
    // The same choice of lines the options describe, needed here only to see how the work would be
    // split.
    const std::vector<uint64_t> lines = jsonl_export_lines(*file, o);
    std::vector<viewer::ItemMark> marks;
    for (const Block& b : file->index.blocks) marks.push_back({b.first_line, b.byte_offset});
    // More than four ranges are required, because with a single one the threads would have nothing
    // to put back in order.
    EXPECT_GT(viewer::plan_export_ranges(lines, marks, file->index.file_size).size(), 4u) << c.what;

    // The lambda takes the thread count from the helper, so the same export can be run with
    // different counts into the same path.
    fw::test::expect_many_threads_write_as_one(
        [&](const std::atomic<bool>& cancel, Events& events, unsigned threads) {
          return jsonl_export_write(*file, o, cancel, events.sink(), -1, threads);
        },
        dir / "out", many, c.what);
  }

  // The ids alone: every object line in line order, less the deleted ones.
  ExportOptions o;
  o.format = ExportFormat::Csv;
  o.path = (dir / "ids.csv").string();
  o.columns = {id_column};
  std::string expected;
  for (int i = 0; i < kLines; ++i)
    if (ids[i] >= 0 && i != 2 && i != 8191 && i != 100001) expected += std::to_string(ids[i]) + "\n";
  // One flag for all remaining exports: it stays false until the cancel check raises it and has to
  // be lowered again afterwards.
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(jsonl_export_write(*file, o, cancel, Events().sink(), -1, many).ok());
  test::expect_same_text(read_all(dir / "ids.csv"), expected, "line order");

  // Bytes appended after the index was made are not read as part of the
  // last line.
  {
    // The last line had no line feed, so the x lands directly behind its closing brace. Reading on
    // to the next line feed would make that line invalid and lose id 119999. The inner scope
    // closes the stream, so the bytes are in the file before the export starts.
    std::ofstream append(dir / "t.jsonl", std::ios::binary | std::ios::app);
    append << "x\n{\"id\":999999}\n";
  }
  ASSERT_TRUE(jsonl_export_write(*file, o, cancel, Events().sink(), -1, many).ok());
  test::expect_same_text(read_all(dir / "ids.csv"), expected, "after the file grew");

  // A cancel raised by the first progress event stops at 5,000 rows while
  // later ranges are read ahead.
  Events events;
  // Any event raises the flag, and the first one comes at 5,000 rows.
  events.on_event = [&](const nlohmann::ordered_json&) { cancel.store(true); };
  auto stopped = jsonl_export_write(*file, o, cancel, events.sink(), -1, many);
  ASSERT_TRUE(stopped.ok()) << stopped.message();
  EXPECT_TRUE(stopped->cancelled);
  // Exact even with many threads: ranges that were read ahead must not be written or counted.
  EXPECT_EQ(stopped->rows_written, 5000u);
  size_t cut = 0;
  // Each step moves just past the next line feed, so after 5,000 steps `cut` is the length of the
  // first 5,000 rows.
  for (int k = 0; k < 5000; ++k) cut = expected.find('\n', cut) + 1;
  EXPECT_EQ(read_all(dir / "ids.csv"), expected.substr(0, cut));

  // A full disk stops the export with the system's sentence.
  if (fs::exists("/dev/full")) {
    ExportOptions full;
    full.format = ExportFormat::Csv;
    // Linux provides this device, on which each write fails as if no space were left.
    full.path = "/dev/full";
    // Still raised from the check above; without this the export could end as cancelled before it
    // met the write error.
    cancel.store(false);
    auto failed = jsonl_export_write(*file, full, cancel, Events().sink(), -1, many);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "Write failed: the disk is full; free some space and try again");
  }

  // A write failing half-way (past a file-size limit, as on a full disk)
  // leaves the file the export was to replace as it was.
  for (ExportFormat format : {ExportFormat::Jsonl, ExportFormat::Csv}) {
    // A folder of its own, so that its entries can be counted afterwards.
    fs::create_directories(dir / "full");
    write_file(dir / "full" / "x", "kept whole\n");
    ExportOptions over = jsonl_to(dir / "full" / "x");
    over.format = format;  // as JSON Lines, a byte copy of the file
    // A placeholder that lets the result outlive the inner scope, where the limit is in force.
    Result<viewer::ExportOutcome> failed = fail("not run");
    {
      // 65,536 bytes is far less than the 120,000 lines need, so the write fails part of the way
      // through. The limit has to end with this scope, before the test writes files again.
      fw::test::FileSizeLimit limit(64 * 1024);
      failed = jsonl_export_write(*file, over, cancel, Events().sink(), -1, many);
    }
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(read_all(dir / "full" / "x"), "kept whole\n") << failed.message();
    // Exactly one entry, the old file: a partly written output must not be left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "full"), fs::directory_iterator()), 1) << failed.message();
  }
}

TEST(JsonlExport, SuggestedNames) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025. With tm_isdst at -1,
  // mktime works out daylight saving itself, and the moment is local time, as in the expected
  // names.
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  const std::time_t now = std::mktime(&t);
  struct Case {
    const char* label;
    ExportFormat format;
    bool matches_only;
    const char* want;
  };
  // The base name is the last part of the label, after a slash or a backslash, without a query and
  // without its last extension: a.b.jsonl gives a.b. The leading dot of .hidden does not start an
  // extension, and a label that ends in a slash falls back to "export".
  const Case cases[] = {
      {"/data/events.jsonl", ExportFormat::Csv, false, "events-20250302-140309.csv"},
      {"/data/events.jsonl", ExportFormat::Csv, true, "events-filtered-20250302-140309.csv"},
      {"https://h/x/data.jsonl?sig=1", ExportFormat::Jsonl, false, "data-20250302-140309.jsonl"},
      {"C:\\logs\\a.b.jsonl", ExportFormat::Jsonl, false, "a.b-20250302-140309.jsonl"},
      {"/data/.hidden", ExportFormat::Csv, false, ".hidden-20250302-140309.csv"},
      {"/data/", ExportFormat::Csv, false, "export-20250302-140309.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsonl_suggest_export_name(c.label, c.format, c.matches_only, now), c.want) << c.label;
}

TEST(JsonlExport, ThroughTheDispatcher) {
  const fs::path dir = fw::test::fresh_dir("jsonl-export-cmd");
  write_file(dir / "d.jsonl", "{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n");
  auto& app = fw::test::headless_app();
  using J = nlohmann::ordered_json;
  auto opened = fw::test::invoke(app, "jsonl_open",
                                 J{{"source", {{"kind", "local"}, {"path", (dir / "d.jsonl").string()}}}}.dump());
  const J id = opened.value["id"];
  auto out = fw::test::invoke(app, "jsonl_export",
                              J{{"id", id},
                                {"options", {{"format", "csv"}, {"path", (dir / "o.csv").string()}, {"header", true}}},
                                {"onEvent", "__CHANNEL__:2"}}
                                  .dump(),
                              true);
  ASSERT_TRUE(out.ok) << out.value;
  // Two rows are far below the 5,000 step, so no progress event comes before `done`.
  EXPECT_EQ(out.messages.front().message["type"], "done");
  EXPECT_EQ(read_all(dir / "o.csv"), "a,b\n1,x\n2,y\n");
  // The unknown format is refused while the arguments are read, and the message names the argument
  // and the command.
  auto bad = fw::test::invoke(
      app, "jsonl_export",
      J{{"id", id}, {"options", {{"format", "parquet"}, {"path", "x"}}}, {"onEvent", "__CHANNEL__:3"}}.dump());
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `options` for command `jsonl_export`"))
      << bad.value;
  auto name = fw::test::invoke(app, "jsonl_suggest_filename",
                               J{{"id", id}, {"format", "jsonl"}, {"matchesOnly", false}}.dump());
  ASSERT_TRUE(name.ok);
  // The rest of the name depends on the current time, so only the part taken from the file name is
  // compared.
  EXPECT_TRUE(name.value.get<std::string>().starts_with("d-")) << name.value;
  fw::test::invoke(app, "jsonl_close", J{{"id", id}}.dump());
}

}  // namespace
}  // namespace fw::jsonl
