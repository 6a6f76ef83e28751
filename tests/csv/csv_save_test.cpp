// Save: the new file against a reference rewrite (line ends, quoted line
// breaks, last records without a line end, deletions, edits), its index
// against a fresh scan, the commands, and a saving process killed at random
// points. What every text viewer's save does alike is in tests/viewer.
#include "csv/csv_save.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "csv/csv_edits.hpp"
#include "csv/csv_filter_jobs.hpp"
#include "csv_job_util.hpp"
#include "csv_test_util.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/save_race.hpp"
#include "support/sync_recorder.hpp"
#include "support/test_support.hpp"

namespace fw::csv {
namespace {

namespace fs = std::filesystem;
using testing::Events;
using testing::open_in;
using testing::read_all;
using testing::write_file;

// The file a save must produce: records cut by the quote rule, deleted ones
// left out, edited ones replaced with the record's own line end.
std::string reference_rewrite(const std::string& bytes, const std::map<uint64_t, std::string>& edits,
                              const std::set<uint64_t>& deleted, char d = ',', char q = '"') {
  // Records are numbered from the start of the file, a header included, so the keys of edits and
  // deleted are record numbers. Each length leaves out the closing line feed but counts a carriage
  // return before it.
  const auto ref = testing::reference_scan(bytes, d, q);
  std::string out;
  for (uint64_t r = 0; r < ref.starts.size(); ++r) {
    const uint64_t start = ref.starts[r], len = ref.lengths[r];
    // Only a record that runs to the end of the bytes has no line feed. In "a\n1\n2" the last
    // record starts at 4 with length 1, and 5 is not below the size of 5.
    const bool has_lf = start + len < bytes.size();
    // Tested before the edits, so a record that is both edited and deleted vanishes together with
    // its line end.
    if (deleted.count(r)) continue;
    auto e = edits.find(r);
    if (e == edits.end()) {
      out += bytes.substr(start, len + (has_lf ? 1 : 0));
      continue;
    }
    out += e->second;
    // The edit text carries no line end, so the old one is put back: "1\r\n" has length 2 with its
    // last byte a carriage return, and gets "\r\n". The length check keeps an empty line from
    // looking at the byte before its own start.
    if (has_lf) out += (len > 0 && bytes[start + len - 1] == '\r') ? "\r\n" : "\n";
  }
  return out;
}

void expect_same_index(const RecordIndex& got, const RecordIndex& want, const std::string& what) {
  EXPECT_EQ(got.file_size, want.file_size) << what;
  // The index must carry the time of the file as it now stands on disk, not of the one that was
  // replaced.
  EXPECT_EQ(got.mtime_ms, want.mtime_ms) << what;
  EXPECT_EQ(got.num_records, want.num_records) << what;
  EXPECT_EQ(got.max_record_bytes, want.max_record_bytes) << what;
  EXPECT_EQ(got.trailing_bytes, want.trailing_bytes) << what;
  EXPECT_EQ(got.blocks, want.blocks) << what;
}

// Saves and checks the file, the entry and its index.
void save_and_check(CsvFiles& files, const std::string& id, const fs::path& p, const std::string& expected,
                    const std::string& what) {
  Events events;
  auto saved = csv_save(files, id, events.sink());
  // A failed ASSERT leaves only this helper; the calling test goes on with its next case.
  ASSERT_TRUE(saved.ok()) << what << ": " << saved.message();
  testing::expect_same_text(read_all(p), expected, what);
  // Exactly one "done" may arrive, and the size must hold before done[0] is read below.
  const auto done = events.of_type("done");
  ASSERT_EQ(done.size(), 1u) << what;
  EXPECT_EQ(done[0]["bytes"], expected.size()) << what;
  // The same id must still be open after the save, now describing the new file with no edits
  // pending.
  auto file = files.find(id);
  EXPECT_TRUE(file->edits.edited.empty() && file->edits.deleted.empty()) << what;
  EXPECT_EQ(file->edits.bytes, 0u);
  EXPECT_FALSE(file->filter_result.has_value()) << what;
  EXPECT_FALSE(file->saving);
  viewer::ScanProgress progress;
  // Scans the saved file from scratch with the delimiter and quote the entry holds, since another
  // dialect could cut the records elsewhere.
  auto fresh = csv_index_build(p.string(), file->dialect.delimiter, file->dialect.quote, progress);
  ASSERT_TRUE(fresh.ok());
  expect_same_index(file->index, *fresh, what);
  // The cache holds the new index too.
  auto cached = csv_index_load(csv_index_dir(), p.string(), file->dialect.delimiter, file->dialect.quote);
  ASSERT_TRUE(cached.has_value()) << what;
  expect_same_index(*cached, *fresh, what);
  // The scan knows nothing of a header, so the count includes it: "a,b\n9,9\n3,4\n" gives 3 rows
  // written.
  EXPECT_EQ(done[0]["rowsWritten"], fresh->num_records) << what;
}

TEST(CsvSave, WritesEditsAndDeletionsIntoTheFile) {
  const fs::path dir = fw::test::fresh_dir("save-table");
  // Rows here are numbered as the commands take them: with a header, row 0 is record 1, without
  // one it is record 0.
  struct Case {
    const char* what;
    std::string bytes;
    bool header;
    std::map<uint64_t, std::string> rows_edited;
    std::set<uint64_t> rows_deleted;
    std::string expected;
  };
  // In the mixed case, rows 0 and 1 of "a\n1\r\n2\n3\r\n" become "X\r\n" and "Y\n", each with the
  // end its own record had. Where a quoted field never closes, the last record takes in the final
  // line feed too, so its replacement "z" ends the file without one.
  const Case cases[] = {
      {"LF", "a,b\n1,2\n3,4\n", true, {{0, "9,9"}}, {}, "a,b\n9,9\n3,4\n"},
      {"CR LF kept on the edited record", "a,b\r\n1,2\r\n3,4\r\n", true, {{1, "x,y"}}, {}, "a,b\r\n1,2\r\nx,y\r\n"},
      {"mixed ends kept per record", "a\n1\r\n2\n3\r\n", true, {{0, "X"}, {1, "Y"}}, {}, "a\nX\r\nY\n3\r\n"},
      {"last record without LF edited", "a\n1\n2", true, {{1, "Z"}}, {}, "a\n1\nZ"},
      {"last record without LF deleted", "a\n1\n2", true, {}, {1}, "a\n1\n"},
      {"quoted line break deleted", "a,b\n\"x\ny\",1\n2,3\n", true, {}, {0}, "a,b\n2,3\n"},
      {"quoted line break edited",
       "a,b\r\n\"x\r\ny\",1\r\n2,3\r\n",
       true,
       {{0, "\"p\nq\",2"}},
       {},
       "a,b\r\n\"p\nq\",2\r\n2,3\r\n"},
      {"header kept, row 0 deleted", "h\nr0\nr1\n", true, {}, {0}, "h\nr1\n"},
      {"edited and deleted is left out", "h\nr0\nr1\nr2\n", true, {{1, "new"}}, {1}, "h\nr0\nr2\n"},
      {"no header: row 0 is record 0", "r0\nr1\n", false, {{0, "first"}}, {1}, "first\n"},
      {"everything deleted", "h\nr0\n", true, {}, {0}, "h\n"},
      {"empty lines are records", "h\n\n\nx\n", true, {{1, "mid"}}, {0}, "h\nmid\nx\n"},
      {"a quoted field open to the end, edited", "h\nr0\n\"x\ny\n", true, {{1, "z"}}, {}, "h\nr0\nz"},
      {"a record before an open quoted field", "h\nr0\n\"x\n", true, {{0, "R"}}, {}, "h\nR\n\"x\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = dir / ("f" + std::to_string(n++) + ".csv");
    write_file(p, c.bytes);
    // A new set of open files for each case, so no edit or filter carries over from the one
    // before.
    CsvFiles files;
    const std::string id = open_in(files, p, {std::nullopt, std::nullopt, c.header});
    for (const auto& [row, text] : c.rows_edited) ASSERT_TRUE(csv_set_record(files, id, row, text).ok()) << c.what;
    // Deletions come after the edits, which is the order the "edited and deleted" case goes
    // through.
    for (uint64_t row : c.rows_deleted) ASSERT_TRUE(csv_toggle_delete_row(files, id, row).ok()) << c.what;
    // Without a filter set here, the check in save_and_check that no filter result remains would
    // pass even if the save left filters alone.
    ASSERT_TRUE(csv_filter_rows(files, id, {0}).ok());
    save_and_check(files, id, p, c.expected, c.what);
  }
}

TEST(CsvSave, MatchesAReferenceRewriteOnGeneratedFiles) {
  const fs::path dir = fw::test::fresh_dir("save-ref");
  // The fixed seed repeats the same sizes and edits on each run. The generator is shared by the
  // whole loop, so an added or removed draw changes the files and edits that follow it.
  std::mt19937 rng(99);
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    // Seed 24 is tested first because it also divides by 4: it gets 10 MiB, seeds 4 to 20 in steps
    // of 4 get 3 MiB, and the others 2000 to 61999 bytes.
    const size_t size = seed == 24 ? (10u << 20) : seed % 4 == 0 ? (3u << 20) : 2000 + rng() % 60000;
    const std::string bytes = testing::generate_csv(seed, size);
    const fs::path p = dir / ("g" + std::to_string(seed) + ".csv");
    write_file(p, bytes);
    CsvFiles files;
    // Opened without a header, so row numbers equal the record numbers that reference_rewrite
    // expects.
    const std::string id = open_in(files, p, {",", "\"", false});
    const uint64_t records = files.find(id)->index.num_records;
    std::map<uint64_t, std::string> edits;
    std::set<uint64_t> deleted;
    // A file without records skips the loop, as the remainder by zero below would be undefined.
    for (int k = 0; k < 40 && records; ++k) {
      const uint64_t r = rng() % records;
      if (rng() % 3 == 0) {
        if (csv_toggle_delete_row(files, id, r).ok()) {
          // Mirrors the toggle: a record already marked is unmarked, otherwise it is marked. A
          // refused toggle leaves the set as it was.
          if (!deleted.erase(r)) deleted.insert(r);
        }
      } else {
        // With k 5 and r 12 this is a single record of three fields: edit5, a quoted field holding
        // a doubled quote and a line break, and 12. A save or scan that ignored the quotes would
        // count two records.
        const std::string text = "edit" + std::to_string(k) + ",\"q\"\"uoted\nfield\"," + std::to_string(r);
        ASSERT_TRUE(csv_set_record(files, id, r, text).ok());
        // A later edit of the same record replaces the earlier one. An edit of a deleted record is
        // kept too, and shows in the expected file only if a later toggle brings the record back.
        edits[r] = text;
      }
    }
    if (edits.empty() && deleted.empty()) continue;
    save_and_check(files, id, p, reference_rewrite(bytes, edits, deleted), "seed " + std::to_string(seed));
  }
}

TEST(CsvSave, ThroughTheDispatcher) {
  const fs::path dir = fw::test::fresh_dir("save-cmd");
  write_file(dir / "d.csv", "a,b\n1,2\n3,4\n");
  auto& app = fw::test::headless_app();
  auto opened = fw::test::invoke(app, "csv_open",
                                 Json{{"source", {{"kind", "local"}, {"path", (dir / "d.csv").string()}}}}.dump());
  const Json id = opened.value["id"];
  // The value holds the delimiter, so the saved record must quote it: "3,4" becomes "\"x,y\",4".
  fw::test::invoke(app, "csv_set_cell", Json{{"id", id}, {"row", 1}, {"column", 0}, {"value", "x,y"}}.dump());
  fw::test::invoke(app, "csv_toggle_delete_row", Json{{"id", id}, {"row", 0}}.dump());
  auto saved = fw::test::invoke(app, "csv_save", Json{{"id", id}, {"onEvent", "__CHANNEL__:4"}}.dump(), true);
  ASSERT_TRUE(saved.ok) << saved.value;
  // The command itself answers null; the outcome of the save travels in the channel's messages.
  EXPECT_EQ(saved.value, nullptr);
  ASSERT_FALSE(saved.messages.empty());
  EXPECT_EQ(saved.messages.front().message["type"], "done");
  EXPECT_EQ(read_all(dir / "d.csv"), "a,b\n\"x,y\",4\n");
  auto status = fw::test::invoke(app, "csv_edit_status", Json{{"id", id}}.dump());
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(status.value.dump(), R"({"editedRows":0,"deletedRows":0,"bytes":0,"full":false})");
  // Rows are renumbered by the save: with the old row 0 gone, the edited row 1 now answers as row
  // 0.
  auto row = fw::test::invoke(app, "csv_get_row", Json{{"id", id}, {"row", 0}}.dump());
  EXPECT_EQ(row.value, Json({"x,y", "4"}));
}

// After a byte-order mark a quoted header is one field; the mark stays in
// the file through edits of the rows and of record 0 itself.
TEST(CsvSave, AQuotedFieldAfterTheByteOrderMarkKeepsTheMark) {
  const fs::path dir = fw::test::fresh_dir("save-bom");
  const std::string mark = "\xEF\xBB\xBF";
  // The quote comes right after the mark. If the mark counted as field text, the quote would not
  // open the field and the comma in "a,b" would split the header into three columns.
  write_file(dir / "d.csv", mark + "\"a,b\",c\r\n1,2\r\n\"x\ny\",3\r\n");
  auto& app = fw::test::headless_app();
  auto opened = fw::test::invoke(app, "csv_open",
                                 Json{{"source", {{"kind", "local"}, {"path", (dir / "d.csv").string()}}}}.dump());
  ASSERT_TRUE(opened.ok) << opened.value;
  // Three records less the header; the line break inside "x\ny" does not start another.
  EXPECT_EQ(opened.value["numRows"], 2);
  ASSERT_EQ(opened.value["columns"].size(), 2u);
  EXPECT_EQ(opened.value["columns"][0]["name"], "a,b");
  EXPECT_EQ(opened.value["columns"][1]["name"], "c");
  const Json id = opened.value["id"];
  EXPECT_EQ(fw::test::invoke(app, "csv_get_row", Json{{"id", id}, {"row", 1}}.dump()).value, Json({"x\ny", "3"}));
  fw::test::invoke(app, "csv_set_cell", Json{{"id", id}, {"row", 0}, {"column", 1}, {"value", "9"}}.dump());
  auto saved = fw::test::invoke(app, "csv_save", Json{{"id", id}, {"onEvent", "__CHANNEL__:4"}}.dump(), true);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(read_all(dir / "d.csv"), mark + "\"a,b\",c\r\n1,9\r\n\"x\ny\",3\r\n");
  fw::test::invoke(app, "csv_close", Json{{"id", id}}.dump());

  // Without a header record 0 is row 0: its first field is written after the mark.
  Json args = {{"source", {{"kind", "local"}, {"path", (dir / "d.csv").string()}}}, {"hasHeader", false}};
  opened = fw::test::invoke(app, "csv_open", args.dump());
  ASSERT_TRUE(opened.ok) << opened.value;
  const Json plain = opened.value["id"];
  EXPECT_EQ(fw::test::invoke(app, "csv_get_row", Json{{"id", plain}, {"row", 0}}.dump()).value, Json({"a,b", "c"}));
  // A whole cell is found by reading forward from the record start, by the same rule.
  for (const auto& [column, text] : {std::pair<int, const char*>{0, "a,b"}, {1, "c"}})
    EXPECT_EQ(fw::test::invoke(app, "csv_get_cell", Json{{"id", plain}, {"row", 0}, {"column", column}}.dump()).value,
              text);
  fw::test::invoke(app, "csv_set_cell", Json{{"id", plain}, {"row", 0}, {"column", 0}, {"value", "z"}}.dump());
  saved = fw::test::invoke(app, "csv_save", Json{{"id", plain}, {"onEvent", "__CHANNEL__:4"}}.dump(), true);
  ASSERT_TRUE(saved.ok) << saved.value;
  // The new value needs no quotes, so the field is written bare, yet the mark stays in front of it
  // and the untouched fields and records keep their bytes.
  EXPECT_EQ(read_all(dir / "d.csv"), mark + "z,c\r\n1,9\r\n\"x\ny\",3\r\n");
  fw::test::invoke(app, "csv_close", Json{{"id", plain}}.dump());
}

// A process saving in a loop is killed at random points; the file is then
// always the old version or the new one, never a mixture, a loss or a
// truncation.
TEST(CsvSave, SyncsTheNewCopyBeforeTheRenameAndTheFolderAfter) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  // Must stop the test here, because building a std::string from a null pointer is undefined.
  ASSERT_NE(build, nullptr);
  const fs::path dir = fw::test::fresh_dir("save-sync");
  // Row 0 is marked "a", so the child's one save turns it to "b". Row 1 is not a multiple of 97
  // and must come through unchanged.
  write_file(dir / "sync.csv", "id,mark,note\n0,a,x\n1,a,y\n");
  fw::test::expect_synced_replace(fw::test::run_recording_syncs({std::string(build) + "/tests/csv/csv_save_child",
                                                                 (dir / "sync.csv").string(), "--once"}),
                                  dir / "sync.csv");
  EXPECT_EQ(read_all(dir / "sync.csv"), "id,mark,note\n0,b,x\n1,a,y\n");
}

TEST(CsvSave, SurvivesTheSavingProcessBeingKilled) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/csv/csv_save_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = fw::test::fresh_dir("save-kill");
  const fs::path p = dir / "kill.csv";
  std::string a = "id,mark,note\n";
  for (int i = 0; a.size() < (6u << 20); ++i) a += std::to_string(i) + ",a,some text that fills the row\n";
  write_file(p, a);
  // The other version: every 97th row's mark turned to "b".
  std::string b;
  {
    const auto ref = testing::reference_scan(a);
    std::map<uint64_t, std::string> edits;
    // Starts at 1 because record 0 is the header: the child's rows 0, 97, 194 are records 1, 98,
    // 195 here. The step must match the child's, or its saved file would equal neither version.
    for (uint64_t r = 1; r < ref.starts.size(); r += 97) {
      std::string rec = a.substr(ref.starts[r], ref.lengths[r]);
      // The first ",a," is the mark column, as the number before it holds no comma.
      const size_t c = rec.find(",a,");
      rec.replace(c, 3, ",b,");
      edits[r] = rec;
    }
    // The child picks the next mark from row 0 of the file it opens, so its saves alternate
    // between these two texts.
    b = reference_rewrite(a, edits, {});
  }
  // With equal versions the check below could not tell an old file from a new one.
  ASSERT_NE(a, b);
  fw::test::expect_whole_versions_under_kills(child, p, a, b);
}

// Ten processes that opened one file each save an edit of their own at once:
// the first rename keeps its edit and every other process is refused as the
// file changed on disk, none answering that it saved an edit the file lost.
TEST(CsvSave, OfSeveralProcessesSavingAtOnceOnlyTheFirstReplacesTheFile) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/csv/csv_save_child";
  const fs::path dir = fw::test::fresh_dir("save-race");
  const fs::path p = dir / "race.csv";
  std::string a = "id,mark,note\n";
  for (int i = 0; a.size() < (6u << 20); ++i) a += std::to_string(i) + ",a,some text that fills the row\n";
  write_file(p, a);
  constexpr int kSavers = 10;
  std::vector<std::vector<std::string>> args;
  // Savers take rows 1000, 2000 and so on to 10000, one each, so every edit can be told apart in
  // the final file. Six MiB of rows of under 40 bytes reach far beyond row 10000.
  for (int k = 0; k < kSavers; ++k) args.push_back({p.string(), "--race", std::to_string(1000 * (k + 1))});
  const std::vector<std::string> answers = fw::test::race_savers(child, args);
  // Compared word for word with the child's answer, so a change to the save's sentence must be
  // made here too.
  const std::string refused =
      "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its rows. "
      "Nothing was saved. Reopen the file to see its new contents.";
  const std::string now = read_all(p);
  int saved = 0;
  for (int k = 0; k < kSavers; ++k) {
    // Data row n starts with the number n, so the row can be found by its text. The line feed in
    // front and the comma behind tie the match to the whole number: "\n1000,won," matches neither
    // row 10000 nor row 11000.
    const bool kept = now.find("\n" + std::to_string(1000 * (k + 1)) + ",won,") != std::string::npos;
    if (answers[k] == "saved") {
      ++saved;
      EXPECT_TRUE(kept) << "process " << k << " answered saved, but its edit is not in the file";
    } else {
      EXPECT_EQ(answers[k], refused) << "process " << k;
      EXPECT_FALSE(kept) << "process " << k;
    }
  }
  // The loop accepts refusals from all ten, so this count is what also demands that one save
  // succeeds.
  EXPECT_EQ(saved, 1);
}

}  // namespace
}  // namespace fw::csv
