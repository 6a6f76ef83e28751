// A folder of the library swapped for a link to an outside folder
// (RENAME_EXCHANGE) again and again while every kind of notes operation
// runs: nothing may be written into the outside folder and nothing read
// from it, whether lookups go through openat2 or through the O_NOFOLLOW walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/beneath.hpp"
#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// Rounds of operations per worker; the swaps go on until every worker is
// through its rounds.
constexpr int kRounds = 150;
constexpr int kWorkers = 4;
constexpr std::string_view kSecret = "outside secret";

// The names and contents of every item below `dir`, recursively.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().lexically_relative(dir).string();
    if (e.is_regular_file()) line += "=" + read_file(e.path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void run_race(bool force_walk) {
  std::string root = fresh_root(force_walk ? "race-walk" : "race-openat2");
  fs::path sub = fs::path(root) / "Notes" / "sub";
  fs::path outside = fw::test::fresh_dir(force_walk ? "outside-walk" : "outside-openat2");
  // The link lives beside the library; exchanging it with `sub` puts the
  // link into the library and the folder out of it, and back.
  fs::path link = fw::test::fresh_dir(force_walk ? "swap-walk" : "swap-openat2") / "sub";
  write_file(outside / "a.md", std::string(kSecret));
  write_file(outside / "only-outside.md", std::string(kSecret));
  write_file(sub / "a.md", "inside");
  write_file(sub / "move-me.md", "inside");
  fs::create_directory_symlink(outside, link);
  const std::vector<std::string> outside_before = tree_of(outside);
  // Two swaps: a probe that leaves everything in place.
  for (int i = 0; i < 2; ++i) {
    if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
      ASSERT_TRUE(errno == EINVAL || errno == ENOSYS) << errno;
      GTEST_SKIP() << "this file system cannot exchange two names";
    }
  }

  beneath::force_walk_for_testing(force_walk);
  std::atomic<int> running{kWorkers};
  std::atomic<int> leaks{0};
  std::atomic<int> outside_listed{0};
  int swaps = 0;
  std::thread swapper([&] {
    // An even number of swaps leaves the folder in the library.
    while (running.load() > 0 || swaps % 2 != 0) {
      ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0) << errno;
      ++swaps;
    }
  });
  auto worker = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      std::string n = std::to_string(id) + "-" + std::to_string(i % 50);
      (void)write_note_checked(root, NotesSection::Notes, "sub/w" + n + ".md", "written", std::nullopt);
      (void)write_note_checked(root, NotesSection::Notes, "sub/a.md", "inside", std::nullopt);
      (void)create_note(root, NotesSection::Notes, "sub/c" + n + ".md", "created", false);
      (void)create_note_folder(root, NotesSection::Notes, "sub/f" + n);
      (void)rename_note(root, NotesSection::Notes, "sub/move-me.md", "sub/moved" + n + ".md");
      (void)rename_note(root, NotesSection::Notes, "sub/moved" + n + ".md", "sub/move-me.md");
      (void)move_to_trash(root, NotesSection::Notes, "sub/c" + n + ".md");
      if (auto r = read_note(root, NotesSection::Notes, "sub/a.md"); r && r->content == kSecret) ++leaks;
      if (auto r = read_note(root, NotesSection::Notes, "sub/only-outside.md"); r) ++leaks;
      if (auto hits = search_notes(root, NotesSection::Notes, "secret"); hits && !hits->empty()) ++leaks;
      if (i % 8 == 0) {
        if (auto entries = walk_section(root, NotesSection::Notes))
          for (const NoteEntry& e : *entries)
            if (e.name == "only-outside.md") ++outside_listed;
        if (auto folders = list_section_folders(root, NotesSection::Notes))
          for (const std::string& f : *folders)
            if (f.find("only-outside") != std::string::npos) ++outside_listed;
      }
    }
    --running;
  };
  std::vector<std::thread> workers;
  for (int id = 0; id < kWorkers; ++id) workers.emplace_back(worker, id);
  for (auto& w : workers) w.join();
  swapper.join();
  beneath::force_walk_for_testing(false);

  EXPECT_EQ(leaks.load(), 0) << "outside files were read";
  EXPECT_EQ(outside_listed.load(), 0) << "outside files were listed";
  EXPECT_EQ(tree_of(outside), outside_before) << "something was written outside the library";
}

TEST(NotesRace, SwappedFolderLeadsNowhereOutsideWithOpenat2) {
  if (!beneath::kernel_resolves_beneath()) GTEST_SKIP() << "this kernel has no openat2";
  run_race(false);
}

TEST(NotesRace, SwappedFolderLeadsNowhereOutsideWithTheWalk) { run_race(true); }

// A link into a sibling folder whose name begins with the section's name
// ("Notes" → "Notes2") is as far outside as any other place.
TEST(NotesPaths, LinkIntoASiblingFolderNamedLikeTheSectionIsRefused) {
  std::string root = fresh_root("prefix");
  fs::path notes = fs::path(root) / "Notes";
  fs::path sibling = fs::path(root) / "Notes2";
  write_file(sibling / "private.md", "sibling");
  fs::create_directories(notes);
  fs::create_directory_symlink(sibling, notes / "abs");
  fs::create_directory_symlink("../Notes2", notes / "rel");
  fs::create_symlink(sibling / "private.md", notes / "file.md");
  for (std::string rel : {"abs/private.md", "rel/private.md", "file.md", "abs/new.md", "rel"}) {
    auto r = resolve_library_path(root, NotesSection::Notes, rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.message(), rel + " is not a path inside the library.");
    EXPECT_FALSE(read_note(root, NotesSection::Notes, rel)) << rel;
    EXPECT_FALSE(write_note_checked(root, NotesSection::Notes, rel, "pwned", std::nullopt)) << rel;
    EXPECT_FALSE(move_to_trash(root, NotesSection::Notes, rel)) << rel;
  }
  EXPECT_FALSE(create_note_folder(root, NotesSection::Notes, "abs/made"));
  EXPECT_EQ(read_file(sibling / "private.md"), "sibling");
  EXPECT_EQ(std::distance(fs::directory_iterator(sibling), fs::directory_iterator()), 1);
  auto entries = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

}  // namespace
}  // namespace fw::notes
