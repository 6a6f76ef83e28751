// Grammar checks: dialects over the real Hunspell dictionaries, offsets in
// UTF-16 code units, Markdown prose, rule switches, suggestions, and the
// library's dictionary file, through the commands where it matters.
#include "notes/grammar.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "app/replace_file.hpp"
#include "notes_test_util.hpp"
#include "support/child_memory.hpp"

namespace fw::notes::grammar {
namespace {

using namespace fw::notes::testing;
using fw::test::invoke;

// Dialect values as check_grammar takes them; parse_dialect yields the same kind of value from a
// name.
constexpr uint32_t kAmerican = 1;
constexpr uint32_t kBritish = 8;

// Runs one check with the default bounds and hands back its findings. It uses EXPECT because the
// ASSERT macros need a function that returns void.
std::vector<Finding> check(std::string_view text, uint32_t dialect = kAmerican, bool markdown = false,
                           std::vector<std::string> off = {}, std::vector<std::string> on = {},
                           std::set<std::string> words = {}) {
  auto checked = check_grammar(text, markdown, dialect, off, on, words);
  EXPECT_TRUE(checked) << checked.message();
  // Nothing may be left out of the list, or the counts the tests take from it would be too low.
  EXPECT_EQ(checked->unlisted, 0u);
  return checked ? std::move(checked->findings) : std::vector<Finding>{};
}

// Selects by kind and keeps text order and repeats, so a word misspelled three times appears three
// times in the result.
std::vector<std::string> spelled_wrong(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings)
    if (f.kind == "Spelling") out.push_back(f.text);
  return out;
}

// Selects by rule name, not by kind as spelled_wrong does, because several rules are told apart
// only by that name.
size_t count_rule(const std::vector<Finding>& findings, std::string_view rule) {
  return std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.rule == rule; });
}

// The UTF-16 units of a UTF-8 text, to slice with a finding's offsets.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    // The lead byte gives the sequence length: 0xF0 in an emoji means 4 bytes. The text must be
    // valid UTF-8, since neither stray continuation bytes nor a cut-off sequence is detected.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    // Each continuation byte adds six bits: F0 9F 98 80 gives 0, 0x1F, 0x18 and 0, which join to
    // 0x1F600.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    // Beyond 0xFFFF a code point takes two units. For 0x1F600 the remainder is 0xF600; its upper
    // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

TEST(Grammar, DialectsSpellEachTheirOwnWay) {
  struct Case {
    std::string dialect;
    std::vector<std::string> wrong;  // of colour, color, organise, organize
  };
  // The four words are the same in each case and `wrong` lists them in text order. British and
  // Indian accept both organise and organize, while Australian refuses the -ize form.
  const Case cases[] = {
      {"American", {"colour", "organise"}},
      {"Canadian", {"color", "organise"}},
      {"Australian", {"color", "organize"}},
      {"British", {"color"}},
      {"Indian", {"color"}},  // British spelling
  };
  for (const auto& c : cases) {
    auto dialect = parse_dialect(c.dialect);
    ASSERT_TRUE(dialect) << c.dialect;
    EXPECT_EQ(spelled_wrong(check("colour color organise organize", *dialect)), c.wrong) << c.dialect;
  }
  // Names must match exactly: case counts, a trailing space is not trimmed, and an empty name does
  // not fall back to a default.
  for (std::string name : {"american", "English", "british ", ""}) {
    auto refused = parse_dialect(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.message(), "Unknown dialect: " + name);
  }
}

TEST(Grammar, OffsetsCountUtf16UnitsPastEmojiAndCombiningMarks) {
  struct Case {
    std::string text;
    uint64_t from;
  };
  const Case cases[] = {
      {"\U0001F600 teh cat", 3},        // the emoji counts two units
      {"\U0001F600\U0001F680 teh", 5},  // two of them
      {"cafe\u0301 teh", 6},            // a combining mark counts one
      {"caf\u00e9 \U0001F600 teh", 8},  // an accent and an emoji
  };
  for (const auto& c : cases) {
    auto findings = check(c.text, kBritish);
    // Also guarantees that findings is not empty before back() is called on it.
    ASSERT_EQ(spelled_wrong(findings), std::vector<std::string>{"teh"}) << c.text;
    const Finding& f = findings.back();
    // For the last case c, a, f and é take 4 units, the space 1, the emoji 2 and the next space 1,
    // so teh starts at 8. A byte offset would be 11 and a code point offset 7.
    EXPECT_EQ(f.from, c.from) << c.text;
    EXPECT_EQ(f.to, c.from + 3) << c.text;
    EXPECT_EQ(utf16(c.text).substr(f.from, f.to - f.from), u"teh") << c.text;
    EXPECT_EQ(f.suggestions.front(), "the");
  }
}

TEST(Grammar, MarkdownChecksOnlyProse) {
  // The same misspelling sits in each kind of block, so the number of findings shows which blocks
  // were read as prose.
  const std::string doc =
      "# the setup of wrogn things\n\n"
      "Run `wrogn --flag` first, then read [wrogn docs](https://example.com/wrogn).\n\n"
      "```\nwrogn qwzx\n```\n\n"
      "    indented wrogn code\n\n"
      "<div>wrogn</div>\n\n"
      "| name | value |\n|---|---|\n| fine | wrogn |\n\n"
      "A sentence with a wrogn word, see https://wrogn.example/x and config_wrogn.\n";
  auto md = check(doc, kAmerican, true);
  // The heading, the table cell and the last paragraph are prose.
  EXPECT_EQ(spelled_wrong(md), (std::vector<std::string>{"wrogn", "wrogn", "wrogn"}));
  EXPECT_EQ(count_rule(md, "UseTitleCase"), 0u);
  // Offsets refer to the Markdown source, not to the prose extracted from it; slicing the source
  // must give back the reported text.
  for (const auto& f : md) EXPECT_EQ(utf16(doc).substr(f.from, f.to - f.from), utf16(f.text));

  // The title-case rule is off unless named in `on`.
  auto titled = check(doc, kAmerican, true, {}, {"UseTitleCase"});
  // Asserted first because the find_if result below is dereferenced without a check against end().
  ASSERT_EQ(count_rule(titled, "UseTitleCase"), 1u);
  auto heading = *std::find_if(titled.begin(), titled.end(), [](auto& f) { return f.rule == "UseTitleCase"; });
  EXPECT_EQ(heading.text, "the setup of wrogn things");
  EXPECT_EQ(heading.suggestions, std::vector<std::string>{"The Setup of Wrogn Things"});

  // As plain text the code, the link text and the HTML are prose too.
  auto plain = check(doc, kAmerican, false);
  // A floor and not an exact count, so the test does not settle how addresses and names such as
  // config_wrogn are split into words.
  EXPECT_GE(spelled_wrong(plain).size(), 7u);
}

TEST(Grammar, MarkdownDisplayMathIsNotProse) {
  struct Case {
    std::string doc;
    std::vector<std::string> wrong;  // the spelling findings, in order
  };
  // Pairs of $$ close in order. In the third case `$$qwzx$$` and `$$blorp\nzzyzx$$` are math, the
  // second across a line break, and the words between and after them are prose.
  const Case cases[] = {
      {"The sum $$\\sqrt{frac} + qwzx$$ is wrogn.\n", {"wrogn"}},
      {"Before wrogn.\n\n$$\n\\mathrm{qwzx} = \\frac{blorp}{2}\n$$\n\nAfter wrogn.\n", {"wrogn", "wrogn"}},
      {"$$qwzx$$ and $$blorp\nzzyzx$$ wrogn\n", {"wrogn"}},
      // Single dollars are as often prices as math: their words stay prose.
      {"It costs $5 wrogn and $10.\n", {"wrogn"}},
      {"Let $wrogn$ be.\n", {"wrogn"}},
      // An unclosed $$ is text.
      {"$$ wrogn\n", {"wrogn"}},
      {"```\n$$ qwzx $$\n```\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto md = check(c.doc, kAmerican, true);
    EXPECT_EQ(spelled_wrong(md), c.wrong);
    // Skipped math still counts in the offsets, so findings after it must point to the right place
    // in the source.
    for (const auto& f : md) EXPECT_EQ(utf16(c.doc).substr(f.from, f.to - f.from), utf16(f.text));
  }
  // As plain text the math is prose.
  EXPECT_EQ(spelled_wrong(check("The sum $$qwzx$$ is wrogn.\n")), (std::vector<std::string>{"qwzx", "wrogn"}));
}

// The order of calls matters: each changed switch is followed by a plain check of the same text,
// which would give the wrong count if the earlier setting had stuck.
TEST(Grammar, SwitchesAreSetAfreshOnEveryCheck) {
  const std::string text = "We saw the the cat.";
  EXPECT_EQ(count_rule(check(text), "RepeatedWords"), 1u);
  EXPECT_EQ(count_rule(check(text, kAmerican, false, {"RepeatedWords"}), "RepeatedWords"), 0u);
  // Named in both lists: off.
  EXPECT_EQ(count_rule(check(text, kAmerican, false, {"RepeatedWords"}, {"RepeatedWords"}), "RepeatedWords"), 0u);
  // The next check that does not name it finds it again.
  EXPECT_EQ(count_rule(check(text), "RepeatedWords"), 1u);
  // Unknown names change nothing.
  EXPECT_EQ(check(text, kAmerican, false, {"NoSuchRule"}, {"Nor This"}).size(), check(text).size());

  std::string long_sentence = "One";
  // One plus 45 repeats makes a sentence of 46 words. The repeats raise other findings as well, so
  // only LongSentences is counted.
  for (int i = 0; i < 45; ++i) long_sentence += " word";
  long_sentence += ".";
  EXPECT_EQ(count_rule(check(long_sentence), "LongSentences"), 0u);
  EXPECT_EQ(count_rule(check(long_sentence, kAmerican, false, {}, {"LongSentences"}), "LongSentences"), 1u);
  EXPECT_EQ(count_rule(check(long_sentence), "LongSentences"), 0u);
}

TEST(Grammar, SuggestionsAndOrder) {
  const std::string text = "It was a apple  and an banana, the the end, teh.";
  auto findings = check(text);
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> seen;
  // Tuples put rule, text and suggestions into one comparison, so a mismatch in one of them fails
  // the line for that finding.
  for (const auto& f : findings) seen.emplace_back(f.rule, f.text, f.suggestions);
  using V = std::vector<std::string>;
  // Must be an ASSERT, since the lines below index up to element 4.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(seen[0], std::make_tuple(std::string("AnA"), std::string("a"), V{"an"}));  // an insertion
  EXPECT_EQ(seen[1], std::make_tuple(std::string("Spaces"), std::string("  "), V{" "}));
  EXPECT_EQ(seen[2], std::make_tuple(std::string("AnA"), std::string("an"), V{"a"}));
  // The finding covers the second "the" with the space before it. Replacing that by nothing turns
  // "the the end" into "the end" without leaving a double space.
  EXPECT_EQ(seen[3], std::make_tuple(std::string("RepeatedWords"), std::string(" the"), V{""}));  // a removal
  // Just the rule is pinned here, because the suggestions for teh come from the dictionary; below
  // they are checked for duplicates only.
  EXPECT_EQ(std::get<0>(seen[4]), "SpellCheck");
  for (size_t i = 1; i < findings.size(); ++i) EXPECT_LE(findings[i - 1].from, findings[i].from);
  // Suggestions come without duplicates.
  auto spelled = findings[4].suggestions;
  // A set drops repeats, so equal sizes mean there were none.
  EXPECT_EQ(std::set<std::string>(spelled.begin(), spelled.end()).size(), spelled.size());

  EXPECT_TRUE(check("").empty());
  // The article follows the sound and not the letter: silent h in hour and F read aloud in FAQ
  // take "an", while unicorn and user begin with a y sound and take "a".
  EXPECT_TRUE(check("An hour, a unicorn, an FAQ, a user and an idea.").empty());
}

TEST(Grammar, UserWordsHideOnlySpellingFindings) {
  const std::string text = "Kubernetes Kubernetes runs.";
  auto shown = check(text);
  EXPECT_EQ(spelled_wrong(shown).size(), 2u);
  // The word set holds lower-case entries, as load_user_dictionary returns them, and still matches
  // the capitalised word in the text.
  auto hidden = check(text, kAmerican, false, {}, {}, {"kubernetes"});
  EXPECT_TRUE(spelled_wrong(hidden).empty());
  // The word is still repeated, so that finding has to survive the spelling exemption.
  EXPECT_EQ(count_rule(hidden, "RepeatedWords"), 1u);
}

TEST(GrammarDictionary, AddsWordsToTheLibraryFile) {
  // Neither new nor library exists yet; the first addition has to create both directories as well
  // as the file.
  std::string root = fresh_root() + "/new/library";
  const auto file = std::filesystem::path(root) / "dictionary.txt";
  const std::string header = "# Words Da Zadoz accepts as spelled correctly, one per line.\n";
  // Surrounding blanks are trimmed, but the spelling's capital letter is kept in the file. The
  // header is written when the file is created.
  ASSERT_TRUE(add_dictionary_word(root, "  Kubernetes \t"));
  EXPECT_EQ(read_file(file), header + "Kubernetes\n");
  // Duplicates are found without regard to case, and the file's bytes stay as they were.
  ASSERT_TRUE(add_dictionary_word(root, "kubernetes"));  // already there
  EXPECT_EQ(read_file(file), header + "Kubernetes\n");
  ASSERT_TRUE(add_dictionary_word(root, "two words"));
  EXPECT_EQ(load_user_dictionary(root), (std::set<std::string>{"kubernetes", "two words"}));
  // A line break inside a word would turn it into two entries in a file that holds one per line. A
  // space inside is allowed, as "two words" shows.
  for (std::string bad : {"", "   ", "a\nb", "a\rb"}) {
    auto refused = add_dictionary_word(root, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "A dictionary entry is one word on one line");
  }
  // A new file gets the mode an ordinary create would give: with a umask of 022 that is 0644.
  EXPECT_EQ(
      mode_of(file), 0666 & ~[] {
        // umask can be read only by setting it, so it goes to 0 and straight back. It belongs to
        // the whole process, and leaving it at 0 would affect later files.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());

  // A last line without a line feed; comments, blanks and CRLF when read.
  write_file(file, "# mine\r\n\r\n  Foo  \r\nbar");
  ASSERT_TRUE(add_dictionary_word(root, "Baz"));
  // Earlier lines keep their bytes, CRLF and blanks included. The missing line feed after bar is
  // supplied first; otherwise the two words would merge into barBaz.
  EXPECT_EQ(read_file(file), "# mine\r\n\r\n  Foo  \r\nbar\nBaz\n");
  // Reading trims, lowers case and skips comments and blank lines, so what is looked up differs
  // from what the file shows.
  EXPECT_EQ(load_user_dictionary(root), (std::set<std::string>{"foo", "bar", "baz"}));
  // A library without a dictionary file gives an empty set and not an error.
  EXPECT_TRUE(load_user_dictionary(fresh_root()).empty());

  auto relative = add_dictionary_word("relative/lib", "word");
  EXPECT_FALSE(relative);
}

TEST(GrammarDictionary, ConcurrentAdditionsKeepEveryWord) {
  std::string root = fresh_root();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // t * 100 + i gives each thread its own words, 700 to 709 for the last one, so the 80
      // additions are distinct and a lost update shows as a smaller set.
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(add_dictionary_word(root, "w" + std::to_string(t * 100 + i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_user_dictionary(root).size(), 80u);
}

// Another process adds a word in the moment before this addition renames its
// new file into place: the rename is refused, the file read again, and both
// words are kept.
TEST(GrammarDictionary, AWordAddedElsewhereJustBeforeTheRenameIsKept) {
  std::string root = fresh_root();
  ASSERT_TRUE(add_dictionary_word(root, "first"));
  int calls = 0;
  fw::test_hooks::before_replace = [&](const std::string& name) {
    // The name is tested first, so calls counts replacements of the dictionary alone. The outside
    // line is added on the first of them; the second attempt goes through undisturbed.
    if (name != "dictionary.txt" || calls++ > 0) return;
    std::ofstream(root + "/dictionary.txt", std::ios::app) << "elsewhere\n";
  };
  Status added = add_dictionary_word(root, "second");
  // The hook is global and refers to locals of this test, so it is cleared before an ASSERT can
  // leave the function.
  fw::test_hooks::before_replace = nullptr;
  ASSERT_TRUE(added) << added.message();
  // One refused attempt and one retry after reading the file again.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(load_user_dictionary(root), (std::set<std::string>{"first", "elsewhere", "second"}));
}

TEST(GrammarDictionary, FailuresAnswerASentenceAndKeepTheFile) {
  // A library root below a regular file cannot be created: the system's
  // description alone.
  std::string base = fresh_root();
  write_file(base + "/plain", "x");
  auto no_root = add_dictionary_word(base + "/plain/lib", "word");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.message(), "Not a directory");
  // A dictionary that cannot be read is left as it is.
  std::string root = fresh_root();
  // A directory in the dictionary's place makes reading fail with an error other than a missing
  // file, which must not be taken for an empty dictionary and overwritten.
  std::filesystem::create_directories(root + "/dictionary.txt/inner");
  auto unread = add_dictionary_word(root, "word");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.message(), "Cannot read " + root + "/dictionary.txt: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/dictionary.txt/inner"));
}

// Findings as comparable tuples.
std::vector<std::tuple<uint64_t, uint64_t, std::string, std::string, std::vector<std::string>>> keyed(
    const std::vector<Finding>& findings) {
  std::vector<std::tuple<uint64_t, uint64_t, std::string, std::string, std::vector<std::string>>> out;
  // Kind and message are left out, so comparisons made through keyed() do not cover them.
  for (const auto& f : findings) out.emplace_back(f.from, f.to, f.rule, f.text, f.suggestions);
  return out;
}

// Calls check_grammar directly so that tests can set bounds and see `unlisted` and `end`, which
// check() hides. Two rules that are off by default are switched on to widen what the pieces are
// tested with.
Result<CheckedText> bounded(std::string_view text, bool markdown, CheckBounds bounds,
                            std::vector<std::string> on = {"UseTitleCase", "LongSentences"}) {
  return check_grammar(text, markdown, kAmerican, {}, on, {}, bounds);
}

TEST(GrammarPieces, SmallPiecesFindWhatOneWholeCheckFinds) {
  // Every rule meets a place where a piece could be cut: pairs across line
  // breaks, runs of spaces after a sentence's end, a long sentence over many
  // lines, abbreviations, an emoji before later findings, a heading split
  // by code.
  std::string long_sentence = "This";
  // A line break replaces the space at i = 8, 17, 26, 35 and 44, so the 46-word sentence spans six
  // lines.
  for (int i = 0; i < 45; ++i) long_sentence += i % 9 == 8 ? "\nword" : " word";
  const std::string plain = "It was the\nthe end.  Then a apple. An\nbanana came!\tteh e.g. wrogn?  " + long_sentence +
                            ". \U0001F600 Next  to teh. the the. A. apple.\n\n  Last teh\n";
  const std::string markdown = "# the `code` setup of wrogn things\n\nIt was the\nthe end.  A apple. " + long_sentence +
                               ".\n\n- an\n  banana? teh\n\n```\nwrogn\n```\n\n## a heading of teh\n";
  for (const auto& [text, is_markdown] : {std::pair{plain, false}, std::pair{markdown, true}}) {
    // The reference result, taken with the default bounds, against which each cut check is
    // compared.
    auto whole = bounded(text, is_markdown, {});
    ASSERT_TRUE(whole);
    // Guards the comparison below: a rule that finds nothing in the reference would match
    // trivially. UseTitleCase is not listed because the plain text has no heading.
    for (std::string rule : {"SpellCheck", "RepeatedWords", "AnA", "Spaces", "LongSentences"})
      EXPECT_GT(count_rule(whole->findings, rule), 0u) << rule;
    EXPECT_EQ(whole->end, utf16(text).size());
    // Sizes down to a single byte are smaller than a word, so the size cannot be a hard cut: teh
    // would be split and its finding lost.
    for (size_t piece : {1, 2, 5, 16, 40, 100}) {
      SCOPED_TRACE(std::to_string(piece) + (is_markdown ? " markdown" : " plain"));
      size_t pieces = 0;
      CheckBounds small;
      small.piece_bytes = piece;
      small.after_piece = [&] { ++pieces; };
      auto cut = bounded(text, is_markdown, small);
      ASSERT_TRUE(cut);
      // Shows that the text really was cut; with one piece the equality below would prove nothing.
      EXPECT_GT(pieces, 1u);
      EXPECT_EQ(keyed(cut->findings), keyed(whole->findings));
      EXPECT_EQ(cut->end, whole->end);
    }
  }
}

TEST(GrammarPieces, OneCheckListsTheFirstFindingsAndCountsTheRest) {
  std::string text;
  // Three findings per repeat, for the article, the spelling and the double space: 40 * 3 = 120.
  for (int i = 0; i < 40; ++i) text += "A apple and teh  cat. ";
  auto all = bounded(text, false, {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->findings.size(), 120u);
  // The text is 22 * 40 = 880 bytes, so the first size holds it in one piece and the second cuts
  // it into many. The cap must count across pieces, not within one.
  for (size_t piece : {size_t{64 * 1024}, size_t{30}}) {
    // The edges: 0 lists nothing, 7 stops inside the third sentence, 119 leaves one out and 120
    // leaves none.
    for (size_t cap : {0, 1, 7, 119, 120}) {
      SCOPED_TRACE(std::to_string(cap) + " of pieces of " + std::to_string(piece));
      CheckBounds bounds;
      bounds.max_findings = cap;
      bounds.piece_bytes = piece;
      auto capped = bounded(text, false, bounds);
      ASSERT_TRUE(capped);
      EXPECT_EQ(keyed(capped->findings),
                keyed(std::vector<Finding>(all->findings.begin(), all->findings.begin() + cap)));
      // Checking goes on past the cap, since the rest has to be counted: a cap of 7 leaves 113.
      EXPECT_EQ(capped->unlisted, 120 - cap);
    }
  }
}

TEST(GrammarPieces, ACancelledCheckStopsAfterThePieceItIsIn) {
  std::string text;
  // 100 sentences of 24 bytes make 2400 bytes, many times the piece size below, so there is plenty
  // left to skip after the first piece.
  for (int i = 0; i < 100; ++i) text += "The cat sat on teh mat. ";
  std::atomic<bool> cancel{false};
  size_t pieces = 0;
  CheckBounds bounds;
  bounds.cancel = &cancel;
  bounds.piece_bytes = 100;
  bounds.after_piece = [&] {
    ++pieces;
    // Set from inside the check, at the end of its first piece, so the moment of cancelling does
    // not depend on timing.
    cancel = true;
  };
  auto stopped = bounded(text, false, bounds);
  ASSERT_FALSE(stopped);
  // Cancelling gives an error of its own kind and not the findings gathered so far.
  EXPECT_TRUE(stopped.failed_with(ErrorKind::Cancelled));
  EXPECT_EQ(stopped.message(), "Cancelled");
  EXPECT_EQ(pieces, 1u);
}

TEST(GrammarPieces, OtherChecksRunWhileALargeOneIsBetweenPieces) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "The cat sat on teh mat. ";
  std::mutex mutex;
  std::condition_variable changed;
  bool paused = false;
  bool others_done = false;
  std::atomic<bool> cancel{false};
  CheckBounds bounds;
  bounds.cancel = &cancel;
  bounds.piece_bytes = 1000;
  // Runs on the worker thread and holds the large check between two pieces. wait() releases the
  // mutex while it sleeps, which lets the main thread see `paused` and later set `others_done`.
  bounds.after_piece = [&] {
    std::unique_lock lock(mutex);
    paused = true;
    changed.notify_all();
    changed.wait(lock, [&] { return others_done; });
  };
  // Holds a failure until the worker assigns to it, and is read only after join().
  Result<CheckedText> large = fail("not run");
  std::thread worker([&] { large = bounded(text, false, bounds); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return paused; });
  }
  // The large check waits in the same dialect; these do not wait for it.
  warm_grammar(kAmerican);
  // If the large check kept a lock on the dialect between pieces, this call would hang, because
  // the worker is released only further down.
  EXPECT_EQ(spelled_wrong(check("teh colour")), (std::vector<std::string>{"teh", "colour"}));
  // Set before the worker is released. In the other order it could wake, miss the flag and go on
  // with more pieces.
  cancel = true;
  {
    std::lock_guard lock(mutex);
    // Changed under the mutex so that the worker cannot miss the wake-up between testing the
    // condition and going to sleep.
    others_done = true;
  }
  changed.notify_all();
  worker.join();
  EXPECT_TRUE(large.failed_with(ErrorKind::Cancelled));
}

TEST(GrammarPieces, ANewCheckOfAWindowCancelsItsEarlierOne) {
  // Held by pointer so that it can end in the middle of the test, before turns that were started
  // later.
  auto first = std::make_unique<CheckTurn>("main");
  CheckTurn other_window("print-0");
  EXPECT_FALSE(first->cancel()->load());
  {
    // Taking a turn under a name cancels the turn that holds that name; the one named print-0 is
    // unaffected.
    CheckTurn second("main");
    EXPECT_TRUE(first->cancel()->load());
    EXPECT_FALSE(second.cancel()->load());
    EXPECT_FALSE(other_window.cancel()->load());
    // The older turn's end must not remove the newer one's registration. If it did, `third` would
    // not find `second` and could not cancel it.
    first.reset();  // the cancelled check ends while the newer one runs
    CheckTurn third("main");
    EXPECT_TRUE(second.cancel()->load());
    EXPECT_FALSE(third.cancel()->load());
  }
  // With the earlier turns for main gone, a new one starts with a clear flag.
  CheckTurn after("main");
  EXPECT_FALSE(after.cancel()->load());
  EXPECT_FALSE(other_window.cancel()->load());
}

// The high-water mark of resident memory a check of `text` adds in a child
// process (whose address space is capped, so an unbounded check fails there
// instead of taking the machine), with the size of its answer.
std::pair<uint64_t, size_t> check_in_child(const std::string& text) {
  // Loads the dialect in the parent, so that the dictionaries' memory is not counted as growth of
  // the child.
  warm_grammar(kAmerican);
  // The address space is capped at 1 GiB. The answer comes back as text: the number of entries, or
  // the error message if the check failed.
  const auto child = fw::test::measure_in_child(1ull << 30, [&] {
    auto checked = check_grammar(text, false, kAmerican, {}, {}, {});
    return checked ? std::to_string(answer_json(checked.value()).size()) : checked.message();
  });
  // Comparing the text first lets a failure show the child's message; strtoull below would turn
  // such a message into 0.
  EXPECT_EQ(child.answer, "1001");
  return {child.grew_bytes, std::strtoull(child.answer.c_str(), nullptr, 10)};
}

TEST(GrammarPieces, ALargeFaultyTextTakesBoundedMemory) {
  // 4 MiB of sentences with four findings each, one line: about 800,000
  // findings, of which one answer lists 1,000.
  std::string text;
  while (text.size() < (4u << 20)) text += "A apple, teh cat and the the  dog. ";
  const auto [grew, entries] = check_in_child(text);
  // 1000 findings plus the closing entry that says how many are not listed.
  EXPECT_EQ(entries, 1001u);
  // 32 MiB is eight times the size of the text, and it has to cover the listed findings along with
  // all working memory of the check.
  EXPECT_LT(grew, 32ull << 20) << "the check grew by " << (grew >> 20) << " MiB";
}

TEST(GrammarCommands, AnAnswerCountsWhatItDoesNotList) {
  App& app = fw::test::headless_app();
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "teh. ";
  auto found = invoke(app, "notes_grammar_check",
                      Json{{"root", fresh_root()},
                           {"text", text},
                           {"kind", "text"},
                           {"dialect", "American"},
                           {"off", Json::array()},
                           {"on", Json::array()}}
                          .dump());
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_EQ(found.value.size(), 1001u);
  // Each "teh. " is 5 units long, so finding i starts at 5 * i and the last one listed at 4995.
  EXPECT_EQ(found.value[999]["from"], 999 * 5);
  const Json& limit = found.value[1000];
  EXPECT_EQ(limit["rule"], "FindingLimit");
  EXPECT_EQ(limit["kind"], "Limit");
  // The closing entry is an empty range at the end of the text, 6000. The text is ASCII, so its
  // byte size equals its UTF-16 length.
  EXPECT_EQ(limit["from"], text.size());
  EXPECT_EQ(limit["to"], text.size());
  EXPECT_EQ(limit["text"], "");
  // 1200 findings less the 1000 listed.
  EXPECT_EQ(limit["message"], "The first 1000 findings are listed; 200 more are not.");
}

TEST(GrammarCommands, ThroughTheDispatcher) {
  App& app = fw::test::headless_app();
  std::string root = fresh_root();
  auto warm = invoke(app, "notes_grammar_warm", R"({"dialect":"British"})");
  ASSERT_TRUE(warm.ok) << warm.value;
  // Warming has no result to report, so success is a null value.
  EXPECT_TRUE(warm.value.is_null());
  auto bad = invoke(app, "notes_grammar_warm", R"({"dialect":"american"})");
  EXPECT_EQ(bad.value, "Unknown dialect: american");

  // Each check is given the same library root, which is how a word added later through the command
  // can affect it.
  auto check_args = [&](std::string text, std::string kind) {
    return Json{{"root", root},          {"text", text},         {"kind", kind},
                {"dialect", "American"}, {"off", Json::array()}, {"on", Json::array()}}
        .dump();
  };
  auto found = invoke(app, "notes_grammar_check", check_args("\U0001F600 Kubernetes `wrogn`", "markdown"));
  ASSERT_TRUE(found.ok) << found.value;
  // Just Kubernetes: the misspelling in backticks is code in a Markdown document.
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0]["from"], 3);
  EXPECT_EQ(found.value[0]["text"], "Kubernetes");
  std::vector<std::string> keys;
  // Collected in the order the object yields them, so the order of the keys is tested as well as
  // their names.
  for (auto& [k, v] : found.value[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "rule", "kind", "message", "text", "suggestions"}));

  // Only "markdown" exactly makes a Markdown document.
  for (std::string kind : {"md", "Markdown", "text"}) {
    auto plain = invoke(app, "notes_grammar_check", check_args("`wrogn`", kind));
    // One finding shows the text was read as plain, where backticks do not hide the word.
    EXPECT_EQ(plain.value.size(), 1u) << kind;
  }

  auto added = invoke(app, "notes_grammar_add_word", Json{{"root", root}, {"word", " Kubernetes "}}.dump());
  ASSERT_TRUE(added.ok) << added.value;
  // The same text as before now gives nothing, so the check takes up the dictionary file's new
  // content without a restart.
  auto after = invoke(app, "notes_grammar_check", check_args("\U0001F600 Kubernetes `wrogn`", "markdown"));
  EXPECT_TRUE(after.value.empty()) << after.value;
  auto refused = invoke(app, "notes_grammar_add_word", Json{{"root", root}, {"word", "a\nb"}}.dump());
  EXPECT_EQ(refused.value, "A dictionary entry is one word on one line");

  // A missing `on` is reported even when the dialect is wrong too.
  auto missing = invoke(
      app, "notes_grammar_check",
      Json{{"root", root}, {"text", "x"}, {"kind", "text"}, {"dialect", "Klingon"}, {"off", Json::array()}}.dump());
  EXPECT_FALSE(missing.ok);
  // Required keys are looked for before the dialect is parsed; otherwise the answer would be about
  // Klingon.
  EXPECT_EQ(missing.value, "command notes_grammar_check missing required key on");
}

}  // namespace
}  // namespace fw::notes::grammar
