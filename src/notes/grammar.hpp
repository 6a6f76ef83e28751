#pragma once
// Grammar and spelling checks of a note's text, in one of five English
// dialects, and the library's list of words the user accepts.
//
// The checker is our own: spelling through Hunspell with Debian's English
// dictionaries (Indian English uses the British one), a few grammar rules
// (repeated words, "a" and "an", spaces, title-case headings, long
// sentences) over the prose of a text, and Markdown read through md4c so
// that code, links, HTML and other markup are never checked as prose. One
// speller per dialect is built once and kept for the run; every check sets
// its own rule switches.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/result.hpp"

namespace fw::notes::grammar {

// The dialect numbers of "American", "Canadian", "Australian", "British"
// and "Indian"; other names fail with "Unknown dialect: {name}".
Result<uint32_t> parse_dialect(std::string_view name);

// Builds the dialect's rule set into the process-wide cache unless it is
// there already. Never fails.
void warm_grammar(uint32_t dialect);

// The lower-cased entries of dictionary.txt in the library root; empty when
// the file is missing or unreadable.
std::set<std::string> load_user_dictionary(const std::string& root);

// Adds a word to dictionary.txt (a header line first in a new file). The
// file is replaced through a temporary sibling and a rename, one addition
// at a time in this process, so that concurrent additions keep every word.
Status add_dictionary_word(const std::string& root, const std::string& word);

struct Finding {
  uint64_t from = 0;  // UTF-16 code units
  uint64_t to = 0;
  std::string rule;
  std::string kind;
  std::string message;
  std::string text;
  std::vector<std::string> suggestions;
};

Json to_json(const Finding& finding);

// How a check is bounded: it stops with "Cancelled" (kind Cancelled) once
// `cancel` turns true, lists at most `max_findings` findings and works
// through the text in pieces of about `piece_bytes`, cut only where no
// rule looks across (after a sentence's end), so that neither the text's
// length nor its faults decide how much memory one check holds.
struct CheckBounds {
  const std::atomic<bool>* cancel = nullptr;
  size_t max_findings = 1000;
  size_t piece_bytes = 64 * 1024;
  // Called after each piece, when the check holds no lock.
  std::function<void()> after_piece;
};

struct CheckedText {
  std::vector<Finding> findings;  // the first findings, in text order
  uint64_t unlisted = 0;          // those past `max_findings`, counted only
  uint64_t end = 0;               // the text's length in UTF-16 code units
};

// The findings of a text sorted by `from`, then `to`. `on` names rules to
// switch on, then `off` rules to switch off (so a rule named in both is
// off); the title-case rule is off unless `on` names it.
Result<CheckedText> check_grammar(std::string_view text, bool markdown, uint32_t dialect,
                                  const std::vector<std::string>& off, const std::vector<std::string>& on,
                                  const std::set<std::string>& user_words, const CheckBounds& bounds = {});

// The answer of a check: its findings, and after them, when some were left
// out, one more entry at the end of the text (rule "FindingLimit", kind
// "Limit") whose message says how many.
Json answer_json(const CheckedText& checked);

// A window's grammar checks: a new check of a window cancels the one that
// window started before, whose answer the editor no longer waits for.
class CheckTurn {
 public:
  explicit CheckTurn(const std::string& window);
  ~CheckTurn();
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;
  const std::atomic<bool>* cancel() const { return cancel_.get(); }

 private:
  std::string window_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// What a rule found, in characters (Unicode scalar values) of the text.
struct Suggestion {
  enum class Kind { Replace, InsertAfter, Remove };
  Kind kind = Kind::Replace;
  std::string text;
};

struct Lint {
  size_t start = 0;  // characters
  size_t end = 0;
  std::string category;  // "Spelling" for spelling findings
  std::string message;
  std::vector<Suggestion> suggestions;
};

// The text as the rules and the converter see it: its characters, the byte
// offset of each, and the UTF-16 offset before each (both with one entry
// past the end).
struct TextMap {
  explicit TextMap(std::string_view text);
  size_t chars() const { return bytes.size() - 1; }
  size_t char_at_byte(size_t byte) const;
  std::string_view slice(size_t start, size_t end) const;

  std::string_view text;
  std::vector<size_t> bytes;
  std::vector<uint64_t> utf16;
};

// One lint as a finding, or nothing when it is a spelling finding of a word
// the user accepted.
std::optional<Finding> lint_to_finding(const TextMap& map, const std::string& rule, const Lint& lint,
                                       const std::set<std::string>& user_words);

std::span<const CommandSpec> commands();

}  // namespace fw::notes::grammar
