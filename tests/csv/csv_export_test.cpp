// Export: row selection, the fast path, CSV and JSON Lines lines, JSON
// values, progress and cancel, refusals (a missing folder, the file being
// read), suggested names, batched reads against one read per row, and an
// existing file replaced whole: through a kill, a full disk, with its
// permissions and links.
#include "csv/csv_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "csv/csv_edits.hpp"
#include "csv/csv_filter_jobs.hpp"
#include "csv/csv_save.hpp"
#include "csv_job_util.hpp"
#include "csv_test_util.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/export_test_util.hpp"
#include "support/file_size_limit.hpp"
#include "support/sync_recorder.hpp"
#include "support/test_support.hpp"
#include "viewer/export_ranges.hpp"

namespace fw::csv {
namespace {

namespace fs = std::filesystem;
using testing::Events;
using testing::open_in;
using testing::read_all;
using testing::write_file;
using viewer::ExportFormat;
using viewer::ExportOptions;

// Sets only the format and the path; everything else keeps its default, so callers add a header,
// columns or rows themselves, and some switch the format afterwards.
ExportOptions csv_to(const fs::path& p) {
  ExportOptions o;
  o.format = ExportFormat::Csv;
  o.path = p.string();
  return o;
}

// A header and n rows whose cells follow from the row number: row 3 is "3,n3,6". Row numbers start
// at 0, so the first field names the row in the output.
std::string numbered_rows(int n) {
  std::string s = "id,name,score\n";
  for (int i = 0; i < n; ++i) s += std::to_string(i) + ",n" + std::to_string(i) + "," + std::to_string(i * 2) + "\n";
  return s;
}

// Checks which rows an export takes, without writing a file. Results are row numbers, counted from
// 0 after the header.
TEST(CsvExport, RowSelection) {
  const fs::path dir = fw::test::fresh_dir("export-rows");
  write_file(dir / "s.csv", numbered_rows(100));
  CsvFiles files;
  const std::string id = open_in(files, dir / "s.csv");
  auto file = files.find(id);
  std::vector<uint64_t> all(100);
  for (uint64_t i = 0; i < 100; ++i) all[i] = i;
  auto range = [](uint64_t a, uint64_t b) {
    std::vector<uint64_t> v;
    for (uint64_t i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  struct Case {
    const char* what;
    std::optional<uint64_t> start, end;
    std::optional<std::vector<uint64_t>> rows;
    bool matches_only;
    std::vector<uint64_t> expected;
  };
  // The range is inclusive and is cut at the last row, even for an end of 2^64-1, where adding one
  // would wrap to 0. With matchesOnly the range counts positions among the matches: of 4, 9 and
  // 30, starting at position 1 leaves 9 and 30. An explicit list overrides both the range and the
  // filter; it is sorted, loses duplicates and rows past the end, and selects nothing when empty.
  const Case cases[] = {
      {"everything", std::nullopt, std::nullopt, std::nullopt, false, all},
      {"10 to 19", 10, 19, std::nullopt, false, range(10, 19)},
      {"end beyond the total", 95, 5000, std::nullopt, false, range(95, 99)},
      {"end of 2^64-1", 98, UINT64_MAX, std::nullopt, false, range(98, 99)},
      {"start beyond the total", 500, std::nullopt, std::nullopt, false, {}},
      {"matchesOnly through the filter", 1, std::nullopt, std::nullopt, true, {9, 30}},
      {"rows alone select", 0, 0, std::vector<uint64_t>{7, 3, 7, 1000000}, true, {3, 7}},
      {"rows empty", std::nullopt, std::nullopt, std::vector<uint64_t>{}, false, {}},
  };
  // Set before the loop and present for every case, so the cases without matchesOnly also show
  // that a filter result alone does not narrow the export.
  file->filter_result = Roaring64Map();
  for (uint64_t r : {4, 9, 30}) file->filter_result->add(r);
  for (const auto& c : cases) {
    ExportOptions o;
    o.row_start = c.start;
    o.row_end = c.end;
    o.rows = c.rows;
    o.matches_only = c.matches_only;
    EXPECT_EQ(csv_export_rows(*file, o), c.expected) << c.what;
  }
  // Deleted rows leave a range, not an explicit list.
  file->edits.deleted = {1 + 3, 1 + 5};
  // The deletion marks hold record numbers, one more than the row because the header is record 0,
  // so rows 3 and 5 are the deleted ones. The range 2 to 6 then gives 2, 4 and 6; it is not
  // extended to make up for the gaps.
  ExportOptions o;
  o.row_start = 2;
  o.row_end = 6;
  EXPECT_EQ(csv_export_rows(*file, o), (std::vector<uint64_t>{2, 4, 6}));
  o.rows = std::vector<uint64_t>{3, 4};
  EXPECT_EQ(csv_export_rows(*file, o), (std::vector<uint64_t>{3, 4}));
  // matchesOnly without a filter result counts rows by number.
  file->edits.deleted.clear();
  file->filter_result.reset();
  ExportOptions m;
  m.matches_only = true;
  m.row_end = 2;
  EXPECT_EQ(csv_export_rows(*file, m), (std::vector<uint64_t>{0, 1, 2}));
}

// An unedited file exported whole, with its header, is copied byte for byte. The later steps each
// leave that path, and they share the edit made on the way, so their order matters.
TEST(CsvExport, FastPathAndWrittenPath) {
  const fs::path dir = fw::test::fresh_dir("export-paths");
  const std::string bytes = "a,b,c\r\n1,\"x,y\",3\r\n4,5\r\n6,7,8";  // CR LF, a ragged row, no final LF
  write_file(dir / "f.csv", bytes);
  CsvFiles files;
  const std::string id = open_in(files, dir / "f.csv");

  ExportOptions o = csv_to(dir / "copy.csv");
  o.header = true;
  Events events;
  ASSERT_TRUE(csv_export(files, id, o, events.sink()).ok());
  // Progress is reported every 5,000 rows, so three rows give just the closing event.
  ASSERT_EQ(events.all().size(), 1u);
  const auto done = events.all()[0];
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["fastPath"], true);
  EXPECT_EQ(done["rowsWritten"], 3);
  EXPECT_EQ(done["bytes"], bytes.size());
  EXPECT_EQ(done["path"], o.path);
  EXPECT_EQ(read_all(dir / "copy.csv"), bytes);

  // One unsaved edit: every line is rewritten with a single LF; the ragged
  // row is copied as it is.
  ASSERT_TRUE(csv_set_cell(files, id, 2, 0, "six").ok());
  Events written;
  ASSERT_TRUE(csv_export(files, id, o, written.sink()).ok());
  EXPECT_EQ(written.all()[0]["fastPath"], false);
  EXPECT_EQ(read_all(dir / "copy.csv"), "a,b,c\n1,\"x,y\",3\n4,5\nsix,7,8\n");
  EXPECT_EQ(written.all()[0]["bytes"], read_all(dir / "copy.csv").size());

  // Columns picked and reordered; an index past the fields gives an empty
  // field; the header of a file without one uses its generated names.
  o.columns = {2, 0};
  // The row "4,5" has no field 2, so it becomes ",4": the empty field is written to keep the
  // columns lined up.
  ASSERT_TRUE(csv_export(files, id, o, Events().sink()).ok());
  EXPECT_EQ(read_all(dir / "copy.csv"), "c,a\n3,1\n,4\n8,six\n");
  o.columns = {5};
  o.header = false;
  // No row has a field 5, and each of the three rows still gets its line, an empty one.
  ASSERT_TRUE(csv_export(files, id, o, Events().sink()).ok());
  EXPECT_EQ(read_all(dir / "copy.csv"), "\n\n\n");

  // JSON Lines with the names of the kept columns, in their order.
  ExportOptions j = csv_to(dir / "out.jsonl");
  j.format = ExportFormat::Jsonl;
  j.columns = {1, 0};
  ASSERT_TRUE(csv_export(files, id, j, Events().sink()).ok());
  // Cells are decoded before they become JSON, so the quotes around x,y are gone, and numbers are
  // written bare. The unsaved edit "six" shows up here as well.
  EXPECT_EQ(read_all(dir / "out.jsonl"), "{\"b\":\"x,y\",\"a\":1}\n{\"b\":5,\"a\":4}\n{\"b\":7,\"a\":\"six\"}\n");
  j.columns = {7};
  // Column 7 has no name to serve as a key, so it is left out and each row is an empty object.
  ASSERT_TRUE(csv_export(files, id, j, Events().sink()).ok());
  EXPECT_EQ(read_all(dir / "out.jsonl"), "{}\n{}\n{}\n");
  j.columns.clear();
  j.row_start = 10;  // no rows: an empty file
  ASSERT_TRUE(csv_export(files, id, j, Events().sink()).ok());
  EXPECT_EQ(read_all(dir / "out.jsonl"), "");
}

TEST(CsvExport, JsonValues) {
  // A cell becomes a bare number only if its trimmed text is already a valid JSON number, and its
  // digits are kept, so 1.50 does not turn into 1.5. Leading zeros, a plus sign, a bare trailing
  // point and a value beyond the range of a double stay strings. Only true and false count as
  // booleans here, in any case, while "yes" stays text. Blank cells are null, and other text keeps
  // its surrounding blanks.
  const std::pair<const char*, const char*> cases[] = {
      {"42", "42"},
      {"1.50", "1.50"},
      {"1e3", "1e3"},
      {"-0", "-0"},
      {" 12 ", "12"},
      {"007", "\"007\""},
      {"+5", "\"+5\""},
      {"1.", "\"1.\""},
      {"1e400", "\"1e400\""},
      {"TRUE", "true"},
      {" False ", "false"},
      {"yes", "\"yes\""},
      {"", "null"},
      {"   ", "null"},
      {" x ", "\" x \""},
      {"nan", "\"nan\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\x01\x1f", "\"tab\\there\\nnl\\u0001\\u001f\""},
      {"é\xE2\x80\xA8", "\"é\xE2\x80\xA8\""},
  };
  for (const auto& [cell, json] : cases) EXPECT_EQ(csv_json_cell_value(cell), json) << cell;
}

// Covers the event sequence and the cancel flag. With 12,345 rows the reports fall at 5,000 and
// 10,000, and the done event carries the final count.
TEST(CsvExport, ProgressAndCancel) {
  const fs::path dir = fw::test::fresh_dir("export-progress");
  write_file(dir / "p.csv", numbered_rows(12345));
  CsvFiles files;
  const std::string id = open_in(files, dir / "p.csv");
  ExportOptions o = csv_to(dir / "out.csv");
  o.format = ExportFormat::Jsonl;
  Events events;
  ASSERT_TRUE(csv_export(files, id, o, events.sink()).ok());
  const auto all = events.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"type":"progress","rowsWritten":5000,"rowsTotal":12345})");
  EXPECT_EQ(all[1].dump(), R"({"type":"progress","rowsWritten":10000,"rowsTotal":12345})");
  EXPECT_EQ(all[2]["rowsWritten"], 12345);

  // A cancel during the export: the rows written so far stay in the file.
  Events cancelled;
  auto record = cancelled.sink();
  // Cancels from inside the event callback, which fixes the moment exactly: the export has just
  // reported 5,000 rows and must stop before writing another.
  EventSink sink = [&](const nlohmann::ordered_json& e) {
    record(e);
    if (e["type"] == "progress" && e["rowsWritten"] == 5000) {
      EXPECT_TRUE(csv_export_cancel(files, id).ok());
    }
  };
  o.format = ExportFormat::Csv;
  o.header = false;  // not the file's own header setting: the written path
  // A cancelled export is not an error. The call succeeds, and the last event tells that it
  // stopped and after how many rows.
  ASSERT_TRUE(csv_export(files, id, o, sink).ok());
  EXPECT_EQ(cancelled.all().back().dump(), R"({"type":"cancelled","rowsWritten":5000})");
  const std::string out = read_all(dir / "out.csv");
  // One line feed per row and no header line, so the count equals the number in the cancelled
  // event.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5000);
  // A cancel given before an export starts is forgotten.
  ASSERT_TRUE(csv_export_cancel(files, id).ok());
  // A cancel applies only to an export already running. If the flag outlived the request, this
  // export would stop early instead of ending with done.
  Events again;
  ASSERT_TRUE(csv_export(files, id, o, again.sink()).ok());
  EXPECT_EQ(again.all().back()["type"], "done");
}

// An export has to go on reading the contents it started with, even when a save puts a new file at
// the same path. Reading the new file with the old record offsets would give shifted or broken
// rows.
TEST(CsvExport, ASaveDuringTheExportDoesNotChangeWhatItReads) {
  const fs::path dir = fw::test::fresh_dir("export-save");
  const std::string bytes = numbered_rows(400000);  // several read batches
  write_file(dir / "s.csv", bytes);
  CsvFiles files;
  const std::string id = open_in(files, dir / "s.csv");
  // Deleting the first row makes the save move every later record to a smaller offset, so a mix of
  // old and new contents would show in the output.
  ASSERT_TRUE(csv_toggle_delete_row(files, id, 0).ok());
  bool saved = false;
  Events events;
  auto record = events.sink();
  // Halfway through, the deletion is saved: a new file with every record
  // moved is renamed over the path.
  EventSink sink = [&](const nlohmann::ordered_json& e) {
    record(e);
    // The flag keeps the save to the first progress event; later ones find it already done.
    if (e["type"] == "progress" && !saved) {
      saved = true;
      EXPECT_TRUE(csv_save(files, id, Events().sink()).ok());
    }
  };
  ASSERT_TRUE(csv_export(files, id, csv_to(dir / "out.csv"), sink).ok());
  ASSERT_TRUE(saved);
  // Searching for "\n1," and stepping past the line feed finds the start of row 1, which skips the
  // header and the deleted row 0. The export is expected without a header, the saved file with
  // one.
  testing::expect_same_text(read_all(dir / "out.csv"), bytes.substr(bytes.find("\n1,") + 1), "export");
  testing::expect_same_text(read_all(dir / "s.csv"), "id,name,score\n" + bytes.substr(bytes.find("\n1,") + 1), "saved");
}

// An export over its own source would destroy what it is still reading. The source is reached by
// its name, a symbolic link and a hard link, so comparing path texts would not be enough to
// recognise it.
TEST(CsvExport, Refusals) {
  const fs::path dir = fw::test::fresh_dir("export-refused");
  const std::string bytes = numbered_rows(10);
  write_file(dir / "src.csv", bytes);
  fs::create_symlink("src.csv", dir / "link.csv");
  fs::create_hard_link(dir / "src.csv", dir / "hard.csv");
  CsvFiles files;
  const std::string id = open_in(files, dir / "src.csv");
  // The unsaved edit also gives the final check a meaning: the source must still hold its old
  // bytes, without the edit.
  ASSERT_TRUE(csv_set_cell(files, id, 0, 0, "edited").ok());
  const std::string same = "The export cannot be written over the file it reads from. Choose another name or folder.";
  for (const char* name : {"src.csv", "link.csv", "hard.csv"}) {
    for (auto format : {ExportFormat::Csv, ExportFormat::Jsonl}) {
      ExportOptions o = csv_to(dir / name);
      o.format = format;
      Events events;
      auto refused = csv_export(files, id, o, events.sink());
      ASSERT_FALSE(refused.ok()) << name;
      EXPECT_EQ(refused.message(), same);
      // A refusal reaches the caller twice with the same sentence, as the returned error and as a
      // failed event.
      EXPECT_EQ(events.all().back().dump(), nlohmann::ordered_json({{"type", "failed"}, {"message", same}}).dump());
    }
  }
  EXPECT_EQ(read_all(dir / "src.csv"), bytes);

  Events events;
  auto missing = csv_export(files, id, csv_to(dir / "no" / "such" / "out.csv"), events.sink());
  EXPECT_EQ(missing.message(), "Could not write the export: No such file or directory");
  // Counted before the next call uses the same event list, so the one failed event belongs to the
  // missing folder.
  EXPECT_EQ(events.of_type("failed").size(), 1u);
  EXPECT_EQ(csv_export(files, "gone", csv_to(dir / "x.csv"), events.sink()).message(), "That file is no longer open");
  EXPECT_EQ(csv_export_cancel(files, "gone").message(), "That file is no longer open");
}

TEST(CsvExport, SuggestedNames) {
  // A fixed time keeps the names predictable. The stamp is made here in local time too, so the
  // test passes in whatever time zone it runs.
  const std::time_t now = 1700000000;
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string s = stamp;
  // Only the last extension is dropped, so "sales.2024" stays whole. A name that is nothing but an
  // extension leaves an empty stem, and the query of a web address is not part of the name. The
  // new extension follows the export format, so b.tsv becomes a .csv name.
  EXPECT_EQ(csv_suggested_name("/data/sales.2024.csv", ExportFormat::Csv, true, now),
            "sales.2024-filtered-" + s + ".csv");
  EXPECT_EQ(csv_suggested_name("/data/README", ExportFormat::Jsonl, false, now), "README-" + s + ".jsonl");
  EXPECT_EQ(csv_suggested_name("/data/.hidden", ExportFormat::Csv, false, now), "-" + s + ".csv");
  EXPECT_EQ(csv_suggested_name("https://host/a/b.tsv?x=1", ExportFormat::Csv, false, now), "b-" + s + ".csv");
}

// Compares the export, which reads rows in batches, with a plain loop that reads one row at a
// time, over generated files and scattered selections.
TEST(CsvExport, BatchedReadsEqualReadsOfEachRow) {
  const fs::path dir = fw::test::fresh_dir("export-batched");
  // A fixed seed makes the edits and selections the same on each run, so a failure can be
  // repeated; the message names the file's seed.
  std::mt19937 rng(5);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const fs::path p = dir / ("g" + std::to_string(seed) + ".csv");
    // Odd seeds make files of about 2 MiB and even ones about 200,000 bytes, so both larger and
    // smaller inputs are read.
    write_file(p, testing::generate_csv(seed, seed % 2 ? (2u << 20) : 200000));
    CsvFiles files;
    const std::string id = open_in(files, p, {",", "\"", true});
    auto file = files.find(id);
    const uint64_t rows = file->rows_total();
    ASSERT_GT(rows, 10u);
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(csv_set_record(files, id, rng() % rows, "edit," + std::to_string(k)).ok());
    // A scattered selection with runs, gaps and rows past the end.
    std::vector<uint64_t> pick;
    // Each step is between 1 and seed * 40 rows. Seed 1 picks rows at most 40 apart, seed 6 up to
    // 240, so both dense and sparse reads occur. The bound of rows + 5 lets the list run past the
    // end.
    for (uint64_t r = 0; r < rows + 5; r += 1 + rng() % (seed * 40)) pick.push_back(r);
    ExportOptions o = csv_to(dir / "out.csv");
    o.rows = pick;
    ASSERT_TRUE(csv_export(files, id, o, Events().sink()).ok());
    std::string expected;
    {
      std::lock_guard lock(files.mutex);
      for (uint64_t r : pick) {
        auto text = csv_read_row_text(*file, r);
        ASSERT_TRUE(text.ok());
        // A row past the end reads as an empty optional and adds nothing, just as the export is
        // expected to skip it.
        if (*text) expected += **text + "\n";
      }
    }
    testing::expect_same_text(read_all(dir / "out.csv"), expected, "seed " + std::to_string(seed));
  }
}

// Splits large selections among threads and checks that the output matches that of a single
// writer. Cancel and a full disk are tried as well, since both must stop the work while other
// ranges may be under way.
TEST(CsvExport, ManyRangesOnEveryCoreKeepTheRowOrder) {
  const fs::path dir = fw::test::fresh_dir("export-threads");
  // Rows numbered in their first field; quoted fields holding line feeds and
  // delimiters, bytes that are not UTF-8, CR LF line ends, numbers, booleans
  // and blanks; no line end after the last row.
  constexpr int kRows = 150000;
  std::string bytes = "id,text,n\r\n";
  // The remainders mix the kinds of row. Row 14 divides by 7 and gets a quoted field with a line
  // feed, a comma and doubled quotes; row 11 gets bytes that are not UTF-8; row 8 gets eight
  // letters. The last field is empty, TRUE or three times the row number, so row 8 ends in 24.
  for (int i = 0; i < kRows; ++i) {
    bytes += std::to_string(i) + ",";
    if (i % 7 == 0) {
      bytes += "\"line\nbreak, \"\"" + std::to_string(i) + "\"\"\"";
    } else if (i % 11 == 0) {
      bytes += "bad\xFF\xFE" + std::to_string(i);
    } else {
      bytes += std::string(static_cast<size_t>(i % 23), 'w');
    }
    bytes += i % 5 == 0 ? "," : (i % 5 == 1 ? ",TRUE" : "," + std::to_string(i * 3));
    if (i + 1 < kRows) bytes += "\r\n";
  }
  write_file(dir / "t.csv", bytes);
  CsvFiles files;
  const std::string id = open_in(files, dir / "t.csv");
  auto file = files.find(id);
  ASSERT_EQ(file->rows_total(), static_cast<uint64_t>(kRows));
  // Edits and deletions are spread from near the start to the end, including the last row, 149999,
  // which has no line end in the file.
  for (uint64_t row : {3u, 4097u, 77777u, 149999u}) ASSERT_TRUE(csv_set_cell(files, id, row, 1, "edited").ok());
  for (uint64_t row : {5u, 8192u, 100000u}) ASSERT_TRUE(csv_toggle_delete_row(files, id, row).ok());
  // Every third row matches: 0, 3, 6 and so on. Only the case with matchesOnly uses it.
  file->filter_result = Roaring64Map();
  for (uint64_t r = 0; r < kRows; r += 3) file->filter_result->add(r);

  // At least four threads, even on a machine with fewer cores, so ranges are still handed out in
  // parallel there.
  const unsigned many = std::max(4u, std::thread::hardware_concurrency());
  std::vector<uint64_t> every;
  // The gaps vary with the row number: 1, 3, 7, 15, 22 and so on, which gives neighbouring rows as
  // well as jumps of up to nine.
  for (uint64_t r = 1; r < kRows; r += 1 + r % 9) every.push_back(r);
  every.push_back(kRows + 10);  // past the end: skipped
  const fw::test::ExportCase cases[] = {
      {"every row as CSV, without the header", ExportFormat::Csv, {}, false, false, std::nullopt, {}, {}},
      {"every row as JSON Lines", ExportFormat::Jsonl, {}, false, false, std::nullopt, {}, {}},
      {"columns picked, with a header", ExportFormat::Csv, {2, 0, 1}, true, false, std::nullopt, {}, {}},
      {"filter matches, one column as JSON", ExportFormat::Jsonl, {1}, false, true, std::nullopt, {}, {}},
      {"a scattered list", ExportFormat::Csv, {}, false, false, every, {}, {}},
      {"a stretch of the view", ExportFormat::Jsonl, {0, 2}, false, false, std::nullopt, 9000, 120000},
  };
  for (const auto& c : cases) {
    ExportOptions o = csv_to(dir / "out");
    c.apply(o);
    const std::vector<uint64_t> rows = csv_export_rows(*file, o);
    // The index blocks serve as marks that pair a record number with its byte offset, so a
    // selection can be cut into stretches of the file.
    std::vector<viewer::ItemMark> marks;
    for (const Block& b : file->index.blocks) marks.push_back({b.first_record, b.byte_offset});
    std::vector<uint64_t> records = rows;
    // The marks count records with the header as record 0, so row numbers are moved up by one
    // before planning.
    for (uint64_t& r : records) ++r;
    // Guards the test itself: a selection planned as only a few ranges would give the threads
    // little to reorder, and the comparison below would prove nothing.
    EXPECT_GT(viewer::plan_export_ranges(records, marks, file->index.file_size).size(), 4u) << c.what;

    // The callback takes the thread count from the helper, so the same options can be written with
    // different numbers of threads and the results compared.
    fw::test::expect_many_threads_write_as_one(
        [&](const std::atomic<bool>& cancel, Events& events, unsigned threads) {
          return csv_export_write(*file, o, cancel, events.sink(), threads);
        },
        dir / "out", many, c.what);
  }

  // The first field alone: the row numbers in ascending order, less the
  // deleted rows.
  ExportOptions ids = csv_to(dir / "ids.csv");
  ids.columns = {0};
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(csv_export_write(*file, ids, cancel, Events().sink(), many).ok());
  std::string expected;
  for (int i = 0; i < kRows; ++i)
    if (i != 5 && i != 8192 && i != 100000) expected += std::to_string(i) + "\n";
  testing::expect_same_text(read_all(dir / "ids.csv"), expected, "row order");

  // A cancel raised by the first progress event stops at 5,000 rows while
  // later ranges are read ahead.
  Events events;
  // The flag is raised inside the event callback, at the report for 5,000 rows, so the stopping
  // point does not depend on thread timing.
  events.on_event = [&](const nlohmann::ordered_json&) { cancel.store(true); };
  auto stopped = csv_export_write(*file, ids, cancel, events.sink(), many);
  ASSERT_TRUE(stopped.ok()) << stopped.message();
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_EQ(stopped->rows_written, 5000u);
  EXPECT_EQ(read_all(dir / "ids.csv"), expected.substr(0, expected.find("\n5001\n") + 1));

  // A full disk stops the export with the system's sentence.
  if (fs::exists("/dev/full")) {
    ExportOptions full = csv_to("/dev/full");
    full.format = ExportFormat::Jsonl;
    // The flag is still raised from the cancel above; without this reset the export could stop as
    // cancelled before the write error appears.
    cancel.store(false);
    auto failed = csv_export_write(*file, full, cancel, Events().sink(), many);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "Write failed: the disk is full; free some space and try again");
  }
}

// Runs the same export through the command layer, where arguments arrive as JSON text and events
// go to the channel named in onEvent.
TEST(CsvExport, ThroughTheDispatcher) {
  const fs::path dir = fw::test::fresh_dir("export-cmd");
  write_file(dir / "c.csv", numbered_rows(3));
  auto& app = fw::test::headless_app();
  auto opened = fw::test::invoke(app, "csv_open",
                                 Json{{"source", {{"kind", "local"}, {"path", (dir / "c.csv").string()}}}}.dump());
  const Json id = opened.value["id"];
  auto out = fw::test::invoke(app, "csv_export",
                              Json{{"id", id},
                                   {"options", {{"format", "jsonl"}, {"path", (dir / "o.jsonl").string()}}},
                                   {"onEvent", "__CHANNEL__:9"}}
                                  .dump(),
                              true);
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(read_all(dir / "o.jsonl"),
            "{\"id\":0,\"name\":\"n0\",\"score\":0}\n{\"id\":1,\"name\":\"n1\",\"score\":2}\n"
            "{\"id\":2,\"name\":\"n2\",\"score\":4}\n");
  // Three rows are too few for a progress report, so the first message is already the closing one.
  EXPECT_EQ(out.messages.front().message["type"], "done");
  auto name =
      fw::test::invoke(app, "csv_suggest_filename", Json{{"id", id}, {"format", "csv"}, {"matchesOnly", true}}.dump());
  ASSERT_TRUE(name.ok);
  // The word "filtered" follows from the matchesOnly argument; no filter has been run on this
  // file.
  EXPECT_TRUE(name.value.get<std::string>().starts_with("c-filtered-")) << name.value;
  auto failed = fw::test::invoke(app, "csv_export",
                                 Json{{"id", id},
                                      {"options", {{"format", "csv"}, {"path", (dir / "c.csv").string()}}},
                                      {"onEvent", "__CHANNEL__:10"}}
                                     .dump(),
                                 true);
  // The target is the open file itself, so the command fails, and the channel still gets its
  // failed event.
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.messages.front().message["type"], "failed");
}

// A write failing half-way (here past a file-size limit, as on a full disk)
// leaves the file the export was to replace as it was, and no copy beside it.
TEST(CsvExport, AFailedWriteLeavesTheFileItReplacesWhole) {
  const fs::path dir = fw::test::fresh_dir("export-full");
  write_file(dir / "src.csv", numbered_rows(60000));  // about 1 MB
  CsvFiles files;
  const std::string id = open_in(files, dir / "src.csv");
  // The target has a folder of its own, so a hidden file found there afterwards can only be a copy
  // the export left behind.
  fs::create_directory(dir / "out");
  const std::string old_bytes = "kept,whole\n1,2\n";
  struct Case {
    const char* what;
    ExportFormat format;
    std::vector<uint64_t> columns;
    std::string message;
  };
  // Each case fails at a different stage, which the message shows: the byte copy, the final flush
  // of CSV lines that had stayed in the buffer, and a write in the middle of the JSON Lines. With
  // no edits, no columns picked and the header on, the first case qualifies for the byte copy.
  const Case cases[] = {
      {"the byte copy of the file",
       ExportFormat::Csv,
       {},
       std::string("Could not write the export: ") + test::kFileSizeLimitText},
      {"CSV lines, under one buffer",
       ExportFormat::Csv,
       {1, 0},
       std::string("Flush failed: ") + test::kFileSizeLimitText},
      {"JSON Lines", ExportFormat::Jsonl, {}, std::string("Write failed: ") + test::kFileSizeLimitText},
  };
  for (const Case& c : cases) {
    // Written again for each case, so that each starts from the same old contents.
    write_file(dir / "out" / "x.csv", old_bytes);
    ExportOptions o = csv_to(dir / "out" / "x.csv");
    o.format = c.format;
    o.columns = c.columns;
    o.header = true;
    Status exported;
    {
      // The limit of 256 KiB is well below each output. It lasts only for this block, because it
      // would also restrict other files the test process writes.
      fw::test::FileSizeLimit full(256 * 1024);
      exported = csv_export(files, id, o, Events().sink());
    }
    ASSERT_FALSE(exported.ok()) << c.what;
    EXPECT_EQ(exported.message(), c.message) << c.what;
    EXPECT_EQ(read_all(dir / "out" / "x.csv"), old_bytes) << c.what;
    EXPECT_EQ(fw::test::hidden_names(dir / "out"), std::vector<std::string>{}) << c.what;
  }
}

// The file replaced keeps its permission bits; a link to it stays a link and
// the file it names gets the rows; a new file gets 0666 less the mask.
TEST(CsvExport, AReplacedFileKeepsItsPermissionsAndLinks) {
  const fs::path dir = fw::test::fresh_dir("export-bits");
  write_file(dir / "src.csv", numbered_rows(20));
  CsvFiles files;
  const std::string id = open_in(files, dir / "src.csv");
  // Marks the exported contents, so finding "0,edited,0" below shows that each target received the
  // new rows.
  ASSERT_TRUE(csv_set_cell(files, id, 0, 1, "edited").ok());
  write_file(dir / "kept.csv", "old\n");
  // With the common mask of 022 a new file would get 0644, so 0640 after the export shows the bits
  // were carried over from the replaced file.
  fs::permissions(dir / "kept.csv", fs::perms(0640));
  fs::create_symlink("kept.csv", dir / "link.csv");
  // kept.csv is replaced twice, first by its own name and then through the link, so its bits must
  // survive both; new.csv does not exist beforehand.
  for (const char* name : {"kept.csv", "link.csv", "new.csv"}) {
    ASSERT_TRUE(csv_export(files, id, csv_to(dir / name), Events().sink()).ok()) << name;
    const std::string rows = read_all(dir / name);
    EXPECT_NE(rows.find("0,edited,0\n"), std::string::npos) << name;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
  EXPECT_EQ(read_all(dir / "kept.csv"), read_all(dir / "link.csv"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "kept.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The mask can only be read by setting another one, so it is set to 0 for a moment and put back
  // on the next line.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "new.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  EXPECT_EQ(fw::test::hidden_names(dir), std::vector<std::string>{});
}

// The data must reach the disk before the rename; otherwise a power cut could leave the new name
// on a file with missing contents. The export runs in a child process so that its sync calls can
// be recorded from outside.
TEST(CsvExport, SyncsTheExportBeforeItTakesTheFilesPlace) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const fs::path dir = fw::test::fresh_dir("export-sync");
  write_file(dir / "src.csv", numbered_rows(3));
  write_file(dir / "out.jsonl", "old\n");
  // With --once the child writes the JSON Lines a single time and exits by itself, so the record
  // covers one export over the old file.
  fw::test::expect_synced_replace(
      fw::test::run_recording_syncs({std::string(build) + "/tests/csv/csv_export_child", (dir / "out.jsonl").string(),
                                     (dir / "src.csv").string(), "--once"}),
      dir / "out.jsonl");
  // The first 30 characters are the first line without its line feed, enough to show that the old
  // contents are gone.
  EXPECT_EQ(read_all(dir / "out.jsonl").substr(0, 30), R"({"id":0,"name":"n0","score":0})");
}

// A process exporting over an existing file in a loop, as a byte copy and as
// JSON Lines by turns, is killed at random points; the file is then always
// one export whole.
TEST(CsvExport, SurvivesTheExportingProcessBeingKilled) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/csv/csv_export_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = fw::test::fresh_dir("export-kill");
  fs::create_directory(dir / "out");
  // The text grows to at least 6 MiB, so writing it takes long enough for a kill to land in the
  // middle.
  std::string a = "id,mark,note\n";
  for (int i = 0; a.size() < (6u << 20); ++i) a += std::to_string(i) + ",a,some text that fills the row\n";
  write_file(dir / "src.csv", a);
  CsvFiles files;
  // The header is set to true as in the child process; a different setting would name the columns
  // differently, and the child's JSON Lines would not match b.
  const std::string id = open_in(files, dir / "src.csv", {std::nullopt, std::nullopt, true});
  ExportOptions o = csv_to(dir / "b.jsonl");
  o.format = ExportFormat::Jsonl;
  ASSERT_TRUE(csv_export(files, id, o, Events().sink()).ok());
  // The two contents allowed after a kill are a, the source's own bytes that a byte copy yields,
  // and b, the same rows as JSON Lines made here in advance.
  const std::string b = read_all(dir / "b.jsonl");
  ASSERT_NE(a, b);
  // The target starts as one of the two whole versions, so a kill before the first export has
  // finished must also leave an accepted file.
  write_file(dir / "out" / "x.csv", b);
  fw::test::expect_whole_versions_under_kills(child, dir / "out" / "x.csv", a, b, {(dir / "src.csv").string()});
}

}  // namespace
}  // namespace fw::csv
