// Checking a text: the dialects, the process-wide cache of spellers, the
// pieces a text is checked in, the cap on what one check lists, and the
// conversion of the rules' results into findings with UTF-16 offsets.
#include <algorithm>
#include <map>
#include <mutex>

#include "notes/grammar_rules.hpp"
#include "notes/text.hpp"

namespace fw::notes::grammar {

namespace {

struct Cache {
  std::mutex mutex;
  std::map<uint32_t, std::unique_ptr<RuleSet>> rule_sets;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Built once and never removed, so the reference outlives the lock.
RuleSet& rule_set(uint32_t dialect) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto& slot = c.rule_sets[dialect];
  if (!slot) slot = std::make_unique<RuleSet>(dialect);
  return *slot;
}

uint64_t utf16_units(std::string_view s) {
  uint64_t units = 0;
  for (size_t pos = 0; pos < s.size();) units += text::next_char(s, pos) > 0xFFFF ? 2 : 1;
  return units;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first place at or after `from` and before `end` where a run may be
// cut: just after a sentence's end and before white space that starts no
// run of spaces. No rule looks across such a place: the words on its two
// sides are no pair, a sentence ends there, and every run of spaces stays
// whole on one side.
size_t cut_at_or_after(std::string_view text, size_t from, size_t end) {
  for (size_t p = from; p < end; ++p) {
    const char before = text[p - 1];
    if ((before == '.' || before == '!' || before == '?') && is_blank_byte(text[p]) &&
        !(text[p] == ' ' && p + 1 < end && text[p + 1] == ' '))
      return p;
  }
  return std::string_view::npos;
}

// The runs grouped into pieces that span about `piece_bytes` each. A run
// longer than that is cut where it may be; the runs of one heading stay in
// one piece, as the title-case rule reads them together.
std::vector<std::vector<ProseRun>> pieces_of(std::string_view text, const std::vector<ProseRun>& runs,
                                             size_t piece_bytes) {
  piece_bytes = std::max<size_t>(piece_bytes, 1);
  std::vector<std::vector<ProseRun>> pieces;
  std::vector<ProseRun> pending;
  auto flush = [&] {
    if (!pending.empty()) pieces.push_back(std::move(pending));
    pending.clear();
  };
  for (const ProseRun& run : runs) {
    const bool same_heading =
        !pending.empty() && run.heading && pending.back().heading && pending.back().block == run.block;
    if (!pending.empty() && !same_heading && run.end - pending.front().begin > piece_bytes) flush();
    if (run.heading) {
      pending.push_back(run);
      continue;
    }
    size_t at = run.begin;
    while (pending.empty() && run.end - at > piece_bytes) {
      size_t cut = cut_at_or_after(text, at + piece_bytes, run.end);
      if (cut == std::string_view::npos) break;
      pending.push_back(ProseRun{at, cut, run.block, false});
      flush();
      at = cut;
    }
    pending.push_back(ProseRun{at, run.end, run.block, false});
  }
  flush();
  return pieces;
}

Status cancelled_if(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, "Cancelled");
  return {};
}

struct Turns {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running;
};

Turns& turns() {
  static Turns t;
  return t;
}

}  // namespace

Result<uint32_t> parse_dialect(std::string_view name) {
  static constexpr std::pair<std::string_view, uint32_t> kDialects[] = {
      {"American", 1}, {"Canadian", 2}, {"Australian", 4}, {"British", 8}, {"Indian", 16}};
  for (const auto& [known, number] : kDialects)
    if (name == known) return number;
  return fail("Unknown dialect: " + std::string(name));
}

void warm_grammar(uint32_t dialect) { rule_set(dialect); }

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

Result<CheckedText> check_grammar(std::string_view input, bool markdown, uint32_t dialect,
                                  const std::vector<std::string>& off, const std::vector<std::string>& on,
                                  const std::set<std::string>& user_words, const CheckBounds& bounds) {
  // Text from outside is valid UTF-8 already; anything else is read with
  // replacement characters, whose positions the caller cannot rely on.
  std::string owned;
  std::string_view body = input;
  if (!text::is_valid_utf8(input)) {
    owned = text::lossy(input);
    body = owned;
  }
  const std::vector<std::vector<ProseRun>> pieces = pieces_of(body, prose_runs(body, markdown), bounds.piece_bytes);
  RuleSet& rules = rule_set(dialect);
  const Switches switches(off, on);
  // Suggestions are the slow part of spelling: once per word and check.
  std::map<std::string, std::vector<Suggestion>, std::less<>> suggested;

  CheckedText out;
  size_t counted_to = 0;  // bytes of `body` whose UTF-16 units `out.end` holds
  for (const auto& piece : pieces) {
    FW_TRY_STATUS(cancelled_if(bounds.cancel));
    const size_t begin = piece.front().begin;
    const size_t end = piece.back().end;
    out.end += utf16_units(body.substr(counted_to, begin - counted_to));
    // Each piece has its own character map, so a check holds the map of one
    // piece at a time.
    const TextMap map(body.substr(begin, end - begin));
    std::vector<ProseRun> local = piece;
    for (auto& run : local) {
      run.begin -= begin;
      run.end -= begin;
    }
    const size_t budget = bounds.max_findings - std::min(bounds.max_findings, out.findings.size());
    FW_TRY(PieceResults found, rules.run(map, local, switches, user_words, budget, bounds.cancel));
    out.unlisted += found.unlisted;

    std::vector<std::pair<const std::string*, Lint*>> lints;
    for (auto& [rule, list] : found.lints)
      for (auto& lint : list) lints.emplace_back(&rule, &lint);
    // Offsets grow with characters, so this is the order of the findings.
    std::stable_sort(lints.begin(), lints.end(), [](const auto& a, const auto& b) {
      return a.second->start != b.second->start ? a.second->start < b.second->start : a.second->end < b.second->end;
    });
    if (lints.size() > budget) {
      out.unlisted += lints.size() - budget;
      lints.resize(budget);
    }
    for (auto& [rule, lint] : lints) {
      if (lint->category == "Spelling") {
        FW_TRY_STATUS(cancelled_if(bounds.cancel));
        std::string_view word = map.slice(std::min(lint->start, map.chars()), std::min(lint->end, map.chars()));
        auto known = suggested.find(word);
        if (known == suggested.end()) known = suggested.emplace(std::string(word), rules.suggest(word)).first;
        lint->suggestions = known->second;
      }
      if (auto finding = lint_to_finding(map, *rule, *lint, user_words)) {
        finding->from += out.end;
        finding->to += out.end;
        out.findings.push_back(std::move(*finding));
      }
    }
    out.end += map.utf16.back();
    counted_to = end;
    if (bounds.after_piece) bounds.after_piece();
  }
  out.end += utf16_units(body.substr(counted_to));
  return out;
}

Json answer_json(const CheckedText& checked) {
  Json answer = Json::array();
  for (const auto& finding : checked.findings) answer.push_back(to_json(finding));
  if (checked.unlisted > 0) {
    Finding limit;
    limit.from = limit.to = checked.end;
    limit.rule = "FindingLimit";
    limit.kind = "Limit";
    limit.message = "The first " + std::to_string(checked.findings.size()) + " findings are listed; " +
                    std::to_string(checked.unlisted) + " more are not.";
    answer.push_back(to_json(limit));
  }
  return answer;
}

CheckTurn::CheckTurn(const std::string& window) : window_(window), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  Turns& t = turns();
  std::lock_guard lock(t.mutex);
  auto& slot = t.running[window_];
  if (slot) slot->store(true);
  slot = cancel_;
}

CheckTurn::~CheckTurn() {
  Turns& t = turns();
  std::lock_guard lock(t.mutex);
  if (auto it = t.running.find(window_); it != t.running.end() && it->second == cancel_) t.running.erase(it);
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
