// The notes commands through the real dispatcher: argument reading, the
// section rules of the command layer, and the slow-operation record.
#include "notes/notes_commands.hpp"

#include <gtest/gtest.h>

#include "app/raw_names.hpp"
#include "app/text.hpp"
#include "notes/notes_json.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;
using fw::test::invoke;

// invoke takes a command's arguments as JSON text, so each object built here is serialised first.
std::string args(const Json& j) { return j.dump(); }

// notes_read writes the note's text as it is read, in pieces: the same
// content as the whole file made valid UTF-8, and its entry; a note whose
// text would be too large for the window is refused with a sentence.
TEST(NotesCommands, ReadAnswersTheWholeNoteOrASentenceWhenTooLarge) {
  App& app = fw::test::headless_app();
  std::string root = fresh_root();
  // Each added line mixes characters that JSON escapes, UTF-8 characters of two, three and four
  // bytes, a control character and an invalid byte. Over more than 9 MiB such sequences can
  // straddle the edge between two pieces, where handling each piece alone would give wrong text.
  std::string text = "# Big\n";
  while (text.size() < (9u << 20)) text += "line \"quoted\" \\ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \x01\xFF\n";
  text += "\xE2\x82";  // cut off at the end
  write_file(fs::path(root) / "Notes" / "big.md", text);
  auto read = invoke(app, "notes_read", args({{"root", root}, {"section", "Notes"}, {"path", "big.md"}}));
  ASSERT_TRUE(read.ok) << read.value;
  // EXPECT_TRUE around == keeps a failure from printing two texts of 9 MiB, as EXPECT_EQ would.
  EXPECT_TRUE(read.value["content"] == fw::utf8_lossy(text));
  EXPECT_EQ(read.value["meta"]["path"], "big.md");
  // The size counts the bytes in the file, not those of the repaired text in content.
  EXPECT_EQ(read.value["meta"]["size"], text.size());
  EXPECT_EQ(read.value.size(), 2u);

  // 48 MiB of NUL bytes (a hole of a sparse file) are 288 MiB as JSON text.
  write_file(fs::path(root) / "Notes" / "huge.md", "#");
  fs::resize_file(fs::path(root) / "Notes" / "huge.md", (48u << 20) + 1);
  auto huge = invoke(app, "notes_read", args({{"root", root}, {"section", "Notes"}, {"path", "huge.md"}}));
  ASSERT_FALSE(huge.ok);
  EXPECT_EQ(huge.value,
            "huge.md is too large to open here (289 MiB as text, more than 256 MiB): open it in another editor.");
}

// The steps build on each other in one library: the note made first is read for its time stamp,
// written with that stamp, then found, and at last trashed with its folder. A failure early on
// therefore stops the test with ASSERT.
TEST(NotesCommands, EndToEndRoundTrip) {
  App& app = fw::test::headless_app();
  std::string root = fresh_root();
  auto created = invoke(app, "notes_create",
                        args({{"root", root},
                              {"section", "Notes"},
                              {"path", "Work/plan.md"},
                              {"content", "# Plan\nfirst #todo"},
                              {"openExisting", false}}));
  ASSERT_TRUE(created.ok) << created.value;
  EXPECT_EQ(created.value["path"], "Work/plan.md");
  EXPECT_EQ(created.value["tags"], Json::array({"todo"}));
  // A Markdown note's entry leaves the key out altogether rather than holding an empty list.
  EXPECT_FALSE(created.value.contains("requests"));

  auto read = invoke(app, "notes_read", args({{"root", root}, {"section", "Notes"}, {"path", "Work/plan.md"}}));
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.value["content"], "# Plan\nfirst #todo");
  // This stamp is what a writer hands back to show which state of the file it has seen.
  uint64_t seen = read.value["meta"]["modifiedMs"];

  // A stamp one millisecond later than the file's is refused too, so the rule is equality and not
  // "the file is no newer than expected".
  auto conflict = invoke(app, "notes_write",
                         args({{"root", root},
                               {"section", "Notes"},
                               {"path", "Work/plan.md"},
                               {"content", "x"},
                               {"expectedModifiedMs", seen + 1}}));
  ASSERT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.value, "CONFLICT: Work/plan.md was changed outside Fennowick.");
  // The same stamp still works here, which also shows that the refused write left the file's time
  // alone.
  auto saved = invoke(app, "notes_write",
                      args({{"root", root},
                            {"section", "Notes"},
                            {"path", "Work/plan.md"},
                            {"content", "x"},
                            {"expectedModifiedMs", seen}}));
  ASSERT_TRUE(saved.ok) << saved.value;

  auto list = invoke(app, "notes_list", args({{"root", root}, {"section", "Notes"}}));
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 1u);
  auto hits = invoke(app, "notes_search", args({{"root", root}, {"section", "Notes"}, {"query", "PLAN"}}));
  ASSERT_TRUE(hits.ok);
  EXPECT_EQ(hits.value[0]["line"], 0);
  auto folders = invoke(app, "notes_folders", args({{"root", root}, {"section", "Notes"}}));
  EXPECT_EQ(folders.value, Json::array({"Work"}));
  auto abs = invoke(app, "notes_abs_path", args({{"root", root}, {"section", "Notes"}, {"path", "Work/plan.md"}}));
  EXPECT_EQ(abs.value, root + "/Notes/Work/plan.md");
  // The path names the folder, so the note inside goes with it.
  auto trash = invoke(app, "notes_trash", args({{"root", root}, {"section", "Notes"}, {"path", "Work"}}));
  ASSERT_TRUE(trash.ok) << trash.value;
  auto adopted = invoke(app, "notes_adopt_drawings", args({{"root", root}}));
  EXPECT_EQ(adopted.value, 0);
  auto def = invoke(app, "notes_default_root");
  ASSERT_TRUE(def.ok);
  // Only the end is compared, because the part before it depends on who runs the test.
  EXPECT_TRUE(def.value.get<std::string>().ends_with("/Documents/Fennowick"));
  // A failed command's value is its message, so the sentence can be compared without looking at
  // ok.
  auto canon = invoke(app, "folder_canonical", args({{"path", "/no/such"}}));
  EXPECT_EQ(canon.value, "Cannot open /no/such: No such file or directory");
}

// The path given by notes_list must work unchanged in the other commands, although JSON text
// cannot carry the raw bytes of these names. Each listed path is read, searched for and trashed in
// turn.
TEST(NotesCommands, NamesThatAreNotUtf8CanBeListedReadSearchedAndTrashed) {
  App& app = fw::test::headless_app();
  std::string root = fresh_root("raw-names");
  const fs::path notes = fs::path(root) / "Notes";
  // Latin-1 names, a folder of such a name, and a name whose own character
  // is one of those that stand for bytes.
  const std::string names[] = {"caf\xE9.md", "d\xFCr/inner.md", "\xEF\x9E\x80x.md"};
  fs::create_directories(notes / "d\xFCr");
  // The contents word0, word1 and word2 differ, so a search for one of them can match a single
  // note.
  for (size_t i = 0; i < std::size(names); ++i) write_file(notes / names[i], "word" + std::to_string(i) + "\n");

  auto list = invoke(app, "notes_list", args({{"root", root}, {"section", "Notes"}}));
  ASSERT_TRUE(list.ok) << list.value;
  ASSERT_EQ(list.value.size(), std::size(names));
  for (const auto& entry : list.value) {
    const std::string path = entry["path"];
    SCOPED_TRACE(path);
    // A replacement character would lose the original byte, and the path could not be turned back
    // into the file's name.
    EXPECT_EQ(path.find("\xEF\xBF\xBD"), std::string::npos);  // no U+FFFD
    auto read = invoke(app, "notes_read", args({{"root", root}, {"section", "Notes"}, {"path", path}}));
    ASSERT_TRUE(read.ok) << read.value;
    // The first five characters, such as "word1", tell which file was opened, so the test does not
    // depend on the order of the list.
    const std::string word = read.value["content"].get<std::string>().substr(0, 5);
    auto hits = invoke(app, "notes_search", args({{"root", root}, {"section", "Notes"}, {"query", word}}));
    ASSERT_TRUE(hits.ok) << hits.value;
    ASSERT_EQ(hits.value.size(), 1u);
    EXPECT_EQ(hits.value[0]["path"], path);
    // Trashing inside the loop is fine for the iteration, which runs over the answer already
    // received and not over the folder.
    auto trash = invoke(app, "notes_trash", args({{"root", root}, {"section", "Notes"}, {"path", path}}));
    EXPECT_TRUE(trash.ok) << trash.value;
  }
  // Looking up the original byte names proves that the right files went, not merely that the
  // commands reported success.
  for (const auto& name : names) EXPECT_FALSE(fs::exists(notes / name)) << name;
}

// raw_name_text must give valid UTF-8 for any of these byte strings, and raw_name_bytes must undo
// it exactly. The table covers lone bytes, a cut-off sequence, an encoded surrogate, and
// characters from the range used for escaped bytes. The last case passes its length, since a plain
// literal would end at the NUL.
TEST(NotesCommands, RawNameTextTurnsBackIntoTheSameBytes) {
  const std::string cases[] = {
      "plain.md",     "caf\xC3\xA9.md",       "caf\xE9.md", "\xFF\xFE", "\xEF\x9E\x80", "\xEF\x9F\xBF\xEF\x9E",
      "\xC0\xAF",  // an overlong slash stays bytes
      "\xED\xA0\x80", std::string("a\0b", 3),
  };
  for (const auto& bytes : cases) {
    const std::string text = raw_name_text(bytes);
    EXPECT_TRUE(fw::is_valid_utf8(text)) << text;
    EXPECT_EQ(raw_name_bytes(text), bytes);
    // No input here holds a real slash. If the overlong form C0 AF came out as '/', one name would
    // turn into two path parts.
    EXPECT_EQ(text.find('/'), std::string::npos);
  }
  EXPECT_EQ(raw_name_text("caf\xC3\xA9.md"), "caf\xC3\xA9.md");  // valid names are unchanged
}

// Runs a table of calls against one library, in order.
TEST(NotesCommands, ArgumentAndSectionRules) {
  App& app = fw::test::headless_app();
  std::string root = fresh_root();
  struct Case {
    std::string name;
    Json args;
    bool ok;
    // Left empty where only success matters.
    std::string contains;  // in the answer's text
  };
  // Some arguments may be absent and some may not. expectedModifiedMs can be left out or null, and
  // the write then goes ahead without a conflict check, but a negative or fractional number is
  // refused. openExisting has to be present and not null. The section of a support file may be
  // absent or null, yet a section of the wrong kind is still refused.
  const Case cases[] = {
      {"notes_list", {{"root", root}, {"section", "notes"}}, false, "Unknown section notes."},
      {"notes_write",
       {{"root", root}, {"section", "Notes"}, {"path", "a.md"}, {"content", "x"}, {"expectedModifiedMs", -1}},
       false,
       "expectedModifiedMs"},
      {"notes_write",
       {{"root", root}, {"section", "Notes"}, {"path", "a.md"}, {"content", "x"}, {"expectedModifiedMs", 1.5}},
       false,
       "expectedModifiedMs"},
      {"notes_write", {{"root", root}, {"section", "Notes"}, {"path", "a.md"}, {"content", "x"}}, true, ""},
      {"notes_write",
       {{"root", root}, {"section", "Notes"}, {"path", "a.md"}, {"content", "x"}, {"expectedModifiedMs", nullptr}},
       true,
       ""},
      {"notes_create",
       {{"root", root}, {"section", "Notes"}, {"path", "b.md"}, {"content", "x"}},
       false,
       "openExisting"},
      {"notes_create",
       {{"root", root}, {"section", "Notes"}, {"path", "b.md"}, {"content", "x"}, {"openExisting", nullptr}},
       false,
       "openExisting"},
      {"requests_support_read", {{"root", root}, {"name", ".gitignore"}}, true, ""},
      {"requests_support_read", {{"root", root}, {"name", ".gitignore"}, {"section", nullptr}}, true, ""},
      {"requests_support_read",
       {{"root", root}, {"name", ".gitignore"}, {"section", "Folder"}},
       false,
       "Support files belong to a requests folder."},
      {"notes_import",
       {{"root", root}, {"section", "Notes"}, {"source", "/no/x.md"}, {"dir", ""}},
       false,
       "Cannot read /no/x.md"},
      {"notes_read",
       {{"root", "relative"}, {"section", "Notes"}, {"path", "a.md"}},
       false,
       "The library folder must be an absolute path."},
  };
  for (const Case& c : cases) {
    auto out = invoke(app, c.name, c.args.dump());
    // found is checked apart from ok, so a mistyped command name in the table cannot pass as an
    // expected refusal.
    ASSERT_TRUE(out.found) << c.name;
    EXPECT_EQ(out.ok, c.ok) << c.name << " " << c.args.dump() << " -> " << out.value;
    if (!c.contains.empty()) {
      // dump() gives searchable text whether the answer is a message or a JSON object.
      EXPECT_NE(out.value.dump().find(c.contains), std::string::npos) << out.value;
    }
  }
  EXPECT_TRUE(fs::is_directory(root + "/Requests")) << "an absent section means the library's Requests";
}

// ordered_json prints keys in the order they were inserted, where the default nlohmann::json sorts
// them by name. The exact strings therefore pin the order in which the conversions write the
// fields.
TEST(NotesCommands, RecordsKeepTheirKeyOrderForPrinting) {
  NoteEntry e;
  e.path = "a.http";
  // With one request in it the entry does print the requests key, after tags.
  e.requests.push_back({"Ping", "GET", "/ping", 1});
  nlohmann::ordered_json j = e;
  EXPECT_EQ(j.dump(), R"({"path":"a.http","name":"","ext":"","title":"","size":0,"modifiedMs":0,"createdMs":0,)"
                      R"("preview":"","tags":[],"requests":[{"name":"Ping","method":"GET","url":"/ping","line":1}]})");
  nlohmann::ordered_json hit = NoteSearchHit{"a.md", 3, "x"};
  EXPECT_EQ(hit.dump(), R"({"path":"a.md","line":3,"preview":"x"})");
}

// The largest unit that leaves at least 1 before the point is used, and zeros at the end of the
// fraction are dropped: 1250 ms gives 1.25s and 301200000 ns gives 301.2ms. Nothing is rounded, so
// one nanosecond over a second shows nine decimals.
TEST(NotesCommands, DurationText) {
  using namespace std::chrono;
  EXPECT_EQ(format_duration(milliseconds(300)), "300ms");
  EXPECT_EQ(format_duration(microseconds(412503)), "412.503ms");
  EXPECT_EQ(format_duration(milliseconds(1250)), "1.25s");
  EXPECT_EQ(format_duration(microseconds(850)), "850\u00b5s");
  EXPECT_EQ(format_duration(nanoseconds(301200000)), "301.2ms");
  EXPECT_EQ(format_duration(nanoseconds(7)), "7ns");
  EXPECT_EQ(format_duration(nanoseconds(1000000001)), "1.000000001s");
}

}  // namespace
}  // namespace fw::notes
