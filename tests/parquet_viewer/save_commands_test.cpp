// Saving around the edge: the command's refusals, a save over the open file
// (which reopens it, so later reads see the new file), cancels and the free
// space check that leave the target as it was, row groups refilled to the
// source's largest, and a saving process killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "columnar/display.hpp"
#include "parquet/duckdb_oracle.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/save_race.hpp"
#include "support/sync_recorder.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fw {
namespace {

using fw::test::call;

namespace fs = std::filesystem;
namespace col = fw::columnar;
using parquet::SaveRows;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `rows` rows of id, mark ("a") and a note, in row groups of `group` rows.
std::string write_file(const fs::path& path, int64_t rows, int64_t group) {
  col::ArrayBuilder ids(col::int64()), marks(col::utf8()), notes(col::utf8());
  for (int64_t i = 0; i < rows; ++i) {
    ids.append_value(i);
    marks.append_string("a");
    notes.append_string("some text that fills the row " + std::to_string(i * 7919 % 100003));
  }
  auto schema = std::make_shared<col::Schema>();
  schema->fields = {col::field("id", col::int64(), false), col::field("mark", col::utf8()),
                    col::field("note", col::utf8())};
  col::RecordBatch b{schema, rows, {ids.finish(), marks.finish(), notes.finish()}};
  auto sink = parquet::FileSink::create(path.string());
  EXPECT_TRUE(sink);
  parquet::WriterOptions opts;
  opts.max_rows_per_row_group = group;
  auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  EXPECT_TRUE(w) << w.message();
  if (rows > 0) {
    EXPECT_TRUE((*w)->write(b));
  }
  EXPECT_TRUE((*w)->close());
  return path.string();
}

std::string open_file(const std::string& path) {
  auto out = call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
  EXPECT_TRUE(out.ok) << out.value;
  return out.ok ? out.value["id"].get<std::string>() : "";
}

// Names in the folder other than the given ones.
std::vector<std::string> others_in(const fs::path& dir, std::initializer_list<std::string> known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

Json save_args(const std::string& id) { return {{"id", id}, {"onEvent", "__CHANNEL__:1"}}; }

std::vector<Json> events(const test::Outcome& out) {
  std::vector<Json> e;
  for (const auto& m : out.messages)
    if (!m.end) e.push_back(m.message);
  return e;
}

TEST(ParquetSaveCommand, RefusalsComeBeforeAnythingIsWritten) {
  const fs::path dir = test::fresh_dir("save-refusals");
  const std::string path = write_file(dir / "r.parquet", 20, 10);
  const std::string before = read_all(path);
  const std::string id = open_file(path);
  fs::create_symlink(path, dir / "link.parquet");
  struct Case {
    const char* label;
    Json extra;
    std::string answer;
  };
  const std::string subset =
      "Saving a subset of the rows cannot overwrite the original — every row left out would be lost. Choose a new "
      "file to write it to.";
  const std::vector<Case> cases = {
      {"nothing staged", Json::object(), "There is nothing to save."},
      {"nothing staged, Save As", {{"dest", (dir / "new.parquet").string()}}, "There is nothing to save."},
      {"subset without a destination", {{"rows", {{"kind", "updated"}}}}, subset},
      {"subset onto the open file", {{"rows", {{"kind", "range"}, {"start", 0}}}, {"dest", path}}, subset},
      {"subset onto the open file through a link",
       {{"rows", {{"kind", "rows"}, {"rows", {1}}}}, {"dest", (dir / "link.parquet").string()}},
       subset},
      {"subset onto the open file by another spelling",
       {{"rows", {{"kind", "updated"}}}, {"dest", (dir / "." / "r.parquet").string()}},
       subset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json args = save_args(id);
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    auto out = call("parquet_save", args, true);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.answer);
    EXPECT_TRUE(events(out).empty()) << "refusals send no event";
  }
  EXPECT_EQ(read_all(path), before);
  EXPECT_EQ(others_in(dir, {"r.parquet", "link.parquet"}), std::vector<std::string>{});
  // A range subset to a new file needs no edits at all.
  auto out = call("parquet_save",
                  {{"id", id},
                   {"onEvent", "__CHANNEL__:1"},
                   {"dest", (dir / "part.parquet").string()},
                   {"rows", {{"kind", "range"}, {"start", 15}}}},
                  true);
  ASSERT_TRUE(out.ok) << out.value;
  auto e = events(out);
  ASSERT_EQ(e.size(), 1u) << "a quick save sends only its done event";
  EXPECT_EQ(e[0]["type"], "done");
  EXPECT_EQ(e[0]["report"]["rows"], 5);
}

TEST(ParquetSaveCommand, SavingOverTheOpenFileReopensItAndClearsTheEdits) {
  const fs::path dir = test::fresh_dir("save-over");
  const std::string path = write_file(dir / "o.parquet", 3000, 1000);
  const uint64_t old_size = fs::file_size(path);
  const std::string id = open_file(path);
  ASSERT_TRUE(call("parquet_filter_rows", {{"id", id}, {"rows", {2998, 2999}}}).ok);
  for (int row : {0, 1, 2, 1500}) ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", row}}).ok);
  ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 2999}, {"column", 1}, {"value", "last"}}).ok);

  auto out = call("parquet_save", save_args(id), true);
  ASSERT_TRUE(out.ok) << out.value;
  auto e = events(out);
  ASSERT_FALSE(e.empty());
  const Json report = e.back()["report"];
  EXPECT_EQ(e.back()["type"], "done");
  EXPECT_EQ(report["path"], path);
  EXPECT_EQ(report["overwrote"], true);
  EXPECT_EQ(report["previousBytes"], old_size);
  EXPECT_EQ(report["rows"], 2996);
  EXPECT_EQ(report["bytes"], fs::file_size(path));
  EXPECT_EQ(call("parquet_edit_status", {{"id", id}}).value,
            Json::parse(R"({"cells":0,"rows":0,"deleted":0,"bytes":0,"readOnly":false})"));
  // Reads now follow the new file: 2996 rows, the last one edited, and the
  // old filter's row numbers are gone with it.
  EXPECT_EQ(call("parquet_filter_status", {{"id", id}}).value["active"], false);
  auto last = call("parquet_read_window", {{"id", id}, {"start", 2994}, {"limit", 10}, {"columns", {0, 1}}});
  ASSERT_TRUE(last.ok) << last.value;
  EXPECT_EQ(last.value["len"], 2);
  EXPECT_EQ(last.value["columns"][0]["values"], Json::array({"2998", "2999"}));
  EXPECT_EQ(last.value["columns"][1]["values"], Json::array({"a", "last"}));
  auto first = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 1}, {"columns", {0}}});
  EXPECT_EQ(first.value["columns"][0]["values"], Json::array({"3"}));
  EXPECT_EQ(others_in(dir, {"o.parquet"}), std::vector<std::string>{});
  test::Duck duck;
  auto count = duck.query_one("SELECT count(*), sum(id) FROM read_parquet(" + test::sql_quote(path) + ")");
  ASSERT_TRUE(count) << count.message();
  EXPECT_EQ(col::value_text(count->columns[0], 0), "2996");
  EXPECT_EQ(col::value_text(count->columns[1], 0), std::to_string(2999 * 3000 / 2 - 0 - 1 - 2 - 1500));
}

// A Save As reads the rows through the model of the file as it was opened:
// a source another program replaced or rewrote since has other bytes where
// the model's pages were, so the save declines and writes nothing.
TEST(ParquetSaveCommand, SaveAsFromASourceChangedSinceItWasOpenedDeclines) {
  for (const bool by_rename : {true, false}) {
    SCOPED_TRACE(by_rename ? "replaced by a rename" : "rewritten in place");
    const fs::path dir = test::fresh_dir("save-as-changed");
    const std::string path = write_file(dir / "s.parquet", 20, 10);
    const std::string id = open_file(path);
    ASSERT_TRUE(call("parquet_set_cell", {{"id", id}, {"row", 3}, {"column", 1}, {"value", "edited"}}).ok);
    if (by_rename) {
      write_file(dir / "other.parquet", 30, 7);
      fs::rename(dir / "other.parquet", path);
    } else {
      write_file(path, 30, 7);
    }
    const std::string changed = read_all(path);
    auto out = call("parquet_save",
                    {{"id", id}, {"onEvent", "__CHANNEL__:1"}, {"dest", (dir / "new.parquet").string()}}, true);
    ASSERT_FALSE(out.ok) << "the save went ahead: " << out.value;
    EXPECT_NE(out.value.get<std::string>().find("was changed on disk after it was opened"), std::string::npos)
        << out.value;
    EXPECT_FALSE(fs::exists(dir / "new.parquet"));
    EXPECT_EQ(read_all(path), changed);
    EXPECT_EQ(others_in(dir, {"s.parquet"}), std::vector<std::string>{});
  }
}

TEST(ParquetSaveCommand, AFileOpenedThroughALinkIsSavedWhereTheLinkPoints) {
  const fs::path dir = test::fresh_dir("save-link");
  fs::create_directory(dir / "real");
  const std::string real = write_file(dir / "real" / "data.parquet", 10, 10);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, dir / "link.parquet");
  const std::string id = open_file((dir / "link.parquet").string());
  ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", 0}}).ok);
  auto out = call("parquet_save", save_args(id), true);
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(events(out).back()["report"]["overwrote"], true);
  EXPECT_TRUE(fs::is_symlink(dir / "link.parquet"));
  auto saved = parquet::parquet_open_local(real);
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_EQ((*saved)->num_rows(), 9u);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(others_in(dir / "real", {"data.parquet"}), std::vector<std::string>{});
}

TEST(ParquetSaveCommand, CancelBeforeASaveIsLostAndOneSaveRunsAtATime) {
  const fs::path dir = test::fresh_dir("save-cancel");
  const std::string path = write_file(dir / "c.parquet", 600000, 100000);
  const std::string id = open_file(path);
  ASSERT_TRUE(call("parquet_toggle_delete_row", {{"id", id}, {"row", 5}}).ok);
  EXPECT_EQ(call("parquet_save_cancel", {{"id", id}}).value, nullptr);
  const std::string dest = (dir / "copy.parquet").string();
  // The first save is held before it writes while a second one is asked
  // for and a cancel arrives.
  std::atomic<bool> started{false};
  parquet::test_hooks::save_started = [&](const std::atomic<bool>& cancel) {
    started = true;
    test::wait_until([&] { return cancel.load(); }, "the cancel");
  };
  test::Outcome first;
  std::thread runner([&] {
    first = call("parquet_save", {{"id", id}, {"onEvent", "__CHANNEL__:1"}, {"dest", dest}}, true);
  });
  test::wait_until([&] { return started.load(); }, "the first save");
  auto second = call("parquet_save", {{"id", id}, {"onEvent", "__CHANNEL__:2"}, {"dest", dest}}, true);
  EXPECT_EQ(call("parquet_save_cancel", {{"id", id}}).value, nullptr);
  runner.join();
  parquet::test_hooks::save_started = nullptr;
  EXPECT_EQ(second.value,
            "A save of this file is already running. Wait for it to finish, or cancel it, before saving again.");
  EXPECT_EQ(first.value, "Save cancelled. The file on disk is unchanged.");
  auto e = events(first);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back(), Json::parse(R"({"type":"failed","message":"Save cancelled. The file on disk is unchanged."})"));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(others_in(dir, {"c.parquet"}), std::vector<std::string>{});
  // The flag raised by that cancel does not stop the next save.
  auto again = call("parquet_save", {{"id", id}, {"onEvent", "__CHANNEL__:1"}, {"dest", dest}}, true);
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(events(again).back()["report"]["rows"], 599999);
  EXPECT_EQ(call("parquet_edit_status", {{"id", id}}).value["deleted"], 1) << "a save elsewhere keeps the edits";
}

class ParquetSaveBody : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::fresh_dir("save-body");
    path = write_file(dir / "b.parquet", 1500, 1000);
    auto opened = parquet::parquet_open_local(path);
    ASSERT_TRUE(opened) << opened.message();
    file = *opened;
    edits.deleted = {3};
    before = read_all(path);
  }

  fs::path dir;
  std::string path, before;
  std::shared_ptr<const parquet::ParquetFile> file;
  parquet::EditState edits;
};

TEST_F(ParquetSaveBody, CancelledAtAnyPointLeavesTheTargetAndNoTemporaryFile) {
  for (int stop_after : {0, 1, 2}) {
    SCOPED_TRACE(stop_after);
    std::atomic<bool> cancel{stop_after == 0};
    int batches = 0;
    auto out = parquet::parquet_save_run(*file, path, path, edits, SaveRows{}, cancel, [&](uint64_t, uint64_t) {
      if (++batches == stop_after) cancel = true;
    });
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), "Save cancelled. The file on disk is unchanged.");
    EXPECT_TRUE(out.failed_with(ErrorKind::Cancelled));
    EXPECT_EQ(read_all(path), before);
    EXPECT_EQ(others_in(dir, {"b.parquet"}), std::vector<std::string>{});
  }
}

TEST_F(ParquetSaveBody, FreeSpaceMustCoverTheFileAndAMargin) {
  const uint64_t needed = file->file_size + 33554432;
  std::atomic<bool> cancel{false};
  auto with_free = [&](std::optional<uint64_t> free) {
    return parquet::parquet_save_run(*file, path, (dir / "out.parquet").string(), edits, SaveRows{}, cancel, {},
                                     [free](const fs::path&) { return free; });
  };
  auto short_by_one = with_free(needed - 1);
  ASSERT_FALSE(short_by_one.ok());
  EXPECT_EQ(short_by_one.message(),
            "Not enough free space to save. A Parquet save writes a complete new file beside the target and renames "
            "it into place, so it needs about 32 MB free, but only 32 MB is available.");
  EXPECT_FALSE(fs::exists(dir / "out.parquet"));
  EXPECT_EQ(others_in(dir, {"b.parquet"}), std::vector<std::string>{});
  for (std::optional<uint64_t> free : {std::optional<uint64_t>(needed), std::optional<uint64_t>()}) {
    auto ok = with_free(free);
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(ok->rows, 1499u);
  }
}

// A full disk is said once, in the system's words: the file's own writes
// add no "write failed" of their own to the save's sentence.
TEST_F(ParquetSaveBody, AFullDiskIsSaidOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto begun = parquet::parquet_rewrite_begin("/dev/full", *file, SaveRows{}, edits);
  ASSERT_FALSE(begun.ok());
  EXPECT_EQ(begun.message(), "Cannot start writing Parquet: the disk is full; free some space and try again");
}

TEST_F(ParquetSaveBody, RowGroupsAreFilledToTheLargestOfTheSource) {
  // Source row groups of 1000 and 500; ten rows dropped.
  for (uint64_t r = 100; r < 110; ++r) edits.deleted.insert(r);
  edits.deleted.erase(3);
  std::atomic<bool> cancel{false};
  const std::string out = (dir / "refilled.parquet").string();
  auto saved = parquet::parquet_save_run(*file, path, out, edits, SaveRows{}, cancel, {});
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(saved->rows, 1490u);
  EXPECT_FALSE(saved->overwrote);
  auto reopened = parquet::parquet_open_local(out);
  ASSERT_TRUE(reopened);
  std::vector<int64_t> groups;
  for (const auto& g : (*reopened)->metadata->file.row_groups) groups.push_back(g.num_rows);
  EXPECT_EQ(groups, (std::vector<int64_t>{1000, 490}));
}

TEST_F(ParquetSaveBody, AFileWithoutRowGroupsSavesItsSchema) {
  const std::string empty = write_file(dir / "empty.parquet", 0, 10);
  auto model = parquet::parquet_open_local(empty);
  ASSERT_TRUE(model);
  ASSERT_EQ((*model)->num_row_groups(), 0u);
  std::atomic<bool> cancel{false};
  SaveRows updated;
  updated.kind = SaveRows::Kind::Updated;
  const std::string out = (dir / "empty-out.parquet").string();
  auto saved = parquet::parquet_save_run(**model, empty, out, {}, updated, cancel, {});
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(saved->rows, 0u);
  test::Duck duck;
  auto described = duck.query_one(
      "SELECT string_agg(column_name || ' ' || column_type, ', ') FROM (DESCRIBE "
      "SELECT * FROM read_parquet(" +
      test::sql_quote(out) + "))");
  ASSERT_TRUE(described) << described.message();
  EXPECT_EQ(col::value_text(described->columns[0], 0), "id BIGINT, mark VARCHAR, note VARCHAR");
}

TEST_F(ParquetSaveBody, LzoColumnsAreRefusedWithASentence) {
  auto meta = std::make_shared<parquet::ParquetMetadata>(*file->metadata);
  meta->file.row_groups[0].columns[1].meta_data->codec = parquet::Codec::LZO;
  parquet::ParquetFile lzo = *file;
  lzo.metadata = meta;
  auto options = parquet::rewrite_options(lzo);
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.message(),
            "Column 'mark' is compressed with LZO, which cannot be written. This file cannot be saved; export it "
            "instead.");
}

// A process saving over its file in a loop is killed at random points; the
// file is then always a whole Parquet file of the old rows or the new ones.
TEST(ParquetSaveCrash, TheNewCopyIsSyncedBeforeTheRenameAndTheFolderAfter) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const fs::path dir = test::fresh_dir("save-sync");
  const std::string p = write_file(dir / "sync.parquet", 300, 100);
  test::expect_synced_replace(
      test::run_recording_syncs({std::string(build) + "/tests/parquet_viewer/parquet_save_child", p, "--once"}), p);
}

TEST(ParquetSaveCrash, KillingTheSavingProcessLeavesTheOldOrTheNewFile) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/parquet_viewer/parquet_save_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = test::fresh_dir("save-kill");
  const int64_t rows = 200000;
  const std::string p = write_file(dir / "kill.parquet", rows, 50000);
  test::Duck duck;
  const std::string check =
      "SELECT count(*), sum(id), count(DISTINCT mark) FILTER (WHERE id % 97 = 0), "
      "min(mark) FILTER (WHERE id % 97 = 0), count(*) FILTER (WHERE id % 97 <> 0 AND mark <> 'a') "
      "FROM read_parquet(" +
      test::sql_quote(p) + ")";
  int saw_a = 0, saw_b = 0;
  test::kill_saver_rounds(
      child, p, 20, 60, std::chrono::microseconds(600000),
      [&](int round) {
        auto got = duck.query_one(check);
        ASSERT_TRUE(got) << "round " << round << ": " << got.message();
        EXPECT_EQ(col::value_text(got->columns[0], 0), std::to_string(rows));
        EXPECT_EQ(col::value_text(got->columns[1], 0), std::to_string(rows * (rows - 1) / 2));
        EXPECT_EQ(col::value_text(got->columns[2], 0), "1") << "round " << round << ": a mix of old and new rows";
        EXPECT_EQ(col::value_text(got->columns[4], 0), "0");
        (col::value_text(got->columns[3], 0) == "a" ? saw_a : saw_b)++;
      },
      [&] { return saw_a > 0 && saw_b > 0; });
}

// Ten processes that opened one 200,000-row file each save an edit of their
// own row at once: a save that answers done has every edit that landed
// before it (only one can, as all opened the same file), and every other
// process is refused as the file changed on disk.
TEST(ParquetSaveCrash, OfSeveralProcessesSavingAtOnceNoneLosesAnotherOnesEdit) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/parquet_viewer/parquet_save_child";
  const fs::path dir = test::fresh_dir("save-race");
  const std::string p = write_file(dir / "race.parquet", 200000, 50000);
  constexpr int kSavers = 10;
  std::vector<std::vector<std::string>> args;
  for (int k = 0; k < kSavers; ++k) args.push_back({p, "--race", std::to_string(19997 * (k + 1))});
  const std::vector<std::string> answers = test::race_savers(child, args);
  const std::string refused =
      "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its rows. "
      "Nothing was saved. Reopen the file to see its new contents.";
  test::Duck duck;
  auto won =
      duck.query_one("SELECT count(*), coalesce(string_agg(id::VARCHAR, ',' ORDER BY id), '') FROM read_parquet(" +
                     test::sql_quote(p) + ") WHERE mark = 'won'");
  ASSERT_TRUE(won) << won.message();
  const std::string kept = "," + col::value_text(won->columns[1], 0).value_or("") + ",";
  int saved = 0;
  for (int k = 0; k < kSavers; ++k) {
    const bool in_file = kept.find("," + std::to_string(19997 * (k + 1)) + ",") != std::string::npos;
    if (answers[k] == "saved") {
      ++saved;
      EXPECT_TRUE(in_file) << "process " << k << " answered saved, but its edit is not in the file";
    } else {
      EXPECT_EQ(answers[k], refused) << "process " << k;
      EXPECT_FALSE(in_file) << "process " << k;
    }
  }
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(col::value_text(won->columns[0], 0), std::to_string(saved));
  EXPECT_EQ(others_in(dir, {"race.parquet"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace fw
