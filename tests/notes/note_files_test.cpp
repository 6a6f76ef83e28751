// Reading and saving notes: conflict detection, permission bits, the
// temporary sibling (synced before the rename, gone after a failure), free
// names, creating and importing, and a save killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"
#include "support/file_size_limit.hpp"
#include "support/sync_recorder.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// Drives the calls that put notes on disk and checks both their answer and the bytes left behind.
// A save writes to a hidden sibling, .n.md.saving for n.md, and renames it over the note; several
// tests look for or plant that exact name, so they must follow any change to it. Creating and
// importing never replace a note but move on to a numbered name. Failures are provoked for real,
// with a size limit, a planted link, competing threads and a killed process. kTime ends in 123 ms,
// so rounding to whole seconds would show in the conflict table.
constexpr uint64_t kTime = 1700000000123;

TEST(NotesSave, ConflictDetectionTable) {
  struct Case {
    const char* what;
    bool file_exists;
    // The modification time the caller last saw, in milliseconds; without a value no comparison is
    // made.
    std::optional<uint64_t> expected;
    bool saved;
  };
  // Only an exact match passes: one millisecond either way is a conflict, so a file that looks
  // older than expected is refused too. Zero is compared like any other time and does not mean "no
  // check". A missing file has nothing to conflict with and is created.
  const Case cases[] = {
      {"same time", true, kTime, true},
      {"one millisecond later", true, kTime + 1, false},
      {"one millisecond earlier", true, kTime - 1, false},
      {"zero", true, 0, false},
      {"no check asked", true, std::nullopt, true},
      {"file gone: created without a conflict", false, kTime - 5000, true},
  };
  for (const Case& c : cases) {
    // A new root for each case, so the "file gone" case does not find a note left by an earlier
    // one.
    std::string root = fresh_root();
    fs::path file = fs::path(root) / "Notes" / "n.md";
    if (c.file_exists) {
      write_file(file, "old");
      set_mtime_ms(file, kTime);  // plus a sub-millisecond part that must not count
    }
    auto r = write_note_checked(root, NotesSection::Notes, "n.md", "new", c.expected);
    EXPECT_EQ(r.ok(), c.saved) << c.what << ": " << (r ? "" : r.message());
    // A refused save must leave the old text, not merely report the conflict.
    EXPECT_EQ(read_file(file), c.saved ? "new" : "old") << c.what;
    if (!c.saved) {
      EXPECT_EQ(r.message(), "CONFLICT: n.md was changed outside Fennowick.") << c.what;
    }
    if (c.saved) {
      EXPECT_EQ(r->size, 3u);
      EXPECT_FALSE(fs::exists(fs::path(root) / "Notes" / ".n.md.saving"));
    }
  }
}

TEST(NotesSave, SyncsTheNewTextBeforeTheRenameAndTheFolderAfter) {
  // The helper program is found through this variable; if it is unset the test fails instead of
  // being skipped.
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string root = fresh_root();
  fs::path file = fs::path(root) / "Notes" / "n.md";
  write_file(file, "old");
  // The save runs in a separate program, which gets the root, the path and the new text as
  // arguments, so its sync calls can be recorded from outside.
  fw::test::expect_synced_replace(
      fw::test::run_recording_syncs({std::string(build) + "/tests/notes/notes_save_child", root, "n.md", "new"}), file);
  EXPECT_EQ(read_file(file), "new");
}

// A save whose write fails (here past a file-size limit, as on a full disk)
// leaves the note as it was and no temporary beside it, for a note saved over
// and for a new one.
TEST(NotesSave, AFailedWriteLeavesTheNoteAndNoTemporary) {
  std::string root = fresh_root();
  const fs::path notes = fs::path(root) / "Notes";
  write_file(notes / "n.md", "old");
  // 65536 characters against a limit of 4096, so the write breaks off after it has begun.
  const std::string big(64 * 1024, 'x');
  for (const char* name : {"n.md", "fresh.md"}) {
    // Declared outside the inner block, with a placeholder failure, so the result outlives the
    // limit.
    Result<NoteEntry> saved = fail("not run");
    {
      // The block ends the limit's lifetime before the checks below run.
      fw::test::FileSizeLimit full(4096);
      saved = write_note_checked(root, NotesSection::Notes, name, big, std::nullopt);
    }
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.message(), std::string("Cannot write ") + name + ": " + fw::test::kFileSizeLimitText);
    EXPECT_FALSE(fs::exists(notes / (std::string(".") + name + ".saving"))) << name;
  }
  EXPECT_EQ(read_file(notes / "n.md"), "old");
  // The name of a new note may only appear once its text is complete, so a failed first save
  // leaves nothing under it.
  EXPECT_FALSE(fs::exists(notes / "fresh.md"));
}

TEST(NotesSave, AnsweredEntryIsFreshAndFolderIsCreated) {
  std::string root = fresh_root();
  ASSERT_TRUE(write_note_checked(root, NotesSection::Notes, "a/b/c.md", "# First\n", std::nullopt));
  ASSERT_TRUE(walk_section(root, NotesSection::Notes));  // the entry is cached now
  auto r = write_note_checked(root, NotesSection::Notes, "a/b/c.md", "# Second title\n", std::nullopt);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->path, "a/b/c.md");
  // The title must come from the text just saved, not from the entry the walk cached for "#
  // First".
  EXPECT_EQ(r->title, "Second title");
  // "# Second title" is 14 bytes and the newline makes 15.
  EXPECT_EQ(r->size, 15u);
}

TEST(NotesSave, KeepsPermissionBitsOfTheNote) {
  std::string root = fresh_root();
  fs::path file = fs::path(root) / "Notes" / "private.md";
  // 0444 is the telling case: a rename needs write permission on the folder, not on the note, so a
  // read-only note can be saved and has to stay read-only.
  for (mode_t mode : {0600, 0640, 0444, 0755}) {
    write_file(file, "old");
    ::chmod(file.c_str(), mode);
    auto r = write_note_checked(root, NotesSection::Notes, "private.md", "new", std::nullopt);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(read_file(file), "new");
  }
  // A new note follows the file-creation mask.
  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(write_note_checked(root, NotesSection::Notes, "fresh.md", "x", std::nullopt));
  // With a mask of 022, for example, this gives 0644. The mask can only be read by setting it,
  // which is why it is set and put back above.
  EXPECT_EQ(mode_of(fs::path(root) / "Notes" / "fresh.md"), 0666 & ~mask);
}

TEST(NotesSave, LeftoverTemporaryLinkIsNeverFollowed) {
  std::string root = fresh_root();
  fs::path outside = fw::test::fresh_dir("victim") / "victim.txt";
  write_file(outside, "untouched");
  fs::path notes = fs::path(root) / "Notes";
  write_file(notes / "n.md", "old");
  // Takes the temporary's name beforehand. A save that opened this name through the link would
  // overwrite victim.txt.
  fs::create_symlink(outside, notes / ".n.md.saving");
  auto r = write_note_checked(root, NotesSection::Notes, "n.md", "new", std::nullopt);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(read_file(outside), "untouched");
  EXPECT_EQ(read_file(notes / "n.md"), "new");
}

TEST(NotesSave, ReadReplacesInvalidUtf8) {
  std::string root = fresh_root();
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  write_file(fs::path(root) / "Notes" / "bad.txt",
             "a\xFF"
             "b");
  auto r = read_note(root, NotesSection::Notes, "bad.txt");
  ASSERT_TRUE(r);
  // The invalid byte becomes U+FFFD, three bytes in UTF-8, so the content is longer than the file.
  EXPECT_EQ(r->content,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(r->meta.path, "bad.txt");
  auto missing = read_note(root, NotesSection::Notes, "none.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Cannot read none.md: No such file or directory");
}

TEST(NotesCreate, FreeNamesAndOpenExisting) {
  std::string root = fresh_root();
  struct Case {
    std::string asked;
    std::string got;
  };
  // The rows share one root and build on each other, so their order matters. Numbers start at 2,
  // go before the extension and count per folder: ideas/a.md is free although a.md is taken. The
  // extension keeps its case.
  const Case cases[] = {
      {"a.md", "a.md"},
      {"a.md", "a 2.md"},
      {"a.md", "a 3.md"},
      {"ideas/a.md", "ideas/a.md"},
      {"ideas/a.md", "ideas/a 2.md"},
      {"Plan.MD", "Plan.MD"},
      {"Plan.MD", "Plan 2.MD"},
  };
  for (const Case& c : cases) {
    auto r = create_note(root, NotesSection::Notes, c.asked, "text of " + c.got, false);
    ASSERT_TRUE(r) << c.asked << ": " << r.message();
    EXPECT_EQ(r->path, c.got);
    EXPECT_EQ(read_file(fs::path(root) / "Notes" / c.got), "text of " + c.got);
  }
  // With true as the last argument an existing note is opened instead of a free name being taken,
  // and the text passed in is dropped.
  auto opened = create_note(root, NotesSection::Notes, "a.md", "ignored", true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->path, "a.md");
  EXPECT_EQ(read_file(fs::path(root) / "Notes" / "a.md"), "text of a.md");
  // A name without an extension gets its number at the end.
  write_file(fs::path(root) / "Notes" / "README", "x");
  // README is written directly to disk because create_note refuses names without a note extension.
  EXPECT_EQ(*free_name(root, NotesSection::Notes, "README"), "README 2");
}

TEST(NotesCreate, ANameOfAnotherKindIsRefusedBecauseItWouldNeverBeListed) {
  std::string root = fresh_root();
  struct Case {
    NotesSection section;
    std::string path;
    std::string refusal;  // empty: created and listed
  };
  // "ideas/plan." ends in a dot and so has an empty extension, like README. The refusal names the
  // extensions of the section asked, while Plan.MD passes because case is ignored.
  const Case cases[] = {
      {NotesSection::Notes, "README",
       "README cannot be created here: the name must end in a note extension such as .md or .txt."},
      {NotesSection::Notes, "ideas/plan.",
       "ideas/plan. cannot be created here: the name must end in a note extension such as .md or .txt."},
      {NotesSection::Notes, "photo.png",
       "photo.png cannot be created here: the name must end in a note extension such as .md or .txt."},
      {NotesSection::Notes, "ideas/Plan.MD", ""},
      {NotesSection::Drawings, "sketch.md", "sketch.md cannot be created here: the name must end in .excalidraw."},
      {NotesSection::Drawings, "sketch.excalidraw", ""},
      {NotesSection::Requests, "api.md", "api.md cannot be created here: the name must end in .http or .rest."},
      {NotesSection::Requests, "api.http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = create_note(root, c.section, c.path, "x", false);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(r) << r.message();
    auto listed = walk_section(root, c.section);
    ASSERT_TRUE(listed);
    bool found = false;
    // Ties creating to listing: whatever create_note accepts, the walk of the same section has to
    // show.
    for (const auto& e : *listed) found = found || e.path == c.path;
    EXPECT_TRUE(found);
  }
  EXPECT_FALSE(fs::exists(fs::path(root) / "Notes" / "README"));
}

TEST(NotesCreate, ConcurrentCreatesNeverReplaceEachOther) {
  std::string root = fresh_root();
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each writer touches only its own element, so no lock is
  // needed.
  std::vector<std::string> paths(kWriters);
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      auto r = create_note(root, NotesSection::Notes, "Untitled.md", "writer " + std::to_string(i), false);
      if (r) paths[i] = r->path;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  // Distinct names show that no two writers were given the same one; the distinct contents below
  // show that no text was replaced by another.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
  std::set<std::string> contents;
  for (const auto& p : paths) contents.insert(read_file(fs::path(root) / "Notes" / p));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kWriters));
}

TEST(NotesImport, CopiesAsTextUnderAFreeName) {
  std::string root = fresh_root();
  fs::path src = fw::test::fresh_dir("import") / "x.md";
  write_file(src, "bad \xC3 byte");
  write_file(fs::path(root) / "Notes" / "inbox" / "x.md", "taken");
  auto r = import_note_file(root, NotesSection::Notes, src.string(), "inbox");
  ASSERT_TRUE(r) << r.message();
  // inbox/x.md is taken, so the copy gets the number 2, while x.md is still free at the top of the
  // section.
  EXPECT_EQ(r->path, "inbox/x 2.md");
  // 0xC3 announces a two-byte character but a space follows, so that byte alone is replaced and
  // the space survives.
  EXPECT_EQ(read_file(fs::path(root) / "Notes" / "inbox" / "x 2.md"), "bad \xEF\xBF\xBD byte");
  auto top = import_note_file(root, NotesSection::Notes, src.string(), "");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, "x.md");
  // A directory as the source is turned down with its own sentence, without a path.
  EXPECT_EQ(import_note_file(root, NotesSection::Notes, "/", "").message(), "That is not a file.");
  auto missing = import_note_file(root, NotesSection::Notes, "/no/such/y.md", "");
  EXPECT_EQ(missing.message(), "Cannot read /no/such/y.md: No such file or directory");
}

// A child process saves two versions of a note in a loop and is killed at a
// random moment; the note is always one whole version, never a mix or empty.
TEST(NotesSave, KilledDuringSaveLeavesOldOrNewNote) {
  std::string root = fresh_root();
  fs::path file = fs::path(root) / "Notes" / "big.md";
  // Different letters and lengths, so a mixture, or a shorter text followed by the tail of the
  // longer one, matches neither.
  const std::string a(512 * 1024, 'a'), b(384 * 1024, 'b');
  ASSERT_TRUE(write_note_checked(root, NotesSection::Notes, "big.md", a, std::nullopt));
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        // Starts with b, because a is already on disk, and then alternates, so every save changes
        // the content.
        auto r = write_note_checked(root, NotesSection::Notes, "big.md", i % 2 ? a : b, std::nullopt);
        // _exit leaves without running the exit handlers and buffers copied from the test process.
        // Code 3 means that a save failed.
        if (!r) ::_exit(3);
      }
    }
    // The wait grows from 5 ms to 82 ms over the twelve rounds, so the kill lands at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ended through _exit(3) was not killed by a signal, so a failed save is caught
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";
    std::string now = read_file(file);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    // A later save still works, whatever the killed one left behind.
    ASSERT_TRUE(write_note_checked(root, NotesSection::Notes, "big.md", a, std::nullopt));
  }
}

}  // namespace
}  // namespace fw::notes
