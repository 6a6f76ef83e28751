#pragma once
// The inside of the grammar checker: the prose runs of a text, the switches
// of a check, the speller of one dialect and the rules. Only the grammar files include this.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notes/grammar.hpp"

class Hunspell;

namespace fw::notes::grammar {

// A stretch of prose, in bytes of the text. Runs of one block share its
// number; heading runs are marked.
struct ProseRun {
  size_t begin = 0;
  size_t end = 0;
  size_t block = 0;
  bool heading = false;
};

// The whole text for plain text; for Markdown, the text of paragraphs,
// headings, list items, quotes and table cells, without code, links,
// images, HTML or display ($$…$$) math. Runs of one block that only white
// space separates are joined.
std::vector<ProseRun> prose_runs(std::string_view text, bool markdown);

// The rules a check runs: every rule at its default, then `on` switched on
// and `off` switched off (so a rule named in both is off). Names that are
// no rule change nothing.
class Switches {
 public:
  Switches(const std::vector<std::string>& off, const std::vector<std::string>& on);
  bool enabled(std::string_view rule) const;

 private:
  std::map<std::string, bool, std::less<>> on_;
};

// What a run over one piece found: results by rule name, in rule order,
// each rule's in text order and at most `budget` of them; the results past
// that are only counted.
struct PieceResults {
  std::vector<std::pair<std::string, std::vector<Lint>>> lints;
  uint64_t unlisted = 0;
};

// A dialect's speller, shared by every check in the dialect. The speller
// is used under a lock of its own, one word at a time, so that checks in
// one dialect take turns word by word and none waits for a whole text.
class RuleSet {
 public:
  explicit RuleSet(uint32_t dialect);
  ~RuleSet();

  // Runs the switched-on rules over the runs of `map` (byte offsets into
  // map.text). Spelling results leave their suggestions to `suggest` and
  // skip the user's words. Cancelled as soon as `cancel` turns true.
  Result<PieceResults> run(const TextMap& map, const std::vector<ProseRun>& runs, const Switches& switches,
                           const std::set<std::string>& user_words, size_t budget, const std::atomic<bool>* cancel);

  // The speller's suggestions for the word of a spelling result.
  std::vector<Suggestion> suggest(std::string_view word);

 private:
  bool spelled_right(const std::string& word);

  std::string dialect_name_;
  std::mutex speller_mutex_;
  std::unique_ptr<Hunspell> speller_;
};

}  // namespace fw::notes::grammar
