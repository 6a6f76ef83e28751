// The walk of a section: what is listed, in which order, and how the entry
// cache follows changes to the files.
#include <gtest/gtest.h>

#include <algorithm>

#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// Builds small libraries on disk and compares what walk_section answers for them. paths_of reduces
// the entries to their paths, in the order the walk gave them, so whole lists can be compared at
// once. Where order or caching matters, the tests set modification times themselves, since the
// times of quick successive writes cannot be predicted. The walk keeps entries from one call to
// the next, so a test that rewrites a file has to control both its size and its time.
std::vector<std::string> paths_of(const std::vector<NoteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(NotesWalk, MissingSectionIsCreatedAndEmpty) {
  std::string root = fresh_root();
  auto entries = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_TRUE(fs::is_directory(root + "/Notes"));
}

TEST(NotesWalk, SkipsHiddenToolFoldersLinksAndOtherKinds) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  const char* listed[] = {"a.md", "deep/er/b.txt", "vendor/c.md", "Plan.MD", "d.excalidraw"};
  const char* hidden[] = {".hidden.md",     ".git/x.md", "node_modules/x.md",
                          "cache/x.md",     "venv/x.md", "vendor2/vendor/x.md",
                          "archive.tar.gz", "README",    "__pycache__/x.md"};
  for (const char* p : listed) write_file(n / p, "x");
  for (const char* p : hidden) write_file(n / p, "x");
  // The marker files turn ordinary folders into tool folders: vendor2/vendor holds modules.txt and
  // is passed over, while vendor has none and keeps c.md in the list. node_modules and __pycache__
  // are skipped without a marker.
  write_file(n / "cache" / "CACHEDIR.TAG", "Signature");
  write_file(n / "venv" / "pyvenv.cfg", "home = /usr");
  write_file(n / "vendor2" / "vendor" / "modules.txt", "");
  fs::create_symlink(n / "a.md", n / "link.md");
  fs::create_directory_symlink(n / "deep", n / "linked-folder");
  auto entries = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(entries);
  auto got = paths_of(*entries);
  // The walk puts the newest first and these files were written moments apart, so the paths are
  // sorted before comparing. Byte order puts "Plan.MD" ahead of "a.md".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Plan.MD", "a.md", "d.excalidraw", "deep/er/b.txt", "vendor/c.md"}));
}

TEST(NotesWalk, NewestFirstThenPathBytes) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  for (const char* p : {"a.md", "B.md", "c.md", "sub/z.md"}) write_file(n / p, "x");
  // The times are set after all the writes, because a write moves them. a.md and B.md tie at 5000,
  // and the tie goes by bytes: "B" (0x42) comes before "a" (0x61).
  set_mtime_ms(n / "a.md", 5000);
  set_mtime_ms(n / "B.md", 5000);
  set_mtime_ms(n / "c.md", 9000);
  set_mtime_ms(n / "sub/z.md", 1000);
  auto entries = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(entries);
  EXPECT_EQ(paths_of(*entries), (std::vector<std::string>{"c.md", "B.md", "a.md", "sub/z.md"}));
  EXPECT_EQ((*entries)[0].modified_ms, 9000u);
}

TEST(NotesWalk, EntryFieldsDependOnTheSection) {
  std::string root = fresh_root();
  std::string text = "# Heading\nSome text #tag\n";
  write_file(fs::path(root) / "Notes" / "x.md", text);
  write_file(fs::path(root) / "Notes" / "d.excalidraw", "{\"type\":\"excalidraw\"}");
  write_file(fs::path(root) / "x.md", text);
  write_file(fs::path(root) / "Requests" / "api.http", "### Ping\nGET /ping\n");

  auto notes = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 2u);
  // The two files may carry either order of times, so the entries are told apart by name, not by
  // position.
  const NoteEntry& x = (*notes)[0].name == "x.md" ? (*notes)[0] : (*notes)[1];
  const NoteEntry& d = (*notes)[0].name == "x.md" ? (*notes)[1] : (*notes)[0];
  EXPECT_EQ(x.title, "Heading");
  EXPECT_EQ(x.preview, "Some text #tag");
  EXPECT_EQ(x.tags, std::vector<std::string>{"tag"});
  EXPECT_EQ(x.ext, "md");
  EXPECT_EQ(x.size, text.size());
  EXPECT_GT(x.modified_ms, 0u);
  // A drawing is titled by its file name without the extension and has no preview, although the
  // file has content.
  EXPECT_EQ(d.title, "d");
  EXPECT_EQ(d.preview, "");

  // The same file as an outside folder: stem only, nothing read.
  auto folder = walk_section(root, NotesSection::Folder);
  ASSERT_TRUE(folder);
  // The root also contains the Notes and Requests folders, so the entry is looked up by path
  // rather than expected alone.
  auto it = std::find_if(folder->begin(), folder->end(), [](const NoteEntry& e) { return e.path == "x.md"; });
  ASSERT_NE(it, folder->end());
  EXPECT_EQ(it->title, "x");
  EXPECT_EQ(it->preview, "");
  EXPECT_TRUE(it->tags.empty());

  auto requests = walk_section(root, NotesSection::Requests);
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 1u);
  ASSERT_EQ((*requests)[0].requests.size(), 1u);
  // The text after "###" becomes the request's name; in this section it yields no tags.
  EXPECT_EQ((*requests)[0].requests[0].name, "Ping");
  EXPECT_TRUE((*requests)[0].tags.empty());
}

TEST(NotesWalk, CacheFollowsSizeAndTime) {
  std::string root = fresh_root();
  fs::path file = fs::path(root) / "Notes" / "n.md";
  // "# One" and "# Two" both take 6 bytes with the newline, so the size cannot give the first
  // rewrite away.
  write_file(file, "# One\n");
  set_mtime_ms(file, 1700000000000);
  ASSERT_EQ((*walk_section(root, NotesSection::Notes))[0].title, "One");

  // Same size, same time: the cached entry is served (the file is not read).
  write_file(file, "# Two\n");
  // Puts back the time that the write has just moved; without this the entry would be rebuilt.
  set_mtime_ms(file, 1700000000000);
  EXPECT_EQ((*walk_section(root, NotesSection::Notes))[0].title, "One");

  // Only the time changes: rebuilt.
  set_mtime_ms(file, 1700000001000);
  EXPECT_EQ((*walk_section(root, NotesSection::Notes))[0].title, "Two");

  // Only the size changes: rebuilt.
  write_file(file, "# Three\n");
  // The time is the same as in the step before, so only the growth from 6 to 8 bytes can trigger
  // the rebuild.
  set_mtime_ms(file, 1700000001000);
  EXPECT_EQ((*walk_section(root, NotesSection::Notes))[0].title, "Three");

  // Forgetting the path rebuilds it even when size and time match.
  write_file(file, "# Tree!\n");
  set_mtime_ms(file, 1700000001000);
  // The path is deliberately spelled with "//" and "/./": forgetting must find the entry however
  // the path is written. "# Tree!" is again 8 bytes, so nothing else would cause a rebuild.
  forget_cached_entry(fs::path(root + "//Notes/./n.md"));
  EXPECT_EQ((*walk_section(root, NotesSection::Notes))[0].title, "Tree!");
}

TEST(NotesWalk, UnreadableSectionFolderFails) {
  std::string root = fresh_root();
  fs::create_directories(root + "/Notes/sub");
  write_file(root + "/Notes/ok.md", "x");
  ::chmod((root + "/Notes/sub").c_str(), 0);
  // Without capabilities, so the permission bits hold even for root.
  EXPECT_TRUE(fw::test::run_unprivileged([&] {
    // The sub-folder case has to run first, since the section folder itself loses its permissions
    // further down.
    auto partial = walk_section(root, NotesSection::Notes);
    EXPECT_TRUE(partial) << "an unreadable sub-folder is passed over";
    if (partial) {
      EXPECT_EQ(partial->size(), 1u);
    }
    ::chmod((root + "/Notes").c_str(), 0);
    // Unlike a sub-folder, the section folder itself being unreadable fails the whole walk, so it
    // is not mistaken for an empty section.
    auto r = walk_section(root, NotesSection::Notes);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.message(), "Cannot read " + root + "/Notes: Permission denied");
    }
    return true;
  }));
  ::chmod((root + "/Notes").c_str(), 0755);
  ::chmod((root + "/Notes/sub").c_str(), 0755);
}

TEST(NotesWalk, NameOrderIgnoresCase) {
  // A plain byte comparison would put "Beta" first, as capitals sort before small letters.
  EXPECT_TRUE(name_less_ignoring_case("alpha", "Beta"));
  EXPECT_FALSE(name_less_ignoring_case("Beta", "alpha"));
  EXPECT_TRUE(name_less_ignoring_case("a", "a/b"));
  // In UTF-8 both "É" and "é" start with byte 0xC3, above "z" (0x7A), so the right side is false
  // and Émile must not sort before zoe.
  EXPECT_TRUE(name_less_ignoring_case("Émile", "zoe") == (std::string("émile") < std::string("zoe")));
}

}  // namespace
}  // namespace fw::notes
