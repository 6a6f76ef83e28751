// Checking a text: the dialects, the process-wide cache of rule sets, the
// switches every check sets afresh, and the conversion of the rules' results
// into findings with UTF-16 offsets.
#include <algorithm>
#include <map>
#include <mutex>

#include "notes/grammar_rules.hpp"
#include "notes/text.hpp"

namespace fw::notes::grammar {

namespace {

constexpr std::string_view kTitleCaseRule = "UseTitleCase";

struct Cache {
  std::mutex mutex;
  std::map<uint32_t, std::unique_ptr<RuleSet>> rule_sets;
};

Cache& cache() {
  static Cache c;
  return c;
}

RuleSet& rule_set_locked(Cache& c, uint32_t dialect) {
  auto& slot = c.rule_sets[dialect];
  if (!slot) slot = std::make_unique<RuleSet>(dialect);
  return *slot;
}

}  // namespace

Result<uint32_t> parse_dialect(std::string_view name) {
  static constexpr std::pair<std::string_view, uint32_t> kDialects[] = {
      {"American", 1}, {"Canadian", 2}, {"Australian", 4}, {"British", 8}, {"Indian", 16}};
  for (const auto& [known, number] : kDialects)
    if (name == known) return number;
  return fail("Unknown dialect: " + std::string(name));
}

void warm_grammar(uint32_t dialect) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  rule_set_locked(c, dialect);
}

TextMap::TextMap(std::string_view t) : text(t) {
  bytes.reserve(t.size() + 1);
  utf16.reserve(t.size() + 1);
  uint64_t units = 0;
  size_t pos = 0;
  while (pos < t.size()) {
    bytes.push_back(pos);
    utf16.push_back(units);
    char32_t c = text::next_char(t, pos);
    units += c > 0xFFFF ? 2 : 1;
  }
  bytes.push_back(t.size());
  utf16.push_back(units);
}

size_t TextMap::char_at_byte(size_t byte) const {
  return static_cast<size_t>(std::lower_bound(bytes.begin(), bytes.end(), byte) - bytes.begin());
}

std::string_view TextMap::slice(size_t start, size_t end) const {
  return text.substr(bytes[start], bytes[end] - bytes[start]);
}

std::optional<Finding> lint_to_finding(const TextMap& map, const std::string& rule, const Lint& lint,
                                       const std::set<std::string>& user_words) {
  size_t end = std::min(lint.end, map.chars());
  size_t start = std::min(lint.start, end);
  std::string span(map.slice(start, end));
  if (lint.category == "Spelling" && user_words.contains(text::lower(span))) return std::nullopt;
  Finding finding;
  finding.from = map.utf16[start];
  finding.to = map.utf16[end];
  finding.rule = rule;
  finding.kind = lint.category;
  finding.message = lint.message;
  for (const auto& s : lint.suggestions) {
    std::string replacement;
    switch (s.kind) {
      case Suggestion::Kind::Replace:
        replacement = s.text;
        break;
      case Suggestion::Kind::InsertAfter:
        replacement = span + s.text;
        break;
      case Suggestion::Kind::Remove:
        break;
    }
    if (std::find(finding.suggestions.begin(), finding.suggestions.end(), replacement) == finding.suggestions.end())
      finding.suggestions.push_back(std::move(replacement));
  }
  finding.text = std::move(span);
  return finding;
}

std::vector<Finding> check_grammar(std::string_view input, bool markdown, uint32_t dialect,
                                   const std::vector<std::string>& off, const std::vector<std::string>& on,
                                   const std::set<std::string>& user_words) {
  // Text from outside is valid UTF-8 already; anything else is read with
  // replacement characters, whose positions the caller cannot rely on.
  std::string owned;
  std::string_view body = input;
  if (!text::is_valid_utf8(input)) {
    owned = text::lossy(input);
    body = owned;
  }
  const TextMap map(body);
  const std::vector<ProseRun> runs = prose_runs(body, markdown);

  std::vector<std::pair<std::string, std::vector<Lint>>> results;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    RuleSet& rules = rule_set_locked(c, dialect);
    rules.reset();
    rules.set(std::string(kTitleCaseRule), false);
    for (const auto& name : on) rules.set(name, true);
    for (const auto& name : off) rules.set(name, false);
    results = rules.run(map, runs);
  }

  std::vector<Finding> findings;
  for (const auto& [rule, lints] : results)
    for (const auto& lint : lints)
      if (auto finding = lint_to_finding(map, rule, lint, user_words)) findings.push_back(std::move(*finding));
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
  return findings;
}

Json to_json(const Finding& f) {
  return Json{{"from", f.from},
              {"to", f.to},
              {"rule", f.rule},
              {"kind", f.kind},
              {"message", f.message},
              {"text", f.text},
              {"suggestions", f.suggestions}};
}

}  // namespace fw::notes::grammar
