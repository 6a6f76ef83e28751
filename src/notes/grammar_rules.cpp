// The rules of the checker over the prose runs of a piece of text: spelling
// through Hunspell, repeated words, "a" and "an", runs of spaces, title-case
// headings and long sentences.
#include "notes/grammar_rules.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <hunspell.hxx>

#include "app/log.hpp"
#include "notes/text.hpp"

namespace fw::notes::grammar {

namespace {

// Cuts each prose run into words once, then lets the rules for spelling, repetition, articles and
// sentence length read that same list, while the spacing rule reads the raw bytes. The heading
// rule waits until the runs have all been seen, because one heading can span several of them.
// Findings gather by rule name under a budget for each rule and leave in the order of the rule
// table. Positions are byte offsets until a finding is stored, when the text map turns them into
// character positions. The speller is shared between checks and used only under its mutex; its
// suggestions are fetched by a separate, later call.
constexpr std::string_view kLogTarget = "fennowick::notes::grammar";
constexpr size_t kMaxSuggestions = 6;
// The limit itself is allowed: a sentence of 40 words passes and one of 41 is reported.
constexpr size_t kLongSentenceWords = 40;
constexpr std::string_view kTitleCaseRule = "UseTitleCase";

struct RuleInfo {
  std::string_view name;
  bool on_by_default;
};

// In the order their results are reported.
constexpr std::array<RuleInfo, 6> kRules = {{
    {"SpellCheck", true},
    {"RepeatedWords", true},
    {"AnA", true},
    {"Spaces", true},
    {"UseTitleCase", true},
    {"LongSentences", false},
}};

// Where Debian puts the Hunspell dictionaries, and each dialect's file.
std::string dictionary_name(uint32_t dialect) {
  // A number without a case also gets the British dictionary, so an unknown dialect is still
  // checked rather than refused.
  switch (dialect) {
    case 1:
      return "en_US";
    case 2:
      return "en_CA";
    case 4:
      return "en_AU";
    default:  // British, and Indian English, which follows British spelling
      return "en_GB";
  }
}

// Only names the dialect in messages. It keeps Indian apart from British although both use the
// same dictionary, so its cases are not those of dictionary_name.
std::string dialect_label(uint32_t dialect) {
  switch (dialect) {
    case 1:
      return "American";
    case 2:
      return "Canadian";
    case 4:
      return "Australian";
    case 16:
      return "Indian";
    default:
      return "British";
  }
}

// Takes the first folder that holds both the .aff and the .dic file; one without the other is
// passed over. Null means no dictionary was found, and the callers then skip spelling while the
// other rules go on working.
std::unique_ptr<Hunspell> open_speller(uint32_t dialect) {
  const std::string name = dictionary_name(dialect);
  for (const char* dir : {"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"}) {
    std::filesystem::path aff = std::filesystem::path(dir) / (name + ".aff");
    std::filesystem::path dic = std::filesystem::path(dir) / (name + ".dic");
    std::error_code ec;
    // With the error_code argument a missing or unreadable folder answers false instead of
    // throwing, so the search moves on to the next one.
    if (std::filesystem::is_regular_file(aff, ec) && std::filesystem::is_regular_file(dic, ec))
      return std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
  }
  log::warn(kLogTarget, "no Hunspell dictionary " + name + " is installed; spelling is not checked");
  return nullptr;
}

bool is_mark(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// Marks count as letters so that a decomposed é, an e followed by U+0301, stays inside its word;
// otherwise words_of would end the word before the accent.
bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || is_mark(c); }
bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// One word of a run, in bytes of the text.
struct Word {
  size_t begin = 0;
  // One past the last byte, so end - begin is the length.
  size_t end = 0;
  // Part of something that is no prose word: a URL, an address, a path, an
  // identifier, or a word with digits.
  bool code_like = false;
};

// The white-space-separated piece of `run` around [begin, end) looks like
// an address, a path or an identifier.
bool code_like_piece(std::string_view piece) {
  // One such sign marks the whole piece, so in "and/or" both words are left out of the spelling
  // check.
  if (piece.find("://") != std::string_view::npos || piece.find('@') != std::string_view::npos ||
      piece.find('/') != std::string_view::npos || piece.find('\\') != std::string_view::npos ||
      piece.find('_') != std::string_view::npos || piece.find('=') != std::string_view::npos ||
      piece.starts_with("www."))
    return true;
  // a.b with letters on both sides of the dot (file names, hosts, members)
  for (size_t i = 1; i + 1 < piece.size(); ++i)
    if (piece[i] == '.' && std::isalnum(static_cast<unsigned char>(piece[i - 1])) &&
        std::isalpha(static_cast<unsigned char>(piece[i + 1])))
      return true;
  // A full stop that closes a piece, as in "done.", has nothing after it and does not match.
  // Neither does "3.14", whose words are marked by their digits in words_of instead.
  return false;
}

// Walks the run one character at a time and keeps two positions: where the current word starts and
// where the piece between white space around it starts. The second is needed because a word such
// as "example" in "example.org" can only be judged together with its neighbours.
std::vector<Word> words_of(std::string_view text, const ProseRun& run) {
  std::vector<Word> words;
  size_t pos = run.begin;
  size_t piece_begin = run.begin;
  auto piece_end_from = [&](size_t at) {
    size_t p = at;
    while (p < run.end) {
      // Decodes into a copy, so that the position returned is the one before the white space and
      // not after it.
      size_t q = p;
      if (text::is_space(text::next_char(text, q))) break;
      p = q;
    }
    return p;
  };
  while (pos < run.end) {
    size_t at = pos;
    char32_t c = text::next_char(text, pos);
    if (text::is_space(c)) {
      piece_begin = pos;
      continue;
    }
    // Punctuation is skipped without moving piece_begin, so it still belongs to the piece that
    // code_like_piece looks at.
    if (!is_letter(c) && !(c >= U'0' && c <= U'9')) continue;
    // A word: letters, marks and digits, with apostrophes between letters.
    Word word{at, pos, false};
    bool digits = !is_letter(c);
    for (;;) {
      // The character is read ahead on a copy; word.end moves only once the character is accepted,
      // so a rejected one is left for the outer loop.
      size_t next = word.end;
      if (next >= run.end) break;
      char32_t d = text::next_char(text, next);
      if (is_letter(d) || (d >= U'0' && d <= U'9')) {
        digits = digits || !is_letter(d);
        word.end = next;
        continue;
      }
      // An apostrophe joins a word only when a letter follows within the run: "don't" is one word,
      // while "dogs'" ends before its apostrophe. The letter itself is taken by the next round of
      // the loop.
      if (is_apostrophe(d) && next < run.end) {
        size_t after = next;
        if (is_letter(text::next_char(text, after))) {
          word.end = next;
          continue;
        }
      }
      break;
    }
    pos = word.end;
    size_t piece_end = piece_end_from(word.end);
    // A digit is enough to mark the word, whatever the piece around it looks like.
    word.code_like = digits || code_like_piece(text.substr(piece_begin, piece_end - piece_begin));
    words.push_back(word);
  }
  return words;
}

// Composes the text by way of UTF-16, the form ICU's normalizer works on. When any step fails, as
// for bytes that are not valid UTF-8, the input comes back unchanged, so callers always have a
// word to look up.
std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::string(s);
  // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough, with one unit to
  // spare for the terminator.
  std::u16string in(s.size() + 1, u'\0');
  int32_t in_len = 0;
  u_strFromUTF8(in.data(), static_cast<int32_t>(in.size()), &in_len, s.data(), static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return std::string(s);
  // Composing can lengthen text, since some characters have no composed form in NFC; three times
  // the length is the most it can reach in UTF-16.
  std::u16string out(static_cast<size_t>(in_len) * 3 + 1, u'\0');
  int32_t out_len =
      unorm2_normalize(normalizer, in.data(), in_len, out.data(), static_cast<int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return std::string(s);
  // One UTF-16 unit takes at most three bytes in UTF-8; the four-byte characters use two units.
  std::string utf8(static_cast<size_t>(out_len) * 3 + 1, '\0');
  int32_t utf8_len = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_len, out.data(), out_len, &status);
  if (U_FAILURE(status)) return std::string(s);
  utf8.resize(static_cast<size_t>(utf8_len));
  return utf8;
}

// The first character is passed over, so "Paris" has none and "camelCase" has one. The word must
// not be empty, because its first character is read without a check.
bool has_inner_capital(std::string_view word) {
  size_t pos = 0;
  text::next_char(word, pos);
  while (pos < word.size())
    if (u_isupper(static_cast<UChar32>(text::next_char(word, pos)))) return true;
  return false;
}

bool starts_lower(std::string_view word) {
  size_t pos = 0;
  return !word.empty() && u_islower(static_cast<UChar32>(text::next_char(word, pos)));
}

// The word with its first character in upper case.
std::string capitalised(std::string_view word) {
  // u_toupper maps one character to one, so a letter whose capital would be two letters, such as
  // ß, stays as it is.
  size_t pos = 0;
  char32_t first = text::next_char(word, pos);
  std::string out;
  text::append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first))));
  out.append(word.substr(pos));
  return out;
}

std::string quoted(std::string_view word) { return "\u201c" + std::string(word) + "\u201d"; }

// "a"/"an": does the word begin with a vowel sound? Spelling decides, with
// the common exceptions either way.
bool vowel_sound(std::string_view word) {
  // The listed prefixes are tried before the first letter: "hour" is a vowel sound despite its h,
  // "university" is not despite its u, and "umbrella" matches no prefix and is decided by the u.
  std::string lower = text::lower(word);
  static constexpr std::string_view kConsonantSound[] = {"uni", "use", "usu", "uti",  "ure",  "uro",
                                                         "eu",  "ewe", "one", "once", "ubiq", "uvu"};
  static constexpr std::string_view kVowelSound[] = {"hour", "honest", "honor", "honour", "heir"};
  for (auto prefix : kVowelSound)
    if (lower.starts_with(prefix)) return true;
  for (auto prefix : kConsonantSound)
    if (lower.starts_with(prefix)) return false;
  return !lower.empty() && std::string_view("aeiou").find(lower[0]) != std::string_view::npos;
}

bool all_capitals(std::string_view word) {
  size_t pos = 0;
  size_t letters = 0;
  while (pos < word.size()) {
    char32_t c = text::next_char(word, pos);
    // Only a lower-case letter disqualifies a word. Digits, apostrophes and letters of scripts
    // without case are counted like capitals.
    if (u_islower(static_cast<UChar32>(c))) return false;
    ++letters;
  }
  // A single character does not count, so "I" and "A" are treated as ordinary words.
  return letters > 1;
}

// Small words a title leaves in lower case unless first or last.
bool minor_word(std::string_view lower) {
  static constexpr std::string_view kMinor[] = {"a",   "an",  "and", "as",  "at",   "but",  "by",  "for", "in",
                                                "nor", "of",  "off", "on",  "or",   "per",  "so",  "the", "to",
                                                "up",  "via", "vs",  "yet", "from", "with", "into"};
  return std::find(std::begin(kMinor), std::end(kMinor), lower) != std::end(kMinor);
}

bool only_blanks(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size())
    if (!text::is_space(text::next_char(s, pos))) return false;
  return true;
}

bool starts_with_letter(std::string_view word) {
  size_t pos = 0;
  return !word.empty() && is_letter(text::next_char(word, pos));
}

// The mark may stand anywhere in the gap, so one followed by a closing quote or bracket still ends
// the sentence.
bool ends_sentence(std::string_view gap) { return gap.find_first_of(".!?") != std::string_view::npos; }

// The word as the dictionaries spell it: composed, with ' for apostrophes.
std::string speller_form(std::string_view raw) {
  std::string word = nfc(raw);
  // U+2019 is three bytes long in UTF-8, hence the 3. The loop ends because each replacement
  // removes one of them.
  for (size_t p; (p = word.find("\u2019")) != std::string::npos;) word.replace(p, 3, "'");
  return word;
}

}  // namespace

Switches::Switches(const std::vector<std::string>& off, const std::vector<std::string>& on) {
  for (const auto& rule : kRules) on_.emplace(std::string(rule.name), rule.on_by_default);
  auto set = [&](const std::string& rule, bool value) {
    if (auto it = on_.find(rule); it != on_.end()) it->second = value;
  };
  set(std::string(kTitleCaseRule), false);
  for (const auto& name : on) set(name, true);
  for (const auto& name : off) set(name, false);
}

bool Switches::enabled(std::string_view rule) const {
  auto it = on_.find(rule);
  // A name that is no rule has no entry and reads as off.
  return it != on_.end() && it->second;
}

RuleSet::RuleSet(uint32_t dialect) : dialect_name_(dialect_label(dialect)), speller_(open_speller(dialect)) {}

// Defined here because the header only declares Hunspell, and destroying the unique_ptr needs the
// complete class.
RuleSet::~RuleSet() = default;

bool RuleSet::spelled_right(const std::string& word) {
  std::lock_guard lock(speller_mutex_);
  // Without a speller every word counts as right, so a missing dictionary yields no spelling
  // results.
  return !speller_ || speller_->spell(word);
}

// Puts the word through the same speller_form as the check in `run`, so both ask about the same
// spelling. Without a speller the list is empty.
std::vector<Suggestion> RuleSet::suggest(std::string_view raw) {
  const std::string word = speller_form(raw);
  std::vector<std::string> found;
  {
    // The lock covers the speller call alone; the list it fills is local, so the copying below
    // needs none.
    std::lock_guard lock(speller_mutex_);
    if (speller_) found = speller_->suggest(word);
  }
  std::vector<Suggestion> suggestions;
  for (auto& s : found) {
    if (suggestions.size() == kMaxSuggestions) break;
    suggestions.push_back({Suggestion::Kind::Replace, std::move(s)});
  }
  return suggestions;
}

// Goes through the runs in order and applies the per-run rules to each, then handles headings,
// then sorts the results by rule. A cancelled run returns an error and drops what it had found.
Result<PieceResults> RuleSet::run(const TextMap& map, const std::vector<ProseRun>& runs, const Switches& switches,
                                  const std::set<std::string>& user_words, size_t budget,
                                  const std::atomic<bool>* cancel) {
  PieceResults out;
  // The keys are views, so a rule name given to `add` must outlive this map; the calls below pass
  // string literals.
  std::map<std::string_view, std::vector<Lint>> found;
  auto chars = [&](size_t byte) { return map.char_at_byte(byte); };
  auto add = [&](std::string_view rule, size_t begin, size_t end, std::string category, std::string message,
                 std::vector<Suggestion> suggestions) {
    auto& lints = found[rule];
    // The budget is counted for each rule by itself: with a budget of 2, five repeated words give
    // two results and add 3 to `unlisted`. With a budget of 0 a rule that finds something still
    // appears, with an empty list.
    if (lints.size() >= budget) {
      ++out.unlisted;
      return;
    }
    lints.push_back(Lint{chars(begin), chars(end), std::move(category), std::move(message), std::move(suggestions)});
  };
  // A null `cancel` means the run cannot be stopped. Relaxed order is enough because the flag
  // announces no other data.
  auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
  const std::string_view text = map.text;
  auto enabled = [&](std::string_view rule) { return switches.enabled(rule); };
  // The pointer is set in the constructor and not changed after, so testing it needs no lock.
  const bool spelling = enabled("SpellCheck") && speller_;

  // Ordered by block number, which makes the heading results below come out in block order.
  std::map<size_t, std::vector<size_t>> heading_runs;  // block → run indices
  for (size_t r = 0; r < runs.size(); ++r) {
    if (cancelled()) return fail(ErrorKind::Cancelled, "Cancelled");
    const ProseRun& run = runs[r];
    if (run.heading) heading_runs[run.block].push_back(r);
    std::vector<Word> words = words_of(text, run);
    auto word_text = [&](const Word& w) { return text.substr(w.begin, w.end - w.begin); };

    if (spelling) {
      for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        if (i % 1024 == 1023 && cancelled()) return fail(ErrorKind::Cancelled, "Cancelled");
        if (w.code_like) continue;
        std::string_view raw = word_text(w);
        // Abbreviations and mixed-case names are rarely in a dictionary, so they are passed over
        // before the lock is taken.
        if (all_capitals(raw) || has_inner_capital(raw)) continue;
        // The user's words are compared with the lower-cased word as it stands in the text, so an
        // entry with a capital would not match. They are consulted only for words the speller
        // rejects.
        if (spelled_right(speller_form(raw)) || user_words.contains(text::lower(raw))) continue;
        // Suggestions, the slow part, are asked only for what is listed.
        add("SpellCheck", w.begin, w.end, "Spelling",
            quoted(raw) + " is not in the " + dialect_name_ + " English dictionary.", {});
      }
    }

    for (size_t i = 0; i + 1 < words.size(); ++i) {
      const Word& a = words[i];
      const Word& b = words[i + 1];
      std::string_view gap = text.substr(a.end, b.begin - a.end);
      // Anything but white space between the words breaks the pair, so "no, no" is not a
      // repetition.
      if (!only_blanks(gap)) continue;
      std::string_view first = word_text(a);
      std::string_view second = word_text(b);
      std::string first_lower = text::lower(first);
      // "had had" and "that that" can be correct English. Repeated numbers pass too, since words
      // with digits are code-like.
      if (enabled("RepeatedWords") && !a.code_like && first_lower == text::lower(second) && first_lower != "had" &&
          first_lower != "that") {
        // The range starts at the end of the first word, so the blanks go together with the
        // second: "the the cat" becomes "the cat".
        add("RepeatedWords", a.end, b.end, "Repetition", "The word " + quoted(second) + " is written twice.",
            {{Suggestion::Kind::Remove, ""}});
      }
      // Words in capitals are left alone because many are read letter by letter, as in "an HTML
      // page", and their spelling does not tell the sound.
      if (enabled("AnA") && !b.code_like && !all_capitals(second)) {
        if (first_lower == "a" && vowel_sound(second)) {
          // Adding the n after the article keeps its case: "a" becomes "an" and "A" becomes "An".
          add("AnA", a.begin, a.end, "Grammar", "Use \u201can\u201d before a word that starts with a vowel sound.",
              {{Suggestion::Kind::InsertAfter, "n"}});
        } else if (first_lower == "an" && !vowel_sound(second) && starts_with_letter(second)) {
          // Keeping the first letter of the article keeps its case: "An" becomes "A".
          add("AnA", a.begin, a.end, "Grammar", "Use \u201ca\u201d before a word that starts with a consonant sound.",
              {{Suggestion::Kind::Replace, std::string(first.substr(0, 1))}});
        }
      }
    }

    if (enabled("Spaces")) {
      // Stepping by bytes is enough here, because the space byte never occurs inside a longer
      // UTF-8 character.
      for (size_t i = run.begin; i < run.end;) {
        if (text[i] != ' ') {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < run.end && text[j] == ' ') ++j;
        // Spaces at either end of a line or run are not reported: they may be indentation or a
        // Markdown line break. The first two tests also keep the reads of text[i - 1] and text[j]
        // within the run.
        bool inner = i > run.begin && j < run.end && text[i - 1] != '\n' && text[j] != '\n';
        if (j - i >= 2 && inner)
          add("Spaces", i, j, "Formatting", "There are " + std::to_string(j - i) + " spaces where one will do.",
              {{Suggestion::Kind::Replace, " "}});
        i = j;
      }
    }

    if (enabled("LongSentences")) {
      // The count starts anew with each run, so a sentence is never carried over from one run to
      // the next.
      size_t count = 0;
      size_t sentence_begin = words.empty() ? 0 : words[0].begin;
      for (size_t i = 0; i < words.size(); ++i) {
        ++count;
        size_t next_begin = i + 1 < words.size() ? words[i + 1].begin : run.end;
        // The last word of the run closes the sentence even without a mark.
        bool last = i + 1 == words.size() || ends_sentence(text.substr(words[i].end, next_begin - words[i].end));
        if (!last) continue;
        if (count > kLongSentenceWords)
          add("LongSentences", sentence_begin, words[i].end, "Readability",
              "This sentence has " + std::to_string(count) + " words; shorter sentences read more easily.", {});
        count = 0;
        if (i + 1 < words.size()) sentence_begin = words[i + 1].begin;
      }
    }
  }

  if (enabled("UseTitleCase")) {
    for (const auto& [block, indices] : heading_runs) {
      size_t begin = runs[indices.front()].begin;
      size_t end = runs[indices.back()].end;
      std::vector<Word> words;
      // Each run is cut into words by itself, so whatever lies between two runs of a heading is
      // never taken for words; it is only copied into the replacement.
      for (size_t r : indices) {
        auto more = words_of(text, runs[r]);
        words.insert(words.end(), more.begin(), more.end());
      }
      std::string replacement;
      size_t copied = begin;
      bool wrong = false;
      for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = text.substr(words[i].begin, words[i].end - words[i].begin);
        // First and last are meant over the whole heading, not over each run.
        bool edge = i == 0 || i + 1 == words.size();
        // In "the art of war" the first and last words are raised as edges and "art" as an
        // ordinary word, while "of" stays: "The Art of War".
        if (words[i].code_like || !starts_lower(w) || (!edge && minor_word(text::lower(w)))) continue;
        wrong = true;
        // `copied` marks how far the original text has been taken over; the stretch before the
        // word goes in unchanged, then the raised word.
        replacement.append(text.substr(copied, words[i].begin - copied));
        replacement.append(capitalised(w));
        copied = words[i].end;
      }
      if (!wrong) continue;
      // The rest after the last raised word is needed because the suggestion replaces the heading
      // from its first run to its last.
      replacement.append(text.substr(copied, end - copied));
      add("UseTitleCase", begin, end, "Capitalization", "Headings are written in title case.",
          {{Suggestion::Kind::Replace, std::move(replacement)}});
    }
  }

  // The map is sorted by name, so the results are picked in table order; a rule that found nothing
  // gets no entry.
  for (const auto& rule : kRules) {
    auto it = found.find(rule.name);
    if (it != found.end()) out.lints.emplace_back(std::string(rule.name), std::move(it->second));
  }
  return out;
}

}  // namespace fw::notes::grammar
