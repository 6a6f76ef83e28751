// Sections, section folders and the checks that keep relative paths inside
// their section, also against symbolic links.
#include <gtest/gtest.h>
#include <unistd.h>

#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

// Follows a relative path from its section to a place on disk: a section is parsed from its name,
// section_dir makes its folder, and resolve_library_path joins the path to that folder or refuses
// it. Tests that need a library on disk take one from fresh_root(). Refusal sentences are part of
// what is compared, so a reworded message breaks tests here. The calls that read, write, move and
// create notes are run against the same links as the bare check, because a refusal only counts if
// the operations honour it.
TEST(NotesSections, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(*parse_section("Notes"), NotesSection::Notes);
  EXPECT_EQ(*parse_section("RequestsFolder"), NotesSection::RequestsFolder);
  auto bad = parse_section("notes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), "Unknown section notes.");
}

// The extension is whatever follows the last dot, lowered and without the dot. A name with no dot,
// or whose one dot comes first as in .env, has none.
TEST(NotesSections, ExtensionsAndKinds) {
  EXPECT_EQ(lowercase_extension("Plan.MD"), "md");
  EXPECT_EQ(lowercase_extension("archive.tar.gz"), "gz");
  EXPECT_EQ(lowercase_extension("README"), "");
  EXPECT_EQ(lowercase_extension(".env"), "");
  // The extension is lowered before the lookup, so Plan.MD is looked up as "md".
  EXPECT_TRUE(section_has_extension(NotesSection::Notes, lowercase_extension("Plan.MD")));
  EXPECT_FALSE(section_has_extension(NotesSection::Notes, lowercase_extension("archive.tar.gz")));
  // An .excalidraw file is accepted by Notes as well as Drawings, so an extension alone does not
  // settle the section.
  EXPECT_TRUE(section_has_extension(NotesSection::Notes, "excalidraw"));
  EXPECT_TRUE(section_has_extension(NotesSection::Drawings, "excalidraw"));
  EXPECT_FALSE(section_has_extension(NotesSection::Drawings, "md"));
  EXPECT_TRUE(section_has_extension(NotesSection::RequestsFolder, "rest"));
  EXPECT_FALSE(section_has_extension(NotesSection::Requests, "js"));
}

TEST(NotesPaths, SectionFolderIsCreatedAndRootMustBeAbsolute) {
  std::string root = fresh_root();
  auto dir = section_dir(root, NotesSection::Requests);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "Requests"));
  // An empty root and a relative one get the same sentence; neither is resolved against the
  // working directory.
  for (std::string bad : {"", "Documents/Fennowick"}) {
    auto r = section_dir(bad, NotesSection::Notes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "The library folder must be an absolute path.");
  }
  // The outside-folder kinds use the root itself, shown with a trailing "/".
  write_file(fs::path(root) / "blocker", "x");
  // "blocker" is a regular file, so no folder can be made below it and creation has to fail.
  auto blocked = section_dir(root + "/blocker/Work", NotesSection::Folder);
  ASSERT_FALSE(blocked);
  // rfind with position 0 is a "starts with" test; the system's reason after the colon is left
  // open.
  EXPECT_EQ(blocked.message().rfind("Cannot create " + root + "/blocker/Work/: ", 0), 0u) << blocked.message();
}

TEST(NotesPaths, RelativePathTable) {
  std::string root = fresh_root();
  std::string notes = root + "/Notes";
  struct Case {
    std::string relative;
    std::string expected;  // the joined path, or the failure sentence
    bool ok;
  };
  // Accepted paths are joined as they stand, so "a//b.md" keeps both slashes and " x.md" its
  // space. A component starting with a dot is refused, except a lone "." further in: "a/./b.md"
  // passes but "./x.md" does not. "a/../b.md" is refused although it would end inside Notes.
  const Case cases[] = {
      {"Work/plan.md", notes + "/Work/plan.md", true},
      {"a//b.md", notes + "/a//b.md", true},
      {"a/./b.md", notes + "/a/./b.md", true},
      {" x.md", notes + "/ x.md", true},
      {"dir/", notes + "/dir/", true},
      {"   ", "A file name is required.", false},
      {"", "A file name is required.", false},
      {"../x.md", "../x.md is not a path inside the library.", false},
      {"/etc/hosts", "/etc/hosts is not a path inside the library.", false},
      {"./x.md", "./x.md is not a path inside the library.", false},
      {"a/../b.md", "a/../b.md is not a path inside the library.", false},
      {"Work/.hidden/x.md", "Work/.hidden/x.md is not a path inside the library.", false},
      {".x.md", ".x.md is not a path inside the library.", false},
      {"a/..", "a/.. is not a path inside the library.", false},
      {"..", ".. is not a path inside the library.", false},
  };
  for (const Case& c : cases) {
    auto r = resolve_library_path(root, NotesSection::Notes, c.relative);
    // This must stop the test on a mismatch, because the next line reads either the value or the
    // message depending on c.ok.
    ASSERT_EQ(r.ok(), c.ok) << c.relative;
    EXPECT_EQ(c.ok ? r->string() : r.message(), c.expected) << c.relative;
  }
  EXPECT_EQ(*resolve_library_path("/r/x", NotesSection::Folder, "tasks.md"), "/r/x/tasks.md") << "no section folder";
}

// A path through a symbolic link is refused, wherever the link leads: the
// walk never lists such paths, and an operation never reaches outside.
TEST(NotesPaths, PathsThroughSymbolicLinksAreRefused) {
  std::string root = fresh_root();
  fs::path notes = fs::path(root) / "Notes";
  fs::path outside = fw::test::fresh_dir("outside");
  write_file(outside / "secret.md", "secret");
  write_file(notes / "inside" / "real.md", "real");
  fs::create_directory_symlink(outside, notes / "out");
  fs::create_symlink(outside / "secret.md", notes / "secret.md");
  // This link and same.md lead to places inside the section, so their refusal shows that the link
  // itself counts, not its target.
  fs::create_symlink(notes / "inside", notes / "alias");
  fs::create_symlink(notes / "inside" / "real.md", notes / "same.md");
  fs::create_symlink("/nowhere/at/all.md", notes / "dangling.md");
  fs::create_directory_symlink(fs::path(root), notes / "up");  // the library root: outside the section
  // The target is resolved from the folder holding the link, so "../inside" leads back to
  // Notes/inside itself.
  fs::create_symlink("../inside", notes / "inside" / "loop");  // relative link that stays inside

  struct Case {
    std::string relative;
    bool ok;
  };
  // The last two rows are the counterpart: plain folders pass, and parts that do not exist yet,
  // like inside/new, are no reason to refuse. out/new.md does not exist either but is refused for
  // the link before it.
  const Case cases[] = {
      {"out/secret.md", false},
      {"out/new.md", false},
      {"out", false},
      {"secret.md", false},
      {"dangling.md", false},
      {"up/Notes/x.md", false},
      {"alias/real.md", false},
      {"same.md", false},
      {"inside/loop/real.md", false},
      {"inside/real.md", true},
      {"inside/new/deeper.md", true},
  };
  for (const Case& c : cases) {
    auto r = resolve_library_path(root, NotesSection::Notes, c.relative);
    EXPECT_EQ(r.ok(), c.ok) << c.relative << ": " << (r ? r->string() : r.message());
    if (!c.ok) {
      EXPECT_EQ(r.message(), c.relative + " is not a path inside the library.");
    }
  }

  // The operations built on the check refuse too, and nothing outside changes.
  EXPECT_FALSE(read_note(root, NotesSection::Notes, "out/secret.md"));
  // std::nullopt asks for no time check, so this refusal cannot come from conflict detection.
  EXPECT_FALSE(write_note_checked(root, NotesSection::Notes, "out/secret.md", "pwned", std::nullopt));
  EXPECT_FALSE(write_note_checked(root, NotesSection::Notes, "out/new.md", "pwned", std::nullopt));
  EXPECT_FALSE(create_note(root, NotesSection::Notes, "out/new.md", "pwned", false));
  EXPECT_FALSE(move_to_trash(root, NotesSection::Notes, "out"));
  // Only the destination passes through a link here; the source is valid and must still be in
  // place afterwards.
  EXPECT_FALSE(rename_note(root, NotesSection::Notes, "inside/real.md", "out/real.md"));
  EXPECT_FALSE(create_note_folder(root, NotesSection::Notes, "out/sub"));
  EXPECT_EQ(read_file(outside / "secret.md"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new.md"));
  EXPECT_FALSE(fs::exists(outside / "sub"));
  EXPECT_TRUE(fs::exists(notes / "inside" / "real.md"));
  auto real = read_note(root, NotesSection::Notes, "inside/real.md");
  ASSERT_TRUE(real) << real.message();
  EXPECT_EQ(real->content, "real");
}

TEST(NotesPaths, RelativeItemPath) {
  // Unlike resolve_library_path, this tidies the path: a trailing slash on the folder, doubled
  // slashes and "." parts leave no trace in the result.
  EXPECT_EQ(library_relative_path("/r/Notes", "/r/Notes/a/b.md"), "a/b.md");
  EXPECT_EQ(library_relative_path("/r/Notes/", "/r/Notes/a/b.md"), "a/b.md");
  EXPECT_EQ(library_relative_path("/r/Notes", "/r/Notes//a/./b.md"), "a/b.md");
  // A byte that is not UTF-8 stays recoverable (U+F7FF stands for 0xFF).
  EXPECT_EQ(library_relative_path("/r/Notes", std::string("/r/Notes/bad\xff.md")), "bad\xEF\x9F\xBF.md");
}

TEST(NotesPaths, DefaultRootAndAbsolutePath) {
  auto root = default_notes_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (fw::test::home() / "Documents" / "Fennowick").string());
  EXPECT_FALSE(fs::exists(*root)) << "asking for the default creates nothing";

  std::string lib = fresh_root();
  // Asking for the path creates the section folder but not the note's own parent, so Work stays
  // absent.
  auto abs = absolute_note_path(lib, NotesSection::Notes, "Work/plan.md");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, lib + "/Notes/Work/plan.md");
  EXPECT_TRUE(fs::is_directory(lib + "/Notes"));
  EXPECT_FALSE(fs::exists(lib + "/Notes/Work"));
}

TEST(NotesPaths, CanonicalFolder) {
  fs::path dir = fw::test::fresh_dir("canon");
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a", dir / "link");
  // The link is followed before ".." is applied: link/b is a/b, ".." gives a, and the last "b"
  // gives a/b.
  auto c = canonical_folder_path((dir / "link" / "b" / ".." / "b").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, fs::canonical(dir / "a" / "b").string());
  auto missing = canonical_folder_path("/no/such/folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Cannot open /no/such/folder: No such file or directory");
}

}  // namespace
}  // namespace fw::notes
