// A save replaces its file only while the file at the path is still the one
// it started from: a file whose size, modification time or inode changed in
// the moment between the save's own checks and its rename is kept, and the
// save is refused with its viewer's changed-on-disk sentence. The change is
// made by the replace step's test hook, after every check a save makes
// before it takes the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/replace_file.hpp"
#include "save_kinds.hpp"
#include "support/save_race.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using namespace test::save_kinds;

enum class Change { Size, Time, Inode };

const char* change_name(Change c) {
  switch (c) {
    case Change::Size:
      return "size";
    case Change::Time:
      return "modification time";
    case Change::Inode:
      return "inode";
  }
  return "";
}

// What another program does to `file`.
void change_file(const fs::path& file, Change change) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  switch (change) {
    case Change::Size:
      std::ofstream(file, std::ios::binary | std::ios::app) << "more";
      break;
    case Change::Time: {
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      times[1].tv_sec += 7;
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      break;
    }
    case Change::Inode: {
      // The same bytes and modification time in another file put in its place.
      const fs::path other = file.parent_path() / "other-program.tmp";
      std::ofstream(other, std::ios::binary) << bytes_of(file);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
      ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
      break;
    }
  }
}

std::string refusal(Kind kind) {
  const std::string changed =
      "This file was changed on disk after it was opened, so the unsaved edits may no longer "
      "line up with its ";
  const std::string end = ". Nothing was saved. Reopen the file to see its new contents.";
  switch (kind) {
    case Kind::Csv:
    case Kind::Parquet:
      return changed + "rows" + end;
    case Kind::Jsonl:
      return changed + "lines" + end;
    case Kind::Note:
      return "CONFLICT: big.md was changed outside Fennowick.";
    case Kind::Scan:
      break;
  }
  return "";
}

TEST(ReplaceChecks, AFileChangedJustBeforeTheRenameIsKeptAndTheSaveRefused) {
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet, Kind::Note}) {
    for (Change change : {Change::Size, Change::Time, Change::Inode}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + change_name(change));
      const fs::path file =
          make_file(kind, test::fresh_dir(std::string("changed-") + kind_name(kind) + "-" + change_name(change)));
      std::string changed;
      int calls = 0;
      test_hooks::before_replace = [&](const std::string& name) {
        if (name != file.filename().string() || calls++ > 0) return;
        change_file(file, change);
        changed = bytes_of(file);
      };
      Status saved = save_file(kind, file);
      test_hooks::before_replace = nullptr;
      ASSERT_EQ(calls, 1) << "the save did not reach its rename";
      if (saved) {
        ADD_FAILURE() << "the save replaced a file another program had just changed";
        continue;
      }
      EXPECT_EQ(saved.message(), refusal(kind));
      EXPECT_EQ(bytes_of(file), changed);
      EXPECT_EQ(temps_of(file), std::vector<std::string>{});
    }
  }
}

// A file that another program changed after it was opened and before the
// save began is kept too: the save never reads rows from the other file
// through the description of the one it opened.
TEST(ReplaceChecks, AFileChangedAfterItWasOpenedIsKeptAndTheSaveRefused) {
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet}) {
    for (Change change : {Change::Size, Change::Time, Change::Inode}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + change_name(change));
      const fs::path file =
          make_file(kind, test::fresh_dir(std::string("opened-") + kind_name(kind) + "-" + change_name(change)));
      std::string changed;
      Status saved = save_file(kind, file, [&] {
        change_file(file, change);
        changed = bytes_of(file);
      });
      if (saved) {
        ADD_FAILURE() << "the save replaced a file another program had changed since it was opened";
        continue;
      }
      EXPECT_EQ(saved.message(), refusal(kind));
      EXPECT_EQ(bytes_of(file), changed);
      EXPECT_EQ(temps_of(file), std::vector<std::string>{});
    }
  }
}

// The same file, untouched, is replaced: the refusal comes from the change.
TEST(ReplaceChecks, AnUnchangedFileIsReplaced) {
  for (Kind kind : {Kind::Csv, Kind::Jsonl, Kind::Parquet, Kind::Note}) {
    SCOPED_TRACE(kind_name(kind));
    const fs::path file = make_file(kind, test::fresh_dir(std::string("unchanged-") + kind_name(kind)));
    const std::string before = bytes_of(file);
    int calls = 0;
    test_hooks::before_replace = [&](const std::string& name) { calls += name == file.filename().string(); };
    Status saved = save_file(kind, file);
    test_hooks::before_replace = nullptr;
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(bytes_of(file), before);
    EXPECT_EQ(temps_of(file), std::vector<std::string>{});
  }
}

// Another process exports over a file while this one saves it: the export
// stops at the moment before it puts its file in place, the save replaces
// the file then, and the export, let go, keeps the saved file and says so,
// rather than both answering that they wrote the file while the export's
// rename drops the save. The same for a file made at a destination that was
// free when the export began.
TEST(ReplaceChecks, AnExportOverAFileSavedMeanwhileKeepsTheSave) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/app/export_race_child";
  struct Case {
    const char* exporter;  // the kind of the exported file, "sql", or "convert" (MCP convert_file of a CSV file)
    Kind saved;            // the kind of the file at the destination
    const char* format;
    bool made_meanwhile;  // the destination is free when the export begins
  };
  const Case cases[] = {
      {"csv", Kind::Csv, "csv", false},
      {"jsonl", Kind::Jsonl, "jsonl", false},
      {"parquet", Kind::Parquet, "parquet", false},
      {"sql", Kind::Csv, "csv", false},
      {"sql", Kind::Parquet, "parquet", false},
      {"parquet", Kind::Csv, "csv", false},
      {"csv", Kind::Csv, "jsonl", true},
      {"sql", Kind::Jsonl, "jsonl", true},
      {"convert", Kind::Csv, "csv", false},
      {"convert", Kind::Parquet, "parquet", false},
      {"convert", Kind::Jsonl, "jsonl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exporter) + " export as " + c.format + " over a " + kind_name(c.saved) + " file" +
                 (c.made_meanwhile ? " made meanwhile" : ""));
    const std::string tag = std::string(c.exporter) + "-" + c.format + "-" + kind_name(c.saved);
    const fs::path dir = test::fresh_dir("export-race-" + tag);
    const std::string by = c.exporter;
    const fs::path source = by == "sql" ? fs::path("-")
                                        : make_file(by == "convert" ? Kind::Csv : *kind_of(by),
                                                    test::fresh_dir("export-race-source-" + tag));
    const fs::path made = make_file(c.saved, test::fresh_dir("export-race-made-" + tag));
    const fs::path target = dir / made.filename();
    if (!c.made_meanwhile) fs::copy_file(made, target);
    test::PipedChild exporter = test::spawn_piped(child, {c.exporter, source.string(), target.string(), c.format});
    char ready = 0;
    EXPECT_EQ(::read(exporter.from.get(), &ready, 1), 1);
    EXPECT_EQ(ready, 'r') << "the export did not stop before it put its file in place";
    if (c.made_meanwhile) {
      fs::copy_file(made, target);
    } else {
      Status saved = save_file(c.saved, target);
      ASSERT_TRUE(saved) << saved.message();
    }
    const std::string kept = bytes_of(target);
    if (ready == 'r') {
      EXPECT_EQ(::write(exporter.to.get(), "g", 1), 1);
    }
    bool exited_ok = false;
    EXPECT_EQ(exporter.answer(&exited_ok), kExportTargetChanged);
    EXPECT_TRUE(exited_ok);
    EXPECT_EQ(bytes_of(target), kept) << "the export dropped what the other process wrote";
    EXPECT_EQ(temps_of(target), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace fw
