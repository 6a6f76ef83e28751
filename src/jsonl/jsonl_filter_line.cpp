// The test of one line: the predicates and the quick search judged on the
// raw values the scanner finds along each column's path.
#include <cmath>
#include <cstring>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_filter_internal.hpp"
#include "jsonl/jsonl_json.hpp"
#include "viewer/predicate_rules.hpp"

namespace fw::jsonl {

using viewer::CompareOp;

// Compiles a filter once, then judges lines one after another with reused scratch buffers. A line
// goes through matches, which either checks well-formedness alone or evaluates the predicates and
// then the quick search. Both find values through lookup, which reads the top-level object on
// first need and shares its members among all columns until begin names the next line. Columns are
// held as pointers into the caller's vector, so that vector must outlive the tester and stay
// unchanged. Values found are views into the line, which must stay alive while it is judged.
struct LineTester::Impl {
  struct Compiled {
    Predicate::Kind kind = Predicate::Kind::Compare;
    const JsonlColumn* column = nullptr;  // none: past the column list
    CompareOp op = CompareOp::Eq;
    ValueKind value_kind = ValueKind::Text;
    double number = 0;
    bool boolean = false;
    // Trimming serves only to tell the kind: " true " compares as a boolean, while " abc" compares
    // as text with its leading space.
    std::string text;  // the value as the filter holds it, untrimmed
    viewer::TextMatcher matcher;
    bool negated = false;
  };

  std::vector<Compiled> predicates;
  bool any = false;
  bool bad_lines_only = false;
  bool has_quick = false;
  viewer::TextMatcher quick;
  std::vector<const JsonlColumn*> quick_columns;

  Scanner scanner;
  std::string_view line;
  // Remembers a failed read too, so a line that is no object is scanned once however many columns
  // ask.
  enum class Top : uint8_t { Unread, Object, NotObject } top = Top::Unread;
  std::vector<Scanner::Member> members;
  std::vector<Scanner::Member> inner;
  std::string key_scratch;
  std::string text_scratch;

  // Must run before any lookup on a new line; otherwise the members of the previous line would
  // answer.
  void begin(std::string_view l) {
    line = l;
    top = Top::Unread;
  }

  bool key_is(const Scanner::Member& m, const std::string& key) {
    if (!m.escaped) return m.key == key;
    decode_json_string_into(m.key, key_scratch);
    return key_scratch == key;
  }

  // Searches backwards so the last duplicate wins: {"a":1,"a":2} gives 2 for a.
  std::optional<std::string_view> find_last(const std::vector<Scanner::Member>& list, const std::string& key) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (key_is(*it, key)) return it->value;
    return std::nullopt;
  }

  // The raw value at the column's path: only the objects along it are read.
  std::optional<std::string_view> lookup(const JsonlColumn& column) {
    const auto& path = column.path;
    if (path.empty()) return std::nullopt;
    if (top == Top::Unread) top = scanner.read_object(line, members) ? Top::Object : Top::NotObject;
    if (top == Top::NotObject) return std::nullopt;
    auto found = find_last(members, path[0]);
    for (size_t i = 1; found && i < path.size(); ++i) {
      // Overwriting inner at each level is fine because found views the line's bytes, not the
      // list. A value on the way that is no object ends the lookup: path a, b finds nothing in
      // {"a":5}.
      if (!scanner.read_object(*found, inner)) return std::nullopt;
      found = find_last(inner, path[i]);
    }
    return found;
  }

  // The text a cell shows for a raw value: strings decoded, null as none.
  std::optional<std::string_view> cell_text(std::string_view raw) {
    raw = trim_json_space(raw);
    if (raw.empty()) return raw;
    if (raw.front() == '"') {
      const std::string_view in = raw.substr(1, raw.size() - 2);
      if (std::memchr(in.data(), '\\', in.size()) == nullptr) return in;
      decode_json_string_into(in, text_scratch);
      // This view lasts until the next decode into text_scratch, so callers match it at once.
      return std::string_view(text_scratch);
    }
    if (raw == "null") return std::nullopt;
    return raw;
  }

  bool eval(Compiled& p, JsonlFilterCounters& counters) {
    // A column past the list fails even a negated null test.
    if (!p.column) return false;
    const auto r = lookup(*p.column);
    switch (p.kind) {
      case Predicate::Kind::IsNull: {
        // A missing path counts as null: for column a, {"b":1} passes isNull and fails its
        // negation.
        const bool null = !r || trim_json_space(*r) == "null";
        return null != p.negated;
      }
      case Predicate::Kind::Text: {
        if (!r) return false;
        const auto c = cell_text(*r);
        return c && p.matcher.matches(*c);
      }
      case Predicate::Kind::Compare:
        break;
    }
    // An absent value fails without counting as a mismatch, whereas an explicit null falls through
    // to the counter below.
    if (!r) return false;
    const std::string_view v = trim_json_space(*r);
    const char first = v.empty() ? '"' : v.front();
    switch (p.value_kind) {
      case ValueKind::Number: {
        // Keeps quoted numbers apart: the string "5" compared with 5 is a mismatch, not equal.
        if (first != '-' && !(first >= '0' && first <= '9')) break;
        const auto b = jsonl_parse_number(v);
        // NaN has no order, so it is counted as a mismatch rather than compared.
        if (!b || std::isnan(*b) || std::isnan(p.number)) break;
        return viewer::compare_holds(p.op, viewer::three_way(*b, p.number));
      }
      case ValueKind::Boolean:
        if (first != 't' && first != 'f') break;
        return viewer::compare_holds(p.op, viewer::three_way(v == "true", p.boolean));
      case ValueKind::Text: {
        if (first != '"') break;
        std::string_view s = v;
        if (v.size() >= 2 && v.back() == '"') {
          const std::string_view in = v.substr(1, v.size() - 2);
          if (std::memchr(in.data(), '\\', in.size()) == nullptr) {
            s = in;
          } else {
            decode_json_string_into(in, text_scratch);
            s = text_scratch;
          }
        }
        // Compares bytes as unsigned, without locale or case folding, so "Z" sorts before "a" and
        // UTF-8 text sorts by code point.
        const int order = s.compare(std::string_view(p.text));
        return viewer::compare_holds(p.op, order < 0 ? -1 : (order > 0 ? 1 : 0));
      }
    }
    // Reached by the breaks above, when the value's kind differs from the filter's.
    ++counters.type_mismatches;
    return false;
  }

  // One matching column suffices; missing and null values are passed over.
  bool quick_search() {
    for (const JsonlColumn* column : quick_columns) {
      const auto r = lookup(*column);
      if (!r) continue;
      const auto c = cell_text(*r);
      if (c && quick.matches(*c)) return true;
    }
    return false;
  }

  bool matches(std::string_view l, JsonlFilterCounters& counters) {
    ++counters.lines_parsed;
    // Predicates and quick search play no part here; a line holding {} {} is kept because it is
    // two values.
    if (bad_lines_only) return !scanner.is_one_value(l);
    begin(l);
    if (!viewer::predicates_hold(predicates, any, [&](auto& pred) { return eval(pred, counters); })) return false;
    // The quick search must hold in addition to the predicates, even when those are combined with
    // Any.
    return !has_quick || quick_search();
  }
};

LineTester::LineTester(const FilterSpec& spec, const std::vector<JsonlColumn>& columns)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.any = spec.combine == viewer::Combine::Any;
  m.bad_lines_only = spec.bad_lines_only;
  m.predicates.reserve(spec.predicates.size());
  for (const auto& p : spec.predicates) {
    Impl::Compiled c;
    c.kind = p.kind;
    c.column = p.column < columns.size() ? &columns[p.column] : nullptr;
    c.op = p.compare_op;
    c.negated = p.negated;
    c.text = p.value;
    if (p.kind == Predicate::Kind::Text) c.matcher = viewer::TextMatcher(p.text_op, p.value, p.case_sensitive);
    if (p.kind == Predicate::Kind::Compare) c.value_kind = compare_kind(p.value, &c.number, &c.boolean);
    m.predicates.push_back(std::move(c));
  }
  if (spec.has_quick_search()) {
    const auto& qs = *spec.quick_search;
    m.has_quick = true;
    m.quick = viewer::TextMatcher(viewer::TextOp::Contains, qs.text, qs.case_sensitive);
    // An empty column list means all columns, but a list holding only indexes past the end leaves
    // none to search, so nothing matches.
    if (qs.columns.empty()) {
      for (const auto& c : columns) m.quick_columns.push_back(&c);
    } else {
      for (uint64_t k : qs.columns)
        if (k < columns.size()) m.quick_columns.push_back(&columns[k]);
    }
  }
}

LineTester::~LineTester() = default;

bool LineTester::matches(std::string_view line, JsonlFilterCounters& counters) {
  return impl_->matches(line, counters);
}

// Starts the line afresh on each call, so the object is read again for each predicate, and
// lines_parsed is left alone.
bool LineTester::eval_predicate(std::string_view line, size_t index, JsonlFilterCounters& counters) {
  if (index >= impl_->predicates.size()) return false;
  impl_->begin(line);
  return impl_->eval(impl_->predicates[index], counters);
}

bool jsonl_eval_predicate(std::string_view line, const Predicate& predicate, const std::vector<JsonlColumn>& columns,
                          JsonlFilterCounters& counters) {
  FilterSpec spec;
  spec.predicates.push_back(predicate);
  LineTester tester(spec, columns);
  return tester.eval_predicate(line, 0, counters);
}

bool jsonl_filter_line(std::string_view line, const FilterSpec& spec, const std::optional<PrefilterLiterals>& literals,
                       const std::vector<JsonlColumn>& columns, JsonlFilterCounters& counters) {
  // Bad lines bypass the prefilter, since a broken line need not hold any literal. The literals
  // must come from the same spec, or matching lines could be dropped.
  if (!spec.bad_lines_only && literals && !passes_prefilter(line, *literals)) {
    ++counters.lines_skipped_by_prefilter;
    return false;
  }
  // Compiles the filter for this one line; over many lines, a kept LineTester avoids that cost.
  LineTester tester(spec, columns);
  return tester.matches(line, counters);
}

}  // namespace fw::jsonl
