#pragma once
// The inside of the grammar checker: the prose runs of a text, the rule set
// of one dialect and its rules. Only the grammar files include this.
#include <map>
#include <memory>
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

// A dialect's speller and rule switches.
class RuleSet {
 public:
  explicit RuleSet(uint32_t dialect);
  ~RuleSet();

  // Every switch back to its default (the title-case rule included).
  void reset();
  // A name that is no rule changes nothing.
  void set(const std::string& rule, bool on);
  bool enabled(std::string_view rule) const;

  // Results by rule name, in rule order.
  std::vector<std::pair<std::string, std::vector<Lint>>> run(const TextMap& map, const std::vector<ProseRun>& runs);

 private:
  std::string dialect_name_;
  std::unique_ptr<Hunspell> speller_;
  std::map<std::string, bool, std::less<>> switches_;
};

}  // namespace fw::notes::grammar
