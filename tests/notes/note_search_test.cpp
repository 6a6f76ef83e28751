// The search of a section: names and titles, matching lines, the limits.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "notes/notes_library.hpp"
#include "notes_test_util.hpp"

namespace fw::notes {
namespace {

using namespace testing;

TEST(NotesSearch, EmptyQueryTouchesNothing) {
  for (std::string q : {"", "   ", "\t\n"}) {
    auto r = search_notes("relative/root", NotesSection::Notes, q);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(search_notes("relative", NotesSection::Notes, "x").message(),
            "The library folder must be an absolute path.");
}

TEST(NotesSearch, NameHitThenFirstThreeLines) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  write_file(n / "Kiwi plan.md", "# Fruit\nkiwi one\nnothing\nKIWI two\r\nkiwi three\nkiwi four\nkiwi five\n");
  write_file(n / "other.md", "# About KIWIS\nno match here\n");
  set_mtime_ms(n / "Kiwi plan.md", 2000000);
  set_mtime_ms(n / "other.md", 1000000);
  auto r = search_notes(root, NotesSection::Notes, "  KiWi ");
  ASSERT_TRUE(r) << r.message();
  ASSERT_EQ(r->size(), 6u);
  EXPECT_EQ((*r)[0].path, "Kiwi plan.md");
  EXPECT_EQ((*r)[0].line, 0u);
  EXPECT_EQ((*r)[0].preview, "Fruit");
  EXPECT_EQ((*r)[1].line, 2u);
  EXPECT_EQ((*r)[1].preview, "kiwi one");
  EXPECT_EQ((*r)[2].line, 4u);
  EXPECT_EQ((*r)[2].preview, "KIWI two");
  EXPECT_EQ((*r)[3].line, 5u);
  EXPECT_EQ((*r)[4].path, "other.md");
  EXPECT_EQ((*r)[4].line, 0u);
  EXPECT_EQ((*r)[4].preview, "About KIWIS");
  EXPECT_EQ((*r)[5].line, 1u);
}

TEST(NotesSearch, UnicodeCaseLongLinesAndSkippedContents) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  std::string long_line = "   " + std::string(100, 'a') + "ÉCOLE" + std::string(100, 'b');
  write_file(n / "u.md", "zzz\nMot: " + std::string("ÉCOLE") + "\n" + long_line + "\n");
  write_file(n / "bad.txt", "école \xFF\n");
  write_file(n / "big.log", std::string(5 * 1024 * 1024, 'x') + "école");
  write_file(n / "d.excalidraw", "école");
  auto r = search_notes(root, NotesSection::Notes, "école");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u) << "invalid UTF-8, big files and drawings give no line hits";
  EXPECT_EQ((*r)[0].line, 2u);
  EXPECT_EQ((*r)[0].preview, "Mot: ÉCOLE");
  EXPECT_EQ((*r)[1].line, 3u);
  EXPECT_EQ((*r)[1].preview, std::string(100, 'a') + "ÉCOLE" + std::string(55, 'b'));

  auto names = search_notes(root, NotesSection::Notes, "BIG");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ((*names)[0].preview, "big");
}

// The quick any-case test of ASCII notes must find exactly what lowering
// the text finds: at every place in a line, with letters in any case, and
// never taking a punctuation byte for another one case bit away.
TEST(NotesSearch, AnyCaseLinesOfAsciiAndOtherNotes) {
  struct Case {
    std::string text, query;
    bool hit;
  };
  std::vector<Case> cases = {
      {"see [A] here", "[a]", true},
      {"see {a} here", "[a]", false},
      {"mail @X now", "`x", false},
      {"mail `X now", "`X", true},
      {"plain ascii", "é", false},
      {"L'École ouvre", "ÉCOLE", true},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin", true},  // the Kelvin sign lowers to an ASCII k
      {"ab", "abc", false},
      {"zanzibaR", "Zanzibar", true},
      {"zanzibax", "zanzibar", false},
      // Other spellings of the same lower case, and near misses.
      {"STRA\u1E9EE", "straße", true},
      {"STRASSE", "straße", false},
      {"\u0130stanbul", "i\u0307stanbul", true},
      {"ISTANBUL", "\u0130stanbul", false},
      {"\u039F\u0394\u039F\u03A3 end", "\u03BF\u03B4\u03BF\u03C2", true},  // a final sigma
      {"\u2126 sign", "\u03C9", true},                                     // the Ohm sign lowers to omega
      {"\xE2\x84\xAA"
       "elvi\u0130n",
       "kelvin", false},
  };
  for (size_t shift = 0; shift < 40; ++shift)
    cases.push_back({std::string(shift, '.') + "ZanZibar.", "zanzibar", true});
  for (const Case& c : cases) {
    std::string root = fresh_root();
    write_file(fs::path(root) / "Notes" / "n.md", "# t\n" + c.text + "\n");
    auto r = search_notes(root, NotesSection::Notes, c.query);
    ASSERT_TRUE(r) << r.message();
    size_t lines = 0;
    for (const auto& hit : *r) lines += hit.line == 2;
    EXPECT_EQ(lines, c.hit ? 1u : 0u) << c.text << " / " << c.query;
  }
}

TEST(NotesSearch, DrawingsSearchNamesOnly) {
  std::string root = fresh_root();
  write_file(fs::path(root) / "Drawings" / "Flow chart.excalidraw", "{\"text\":\"flow\"}");
  auto r = search_notes(root, NotesSection::Drawings, "flow");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].preview, "Flow chart");
}

TEST(NotesSearch, AtMostThreeHundredHitsFromTheNewestFiles) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  for (int i = 0; i < 120; ++i) {
    fs::path f = n / ("f" + std::to_string(i) + ".md");
    write_file(f, "match\nmatch\nmatch\nmatch\n");
    set_mtime_ms(f, 1000000 + static_cast<uint64_t>(i) * 1000);
  }
  auto r = search_notes(root, NotesSection::Notes, "match");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 300u);
  EXPECT_EQ(r->front().path, "f119.md");
  EXPECT_EQ(r->back().path, "f20.md");
}

// The answer of the search, worked out the plain way from the listing: each
// file in listing order, its name or title, then its lines read one by one.
std::vector<NoteSearchHit> plain_search(const std::string& root, const std::string& q) {
  std::vector<NoteSearchHit> hits;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto entries = walk_section(root, NotesSection::Notes);
  for (const NoteEntry& e : *entries) {
    if (hits.size() >= 300) break;
    if (lower(e.name).find(q) != std::string::npos || lower(e.title).find(q) != std::string::npos)
      hits.push_back({e.path, 0, e.title});
    std::ifstream in(fs::path(root) / "Notes" / e.path);
    std::string line;
    size_t n = 0, in_file = 0;
    while (hits.size() < 300 && in_file < 3 && std::getline(in, line)) {
      ++n;
      if (lower(line).find(q) != std::string::npos) hits.push_back({e.path, n, line}), ++in_file;
    }
  }
  if (hits.size() > 300) hits.resize(300);
  return hits;
}

// A library of nested folders and one large flat folder, with many equal
// times, searched for words from rare to everywhere: the answer is the
// plain one, whichever files the threads reach first.
TEST(NotesSearch, GivesThePlainAnswerOnALargeLibrary) {
  std::string root = fresh_root();
  fs::path n = fs::path(root) / "Notes";
  std::mt19937 rng(11);
  const char* words[] = {"kiwi", "plum", "fig", "pear", "lime"};
  for (int i = 0; i < 900; ++i) {
    fs::path dir = i < 400 ? n / "flat" : n / ("a" + std::to_string(i % 7)) / ("b" + std::to_string(i % 5));
    std::string text = "# Note " + std::to_string(i) + (i % 50 == 0 ? " plum" : "") + "\n";
    for (int l = 0; l < 8; ++l) {
      for (int w = 0; w < 4; ++w) text += std::string(w ? " " : "") + (rng() % 9 == 0 ? words[rng() % 5] : "x");
      text += "\n";
    }
    if (i % 97 == 0) text += "a rare zanzibar\n";
    fs::path f = dir / ("n" + std::to_string(i) + ".md");
    write_file(f, text);
    set_mtime_ms(f, 1000000 + static_cast<uint64_t>(rng() % 300) * 1000);
  }
  // First while the entry cache knows nothing of the library (each search
  // leaves the entries of the files it matched), then once the listing has
  // filled it.
  const std::vector<std::string> queries = {"zanzibar", "plum", "kiwi", "x", "note 1"};
  std::vector<std::vector<NoteSearchHit>> cold;
  for (const std::string& q : queries) {
    auto r = search_notes(root, NotesSection::Notes, q);
    ASSERT_TRUE(r) << r.message();
    cold.push_back(std::move(*r));
  }
  for (size_t k = 0; k < queries.size(); ++k) {
    const std::string& q = queries[k];
    std::vector<NoteSearchHit> expected = plain_search(root, q);
    auto warm = search_notes(root, NotesSection::Notes, q);
    ASSERT_TRUE(warm) << warm.message();
    for (const auto* answer : {&cold[k], &*warm}) {
      const char* when = answer == &cold[k] ? " (cold)" : " (warm)";
      ASSERT_EQ(answer->size(), expected.size()) << q << when;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*answer)[i].path, expected[i].path) << q << when << " hit " << i;
        EXPECT_EQ((*answer)[i].line, expected[i].line) << q << when << " hit " << i;
        EXPECT_EQ((*answer)[i].preview, expected[i].preview) << q << when << " hit " << i;
      }
    }
  }
}

std::string hits_text(const std::vector<NoteSearchHit>& hits) {
  std::string out;
  for (const auto& h : hits) out += h.path + ":" + std::to_string(h.line) + ":" + h.preview + "\n";
  return out;
}

// Name and title hits of files the entry cache has not seen: the search
// reads such a file once and builds its entry only when the title may hold
// the query, so each answer must be the one given after a listing.
TEST(NotesSearch, TitlesOfUnlistedFilesAreFoundAsAfterAListing) {
  const std::string big_tail(5 * 1024 * 1024, 'x');
  const std::string past_head(70000, '\n');
  struct Case {
    NotesSection section;
    std::string name, text, query, expected;
  };
  const std::vector<Case> cases = {
      {NotesSection::Notes, "n.md", "# Zebra crossing\nnothing\n", "zebra",
       "n.md:0:Zebra crossing\nn.md:1:# Zebra crossing\n"},
      {NotesSection::Notes, "n.md", "# \u212Aelvin scale\n", "kelvin",
       "n.md:0:\u212Aelvin scale\nn.md:1:# \u212Aelvin scale\n"},
      // Too large for its lines: the title still comes from its head.
      {NotesSection::Notes, "big.md", "# Zebra\n" + big_tail, "zebra", "big.md:0:Zebra\n"},
      {NotesSection::Notes, "big.md", "# Plain\n" + big_tail, "big", "big.md:0:Plain\n"},
      // A heading past the head is no title; the line still matches.
      {NotesSection::Notes, "n.md", past_head + "# Zebra\n", "zebra", "n.md:70001:# Zebra\n"},
      {NotesSection::Notes, "n.md", "# Plain\n" + past_head + "zebra\n", "zebra", "n.md:70002:zebra\n"},
      // Without a heading the stem is the title: a final sigma lowers
      // otherwise in the stem than before the extension.
      {NotesSection::Notes, "\u039F\u0394\u039F\u03A3.txt", "plain words\n", "\u03BF\u03B4\u03BF\u03C2",
       "\u039F\u0394\u039F\u03A3.txt:0:\u039F\u0394\u039F\u03A3\n"},
      {NotesSection::Notes, "\u039F\u0394\u039F\u03A3.txt", "# Other\n", "\u03BF\u03B4\u03BF\u03C2", ""},
      // Not UTF-8: the title keeps a replacement character, no line is read.
      {NotesSection::Notes, "n.md",
       "# a\xFF"
       "b\n",
       "a\xFF"
       "b",
       "n.md:0:a\uFFFD"
       "b\n"},
      {NotesSection::Notes, "d.excalidraw", "{\"zebra\":1}", "zebra", ""},
      {NotesSection::Requests, "r.http", "# @name Login user\nGET http://x/\n", "login",
       "r.http:0:Login user\nr.http:1:# @name Login user\n"},
      {NotesSection::Drawings, "Zebra plan.excalidraw", "{}", "zebra", "Zebra plan.excalidraw:0:Zebra plan\n"},
      {NotesSection::Folder, "z.md", "# Zebra\n", "zebra", "z.md:1:# Zebra\n"},
  };
  for (const Case& c : cases) {
    std::string root = fresh_root();
    fs::path dir = fs::path(root) / std::string(section_folder_name(c.section));
    write_file(dir / c.name, c.text);
    auto cold = search_notes(root, c.section, c.query);
    ASSERT_TRUE(cold) << cold.message();
    EXPECT_EQ(hits_text(*cold), c.expected) << c.name << " / " << c.query << " (cold)";
    ASSERT_TRUE(walk_section(root, c.section));
    auto warm = search_notes(root, c.section, c.query);
    ASSERT_TRUE(warm) << warm.message();
    EXPECT_EQ(hits_text(*warm), c.expected) << c.name << " / " << c.query << " (warm)";
  }
}

// The entries a search builds while it reads the files go to the cache: a
// listing afterwards must show what it shows of a library never searched.
TEST(NotesSearch, EntriesItBuildsAreThoseOfTheListing) {
  auto fill = [](const fs::path& n) {
    write_file(n / "a.md", "# Zebra notes\nsome text #first\n" + std::string(70000, 'y') + " #late\n");
    write_file(n / "b.txt", "zebra at the start\n#tagged line\n");
    write_file(n / "zebra.md", "no heading here\n");
    write_file(n / "c.md", "# Other\nnothing\n");
    for (const char* f : {"a.md", "b.txt", "zebra.md", "c.md"}) set_mtime_ms(n / f, 1700000000000);
  };
  std::string searched = fresh_root("searched"), listed = fresh_root("listed");
  fill(fs::path(searched) / "Notes");
  fill(fs::path(listed) / "Notes");
  ASSERT_TRUE(search_notes(searched, NotesSection::Notes, "zebra"));
  auto after = walk_section(searched, NotesSection::Notes);
  auto plain = walk_section(listed, NotesSection::Notes);
  ASSERT_TRUE(after && plain);
  ASSERT_EQ(after->size(), plain->size());
  for (size_t i = 0; i < plain->size(); ++i) {
    const NoteEntry &x = (*after)[i], &y = (*plain)[i];
    EXPECT_EQ(x.path, y.path);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.ext, y.ext);
    EXPECT_EQ(x.title, y.title) << y.path;
    EXPECT_EQ(x.preview, y.preview) << y.path;
    EXPECT_EQ(x.tags, y.tags) << y.path;
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.modified_ms, y.modified_ms);
  }
  EXPECT_EQ((*plain)[0].tags, std::vector<std::string>{"first"}) << "tags come from the head only";
}

}  // namespace
}  // namespace fw::notes
