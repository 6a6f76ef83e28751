// Renames and moves, folders, the library's trash and the adoption of the
// old drawings folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app/raw_names.hpp"
#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// Runs renames, folder moves, trashing and the adoption of drawings on real files below a root
// from fresh_root. Each test writes its files, calls one or more library functions, then checks
// both the answer (a new path, a count or a failure sentence) and what is left on disk. Failures
// come back as values with a message, so a row of a table can hold either outcome. Refused moves
// are followed by checks that the file or folder in the way kept its contents.
TEST(NotesRename, TargetNamesTable) {
  struct Case {
    NotesSection section;
    std::string from, to;
    std::string result;  // new relative path, or the failure sentence
    bool ok;
  };
  // The target gets the section's extension unless it already ends in one the section accepts:
  // "plan.old" becomes plan.old.md, while "b.txt" stays. Requests do not accept .md, so "b.md"
  // becomes b.md.http there. The clash check works on the completed name, which is why "taken"
  // fails just as "taken.md" does. Folders missing on the way to sub/dir/b.md are created.
  const Case cases[] = {
      {NotesSection::Notes, "a.md", "b", "b.md", true},
      {NotesSection::Notes, "a.MD", "b", "b.md", true},
      {NotesSection::Notes, "a.md", "plan.old", "plan.old.md", true},
      {NotesSection::Notes, "a.md", "b.txt", "b.txt", true},
      {NotesSection::Notes, "a.md", "sub/dir/b.md", "sub/dir/b.md", true},
      {NotesSection::Requests, "a.http", "b.md", "b.md.http", true},
      {NotesSection::Notes, "a.md", "taken.md", "taken.md already exists.", false},
      {NotesSection::Notes, "a.md", "taken", "taken.md already exists.", false},
      {NotesSection::Notes, "a.md", "../b.md", "../b.md is not a path inside the library.", false},
      {NotesSection::Notes, "missing.md", "c.md", "Cannot rename missing.md: No such file or directory", false},
  };
  for (const Case& c : cases) {
    std::string root = fresh_root();
    fs::path dir = *section_dir(root, c.section);
    write_file(dir / c.from, "content");
    // The source is written like the others and then removed, so the rename finds nothing there
    // and must report the system's reason.
    if (c.from == "missing.md") fs::remove(dir / c.from);
    // Present in every row, also those that never name it, so the check at the end of the loop
    // catches any rename that touches a bystander.
    write_file(dir / "taken.md", "other");
    auto r = rename_note(root, c.section, c.from, c.to);
    // The streamed text reads the path only from a successful result, since this assertion can
    // fail either way round.
    ASSERT_EQ(r.ok(), c.ok) << c.from << " -> " << c.to << ": " << (r ? r->path : r.message());
    if (c.ok) {
      EXPECT_EQ(r->path, c.result);
      EXPECT_EQ(read_file(dir / c.result), "content");
      EXPECT_FALSE(fs::exists(dir / c.from));
    } else {
      EXPECT_EQ(r.message(), c.result);
    }
    EXPECT_EQ(read_file(dir / "taken.md"), "other");
  }
}

// On a case-sensitive volume a.md and A.md are two notes; a case-only rename
// must not replace the other one.
TEST(NotesRename, CaseOnlyRenames) {
  std::string root = fresh_root();
  fs::path dir = fs::path(root) / "Notes";
  write_file(dir / "a.md", "lower");
  auto r = rename_note(root, NotesSection::Notes, "a.md", "A.md");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->path, "A.md");
  EXPECT_EQ(read_file(dir / "A.md"), "lower");
  // Holds only on a case-sensitive volume; elsewhere a.md would still resolve to the renamed file.
  EXPECT_FALSE(fs::exists(dir / "a.md"));

  write_file(dir / "b.md", "first");
  write_file(dir / "B.md", "second");
  auto clash = rename_note(root, NotesSection::Notes, "b.md", "B.md");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.message(), "B.md already exists.");
  EXPECT_EQ(read_file(dir / "b.md"), "first");
  EXPECT_EQ(read_file(dir / "B.md"), "second");

  // The same name again is no clash with itself.
  auto same = rename_note(root, NotesSection::Notes, "A.md", "A.md");
  ASSERT_TRUE(same) << same.message();
  EXPECT_EQ(read_file(dir / "A.md"), "lower");

  fs::create_directories(dir / "Ideas" / "x");
  // This folder stays empty on purpose: a plain POSIX rename of a directory silently replaces an
  // empty one, so the clash has to be noticed by other means.
  fs::create_directories(dir / "ideas");
  auto folder_clash = rename_note_folder(root, NotesSection::Notes, "Ideas", "ideas");
  ASSERT_FALSE(folder_clash) << "an empty folder of the other case must not be replaced";
  EXPECT_EQ(folder_clash.message(), "ideas already exists.");
  EXPECT_TRUE(fs::exists(dir / "Ideas" / "x"));
  // With the clash gone, the same call must succeed and carry the subfolder x along.
  fs::remove(dir / "ideas");
  auto folder = rename_note_folder(root, NotesSection::Notes, "Ideas", "ideas");
  ASSERT_TRUE(folder) << folder.message();
  EXPECT_EQ(*folder, "ideas");
  EXPECT_TRUE(fs::exists(dir / "ideas" / "x"));
}

TEST(NotesRename, EntryCacheFollowsTheMove) {
  std::string root = fresh_root();
  fs::path dir = fs::path(root) / "Notes";
  write_file(dir / "a.md", "# A title\n");
  // Listing first puts an entry for a.md into the cache, so the rename below starts from a cached
  // entry and not from an unknown file.
  ASSERT_TRUE(walk_section(root, NotesSection::Notes));
  auto r = rename_note(root, NotesSection::Notes, "a.md", "b.md");
  ASSERT_TRUE(r);
  // The title comes from the heading and survives the move, while the name must be the new one.
  EXPECT_EQ(r->title, "A title");
  EXPECT_EQ(r->name, "b.md");
}

TEST(NotesFolders, RenameRules) {
  std::string root = fresh_root();
  fs::path dir = fs::path(root) / "Notes";
  fs::create_directories(dir / "a" / "inner");
  write_file(dir / "file.md", "x");
  fs::create_directories(dir / "taken");
  struct Case {
    std::string from, to, result;
    bool ok;
  };
  // All rows share one root and run in order. The last one really moves a away, so a later row
  // that starts from "a" would fail with "is not a folder". "a/./b/c" shows that the dot is
  // resolved before the test for a move into itself, and a rename to the same name counts as
  // success.
  const Case cases[] = {
      {"a", "a/b", "Cannot move a into itself.", false},   {"a", "a/./b/c", "Cannot move a into itself.", false},
      {"file.md", "x", "file.md is not a folder.", false}, {"nope", "x", "nope is not a folder.", false},
      {"a", "taken", "taken already exists.", false},      {"a", "a", "a", true},
      {"a", "new/place/a2", "new/place/a2", true},
  };
  for (const Case& c : cases) {
    auto r = rename_note_folder(root, NotesSection::Notes, c.from, c.to);
    ASSERT_EQ(r.ok(), c.ok) << c.from << " -> " << c.to << ": " << (r ? *r : r.message());
    EXPECT_EQ(c.ok ? *r : r.message(), c.result);
  }
  // The subfolder made at the start must have travelled with its parent.
  EXPECT_TRUE(fs::is_directory(dir / "new" / "place" / "a2" / "inner"));
}

TEST(NotesFolders, CreateAndList) {
  std::string root = fresh_root();
  fs::path dir = fs::path(root) / "Notes";
  // create_directories returns true only when it made something, so each path here must add at
  // least one new folder.
  for (const char* f : {"Beta", "alpha", "a/b", ".git/objects", "node_modules/pkg", "b/node_modules/x"})
    ASSERT_TRUE(fs::create_directories(dir / f));
  // A link to a folder must not be listed, or alpha would show up a second time as zlink.
  fs::create_directory_symlink(dir / "alpha", dir / "zlink");
  write_file(dir / "note.md", "x");
  // Creating a folder that exists is a success and returns its path; only a file of that name is
  // refused.
  auto made = create_note_folder(root, NotesSection::Notes, "alpha");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "alpha");
  auto deep = create_note_folder(root, NotesSection::Notes, "x//y/");
  ASSERT_TRUE(deep);
  EXPECT_EQ(*deep, "x/y");
  EXPECT_EQ(create_note_folder(root, NotesSection::Notes, "note.md").message(), "note.md is a file.");

  auto list = list_section_folders(root, NotesSection::Notes);
  ASSERT_TRUE(list);
  // The order ignores case, so b comes before Beta, where byte order would put Beta first. Hidden
  // folders and node_modules are missing at every depth: b is listed, b/node_modules is not.
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "a/b", "alpha", "b", "Beta", "x", "x/y"}));
}

TEST(NotesTrash, KeepsTheBytesOfANameThatIsNotUtf8) {
  std::string root = fresh_root("raw-trash");
  fs::path dir = fs::path(root) / "Notes";
  // A Latin-1 note, a folder of such a name, and a lone continuation byte.
  const std::string names[] = {"caf\xE9.md", "d\xFCr", "x\x80y.md"};
  // Needs a file system that accepts any bytes in a name.
  fs::create_directories(dir / names[1]);
  write_file(dir / names[1] / "inner.md", "inner");
  write_file(dir / names[0], "cafe");
  write_file(dir / names[2], "xy");
  for (const auto& name : names) {
    SCOPED_TRACE(raw_name_text(name));
    // The name goes in as text made by raw_name_text, and the answer is turned back by
    // raw_name_bytes. A replacement character anywhere on that way would lose the original byte,
    // and the trashed file could not be found again.
    auto r = move_to_trash(root, NotesSection::Notes, raw_name_text(name));
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD in the answer";
    const fs::path trashed = raw_name_bytes(*r);
    EXPECT_EQ(trashed.parent_path(), fs::path(root) / ".trash" / "Notes");
    EXPECT_TRUE(trashed.filename().native().ends_with(" " + name)) << trashed.filename();
    // For the folder, its inner file is read, which shows that the contents moved with it.
    const fs::path inside = name == names[1] ? trashed / "inner.md" : trashed;
    EXPECT_EQ(read_file(inside), name == names[0] ? "cafe" : name == names[1] ? "inner" : "xy");
    EXPECT_FALSE(fs::exists(dir / name));
  }
}

TEST(NotesTrash, MovesIntoTheSectionTrashWithoutReplacing) {
  std::string root = fresh_root();
  fs::path dir = fs::path(root) / "Notes";
  // Many notes of one name trashed at once: the same millisecond must not
  // make one take the place of another.
  std::vector<std::string> trashed;
  for (int i = 0; i < 20; ++i) {
    write_file(dir / "n.md", "version " + std::to_string(i));
    auto r = move_to_trash(root, NotesSection::Notes, "n.md");
    ASSERT_TRUE(r) << r.message();
    trashed.push_back(*r);
  }
  // A set drops equal texts, so 20 entries prove that each version survived under its own path.
  std::set<std::string> contents;
  for (const auto& t : trashed) {
    EXPECT_EQ(fs::path(t).parent_path(), fs::path(root) / ".trash" / "Notes");
    std::string name = fs::path(t).filename();
    EXPECT_TRUE(name.ends_with(" n.md")) << name;
    // The trashed name is a time, a space and the old name, as in "1700000000000 n.md". The bound
    // has 13 digits, so a time in seconds, with only 10, would fail.
    EXPECT_GT(std::stoull(name.substr(0, name.find(' '))), 1600000000000ull);
    contents.insert(read_file(t));
  }
  EXPECT_EQ(contents.size(), 20u);

  fs::create_directories(dir / "folder" / "sub");
  write_file(dir / "folder" / "sub" / "x.md", "x");
  auto folder = move_to_trash(root, NotesSection::Notes, "folder");
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_file(fs::path(*folder) / "sub" / "x.md"), "x");
  EXPECT_FALSE(fs::exists(dir / "folder"));

  // Outside folders keep their trash directly in `.trash`.
  std::string outside = fresh_root("outside");
  write_file(fs::path(outside) / "t.md", "x");
  auto o = move_to_trash(outside, NotesSection::Folder, "t.md");
  ASSERT_TRUE(o);
  EXPECT_EQ(fs::path(*o).parent_path(), fs::path(outside) / ".trash");

  auto missing = move_to_trash(root, NotesSection::Notes, "gone.md");
  EXPECT_EQ(missing.message(), "Cannot move gone.md to the trash: No such file or directory");
  // The trash itself is hidden from the walk.
  auto entries = walk_section(root, NotesSection::Notes);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(NotesDrawings, AdoptMovesDrawingsIntoNotes) {
  std::string root = fresh_root();
  // Without an old folder the answer is zero, not a failure, and the call must not create the
  // folder.
  auto none = adopt_drawings(root);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(fs::exists(fs::path(root) / "Drawings"));

  fs::path drawings = fs::path(root) / "Drawings";
  write_file(drawings / "a.excalidraw", "A");
  write_file(drawings / "x" / "y.excalidraw", "Y");
  // Takes the name of one drawing beforehand, so the adopted file has to become "a 2.excalidraw"
  // and leave this one as it was.
  write_file(fs::path(root) / "Notes" / "Drawings" / "a.excalidraw", "taken");
  auto moved = adopt_drawings(root);
  ASSERT_TRUE(moved) << moved.message();
  EXPECT_EQ(*moved, 2u);
  fs::path target = fs::path(root) / "Notes" / "Drawings";
  EXPECT_EQ(read_file(target / "a.excalidraw"), "taken");
  EXPECT_EQ(read_file(target / "a 2.excalidraw"), "A");
  EXPECT_EQ(read_file(target / "x" / "y.excalidraw"), "Y");
  // Once emptied, the old folder goes away together with its subfolder x.
  EXPECT_FALSE(fs::exists(drawings));

  // A folder that still holds another file stays.
  write_file(drawings / "k" / "z.excalidraw", "Z");
  // Not a drawing, so it is neither moved nor counted: the answer is 1, and k has to stay because
  // it still holds this file.
  write_file(drawings / "k" / ".keep", "");
  ASSERT_EQ(*adopt_drawings(root), 1u);
  EXPECT_TRUE(fs::exists(drawings / "k" / ".keep"));
}

}  // namespace
}  // namespace fw::notes
