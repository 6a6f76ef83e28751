/*
 * Reads a filter from JSON, compiles it into a test on raw JSONL lines and runs that test over the
 * file in row ranges. A run first derives literal texts to look for in the raw bytes; scan_range
 * then reads windows of the file, lets WindowPrefilter drop lines without those texts and gives
 * the rest to a LineTester, which reads just the objects along each column's path. Edited lines
 * are tested with their new text in place of the file's. A LineTester and a WindowPrefilter both
 * keep state between lines, so each range has its own, and each must be told when a new line or
 * window begins. Matching line numbers travel through the shared scan state, while counters come
 * back per range and are summed. JsonlFilter at the end plugs all this into the filter commands
 * shared with other viewers.
 */
#include "jsonl/jsonl_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/text.hpp"
#include "jsonl/jsonl_json.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_commands.hpp"
#include "viewer/filter_values.hpp"
#include "viewer/predicate_rules.hpp"
#include "viewer/range_scan.hpp"
#include "viewer/record_rules.hpp"

namespace fw::jsonl {

namespace rules = fw::viewer::rules;
using fw::json::Json;
using fw::json::Tag;
using nlohmann::ordered_json;
using rules::FieldRule;
using viewer::CompareOp;

// ---- records ---------------------------------------------------------------

namespace {

// Also consulted by the duplicate-key check in read_json below, so a key added here is covered
// there as well.
const std::array<FieldRule<FilterSpec>, 4> kFilterSpecFields = {{
    {"predicates", false,
     [](FilterSpec& f, const Json& v) {
       if (!v.is_array()) fw::json::invalid_type(v, "a sequence");
       f.predicates.clear();
       f.predicates.reserve(v.size());
       for (const auto& item : v) f.predicates.push_back(read_json(item, Tag<Predicate>{}));
     }},
    {"combine", true,
     [](FilterSpec& f, const Json& v) {
       // The position found in kCombineNames is cast straight to the enum, so the names and the
       // enum values have to stay in the same order.
       f.combine = static_cast<viewer::Combine>(rules::read_unit_enum(v, rules::kCombineNames));
     }},
    {"quickSearch", false,
     [](FilterSpec& f, const Json& v) {
       // An explicit null clears the search, so it ends up the same as leaving the key out.
       if (v.is_null()) {
         f.quick_search.reset();
       } else {
         f.quick_search = viewer::read_json(v, Tag<viewer::QuickSearch>{});
       }
     }},
    {"badLinesOnly", false, [](FilterSpec& f, const Json& v) { f.bad_lines_only = rules::read_boolean(v); }},
}};

}  // namespace

// The order of the names given to read_kind decides the case numbers: 0 is compare, 1 is text and
// the default is isNull. A new kind needs a name and a case at the same position.
Predicate read_json(const Json& v, Tag<Predicate>) {
  Predicate p;
  switch (rules::read_kind(v, "internally tagged enum Predicate", {"compare", "text", "isNull"})) {
    case 0:
      p.kind = Predicate::Kind::Compare;
      rules::read_variant_fields<Predicate>(p, v, "struct variant Predicate::Compare",
                                            rules::kCompareFields<Predicate>);
      break;
    case 1:
      p.kind = Predicate::Kind::Text;
      rules::read_variant_fields<Predicate>(p, v, "struct variant Predicate::Text", rules::kTextFields<Predicate>);
      break;
    default:
      p.kind = Predicate::Kind::IsNull;
      rules::read_variant_fields<Predicate>(p, v, "struct variant Predicate::IsNull",
                                            rules::kColumnTestFields<Predicate>);
      break;
  }
  return p;
}

FilterSpec read_json(const Json& v, Tag<FilterSpec>) {
  // A recognised key named twice is refused; the parsed object kept only
  // the later value, so the reader could not tell otherwise.
  if (v.is_object()) {
    // Without a duplicate record for the current parse the check is skipped. With one, a repeated
    // key outside kFilterSpecFields still passes this check.
    if (const fw::json::DuplicateKeys* dups = fw::json::current_duplicates()) {
      if (const auto* names = dups->find(v)) {
        for (const auto& name : *names)
          for (const auto& field : kFilterSpecFields)
            if (field.name == name) fw::json::duplicate_field(name);
      }
    }
  }
  FilterSpec f;
  rules::read_struct<FilterSpec>(f, v, "struct FilterSpec", kFilterSpecFields);
  return f;
}

// ---- literals ---------------------------------------------------------------

namespace {

// Text whose bytes a JSON writer puts into a line as they are: a literal
// made of it occurs in every line whose decoded value holds it.
bool plain_ascii(std::string_view text) {
  // An empty text would be found in every line and so could rule none out.
  if (text.empty()) return false;
  for (char c : text) {
    // Quotes, backslashes and control characters are escaped inside JSON strings, and a slash may
    // be, so their raw bytes can differ from the decoded value. Bytes from 0x80 up are refused
    // whether char is signed (they are negative, below 0x20) or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '/') return false;
  }
  return true;
}

// The byte length of a white-space character (Unicode's White_Space) at the
// front or the back of `s`, or 0.
constexpr std::array<std::string_view, 18> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"};
// The result is the number of bytes to cut, which trim_space uses directly: a tab gives 1, a
// no-break space (C2 A0) gives 2, an en space (E2 80 82) gives 3.
size_t space_at(std::string_view s, bool front) {
  if (s.empty()) return 0;
  const char c = front ? s.front() : s.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto ends = [&](std::string_view w) { return front ? s.starts_with(w) : s.ends_with(w); };
  for (std::string_view w : kWideSpaces)
    if (ends(w)) return w.size();
  // U+3000, the ideographic space, is tested apart from the table.
  if (ends("\xE3\x80\x80")) return 3;
  return 0;
}

// The compare's trimming of its value: white space at both ends.
std::string_view trim_space(std::string_view s) {
  while (size_t n = space_at(s, true)) s.remove_prefix(n);
  while (size_t n = space_at(s, false)) s.remove_suffix(n);
  return s;
}

// The type a compare value is read as. It decides which type a cell must have to be compared at
// all.
enum class ValueKind : uint8_t { Number, Boolean, Text };

// Classifies the trimmed value, number first: " 5 " is a Number, "true" a Boolean, "True" a Text.
// `number` and `boolean` are written only when the value is of that kind, so callers keep their
// defaults otherwise.
ValueKind compare_kind(std::string_view value, double* number = nullptr, bool* boolean = nullptr) {
  const std::string_view t = trim_space(value);
  if (auto n = jsonl_parse_number(t)) {
    if (number) *number = *n;
    return ValueKind::Number;
  }
  if (t == "true" || t == "false") {
    if (boolean) *boolean = t == "true";
    return ValueKind::Boolean;
  }
  return ValueKind::Text;
}

// Gives the text the prefilter searches for on behalf of one predicate, or none when raw bytes
// can't stand in for it. Of the compares only equality yields one: "greater than 5" names no text
// the line has to contain.
std::optional<std::string> predicate_literal(const Predicate& p) {
  if (p.value.empty()) return std::nullopt;
  if (p.kind == Predicate::Kind::Compare && p.compare_op == CompareOp::Eq) {
    switch (compare_kind(p.value)) {
      case ValueKind::Number:
        return std::nullopt;  // 5 equals 5.0, 5e0 and 50e-1
      case ValueKind::Boolean:
        return std::string(trim_space(p.value));  // the line holds the bare word
      case ValueKind::Text:
        // The untrimmed value is used, because eval compares strings with the untrimmed value too.
        if (plain_ascii(p.value)) return p.value;
        return std::nullopt;
    }
  }
  // The prefilter compares exact bytes, so a search that ignores case gives no literal: "error"
  // would miss a line holding "Error".
  if (p.kind == Predicate::Kind::Text && p.case_sensitive && plain_ascii(p.value)) return p.value;
  return std::nullopt;
}

}  // namespace

// No result means that every line goes to the full test. A bad-lines filter has no text to look
// for, since only reading the line shows whether it is valid. A quick search that ignores case or
// isn't plain ASCII contributes no literal.
std::optional<PrefilterLiterals> jsonl_filter_literals(const FilterSpec& spec) {
  if (spec.bad_lines_only) return std::nullopt;
  std::optional<std::string> q;
  if (spec.has_quick_search() && spec.quick_search->case_sensitive && plain_ascii(spec.quick_search->text))
    q = spec.quick_search->text;
  return viewer::gather_prefilter_literals(spec.predicates, spec.combine, q, predicate_literal);
}

// ---- numbers ----------------------------------------------------------------

std::optional<double> jsonl_parse_number(std::string_view s) { return viewer::parse_decimal_number(s); }

// ---- the raw scanner ----------------------------------------------------------

namespace {

// Reads JSON text without building anything: values are skipped (and
// checked) and members come back as views of their raw key and value.
// Nesting is followed with an explicit stack of closing brackets, so a deep
// line costs no recursion.
class Scanner {
 public:
  // Used when judging validity, where nesting depth alone doesn't make a line bad;
  // skip_member_value passes kMaxJsonDepth instead.
  static constexpr size_t kUnlimited = SIZE_MAX;

  // Past one valid value at `p` (no white space before it). A container
  // opened at a nesting depth of `limit` or more (`depth` is that of the
  // value itself) is refused, as the cell reader refuses it.
  bool skip_value(const char*& p, const char* end, size_t depth, size_t limit) {
    // The stack outlives the call, and a call that failed inside a container leaves its brackets
    // behind.
    stack_.clear();
    for (;;) {
      // A value starts at p.
      if (p >= end) return false;
      const char c = *p;
      if (c == '{' || c == '[') {
        // With a depth of 1 and a limit of 3, the first two nested containers pass (1 + 0, 1 + 1)
        // and the third is refused (1 + 2).
        if (depth + stack_.size() >= limit) return false;
        const char close = c == '{' ? '}' : ']';
        stack_.push_back(close);
        ++p;
        skip_json_space(p, end);
        // An empty container is already a complete value, so it goes on to the closing loop below
        // instead of expecting an element.
        if (p < end && *p == close) {
          ++p;
          stack_.pop_back();
        } else {
          // In an object the key and colon have to be passed before the outer loop can read a
          // value; an array goes straight to its first element.
          if (close == '}' && !member_head(p, end)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!skip_json_string(p, end)) return false;
      } else if (c == 't') {
        if (!skip_json_word(p, end, "true")) return false;
      } else if (c == 'f') {
        if (!skip_json_word(p, end, "false")) return false;
      } else if (c == 'n') {
        if (!skip_json_word(p, end, "null")) return false;
      } else if (!skip_json_number(p, end)) {
        return false;
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        // The outermost value is complete. `p` stands right after it, and any white space that
        // follows is left to the caller.
        if (stack_.empty()) return true;
        skip_json_space(p, end);
        if (p >= end) return false;
        if (*p == ',') {
          ++p;
          skip_json_space(p, end);
          // After a comma an object needs another key, so {"a":1,} is refused here.
          if (stack_.back() == '}' && !member_head(p, end)) return false;
          break;
        }
        // The closer has to match the innermost open container: in [1} the stack holds ] and the }
        // is refused.
        if (*p != stack_.back()) return false;
        ++p;
        stack_.pop_back();
      }
    }
  }

  // A member's value: strings and numbers, by far the most common, without
  // the container machinery.
  bool skip_member_value(const char*& p, const char* end) {
    // Strings and numbers are skipped without touching the stack. Everything else goes through
    // skip_value at depth 1, as the object around it counts as depth 0.
    if (p < end) {
      const char c = *p;
      if (c == '"') return skip_json_string(p, end);
      if (c == '-' || (c >= '0' && c <= '9')) return skip_json_number(p, end);
    }
    return skip_value(p, end, 1, kMaxJsonDepth);
  }

  // A key, its colon and the white space before the value.
  static bool member_head(const char*& p, const char* end) {
    // On success `p` stands on the first byte of the value, or at `end` when the text stops after
    // the colon; reading the value then fails.
    if (p >= end || *p != '"' || !skip_json_string(p, end)) return false;
    skip_json_space(p, end);
    if (p >= end || *p != ':') return false;
    ++p;
    skip_json_space(p, end);
    return true;
  }

  // Both views point into the text given to read_object and are valid only as long as that text
  // is.
  struct Member {
    std::string_view key;  // raw, without its quotes
    bool escaped = false;  // the key holds a backslash
    std::string_view value;
  };

  // Reads `text` as one JSON object with only white space around it into
  // `out`; false when it is anything else.
  bool read_object(std::string_view text, std::vector<Member>& out) {
    // Members are appended while reading, so after a false result `out` may hold the ones before
    // the error. Callers have to check the result before using them.
    out.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    skip_json_space(p, end);
    if (p >= end || *p != '{') return false;
    ++p;
    skip_json_space(p, end);
    if (p < end && *p == '}') {
      ++p;
    } else {
      for (;;) {
        if (p >= end || *p != '"') return false;
        const char* key_start = p;
        if (!skip_json_string(p, end)) return false;
        Member m;
        // `p` is past the closing quote, so both quotes are taken off: for "ab" the distance is 4
        // and the length 2.
        m.key = std::string_view(key_start + 1, static_cast<size_t>(p - key_start - 2));
        m.escaped = std::memchr(m.key.data(), '\\', m.key.size()) != nullptr;
        skip_json_space(p, end);
        if (p >= end || *p != ':') return false;
        ++p;
        skip_json_space(p, end);
        const char* value_start = p;
        if (!skip_member_value(p, end)) return false;
        m.value = std::string_view(value_start, static_cast<size_t>(p - value_start));
        // Repeated keys are all kept, in the order of the text; find_last relies on that order.
        out.push_back(m);
        skip_json_space(p, end);
        if (p >= end) return false;
        if (*p == ',') {
          ++p;
          skip_json_space(p, end);
          continue;
        }
        if (*p == '}') {
          ++p;
          break;
        }
        return false;
      }
    }
    skip_json_space(p, end);
    // Anything left after the closing brace, as in {"a":1} x, makes the whole text fail.
    return p == end;
  }

 private:
  // One expected closing bracket for each open container, innermost last. As a member it keeps its
  // capacity from one line to the next.
  std::string stack_;
};

}  // namespace

// Any JSON value counts as valid, not just an object, so a line holding 5 is not bad. An empty or
// blank line is bad, since no value starts in it.
bool jsonl_is_bad_line(std::string_view line) {
  Scanner scanner;
  const char* p = line.data();
  const char* end = p + line.size();
  skip_json_space(p, end);
  if (!scanner.skip_value(p, end, 0, Scanner::kUnlimited)) return true;
  skip_json_space(p, end);
  return p != end;
}

// ---- the line test ------------------------------------------------------------

struct LineTester::Impl {
  // A predicate with its value parsed and its column looked up once, so that testing a line
  // repeats neither. `number` and `boolean` mean something only when `value_kind` says so.
  struct Compiled {
    Predicate::Kind kind = Predicate::Kind::Compare;
    const JsonlColumn* column = nullptr;  // none: past the column list
    CompareOp op = CompareOp::Eq;
    ValueKind value_kind = ValueKind::Text;
    double number = 0;
    bool boolean = false;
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

  // Working state reused from line to line to save allocations. It makes a tester unfit for use by
  // two threads at once, which is why scan_range builds its own.
  Scanner scanner;
  std::string_view line;
  // Set to Unread by begin and settled by the first lookup, so a line is split into members at
  // most once however many predicates there are.
  enum class Top : uint8_t { Unread, Object, NotObject } top = Top::Unread;
  std::vector<Scanner::Member> members;
  // Overwritten at each step down a path. The values found stay usable, since they are views of
  // the line and not of this list.
  std::vector<Scanner::Member> inner;
  std::string key_scratch;
  // A view returned by cell_text may point here, so it has to be used before the next value is
  // decoded.
  std::string text_scratch;

  // The same test as jsonl_is_bad_line, but with the tester's own scanner, whose stack keeps its
  // memory.
  bool bad_line(std::string_view l) {
    const char* p = l.data();
    const char* end = p + l.size();
    skip_json_space(p, end);
    if (!scanner.skip_value(p, end, 0, Scanner::kUnlimited)) return true;
    skip_json_space(p, end);
    return p != end;
  }

  // Has to run before the first lookup on a new line; otherwise lookup would go on using the
  // members of the line before.
  void begin(std::string_view l) {
    line = l;
    top = Top::Unread;
  }

  bool key_is(const Scanner::Member& m, const std::string& key) {
    if (!m.escaped) return m.key == key;
    decode_json_string_into(m.key, key_scratch);
    return key_scratch == key;
  }

  // Searching from the back makes the last of several equal keys win: "a" in {"a":1,"a":2} gives
  // 2.
  std::optional<std::string_view> find_last(const std::vector<Scanner::Member>& list, const std::string& key) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (key_is(*it, key)) return it->value;
    return std::nullopt;
  }

  // The raw value at the column's path: only the objects along it are read.
  std::optional<std::string_view> lookup(const JsonlColumn& column) {
    const auto& path = column.path;
    if (path.empty()) return std::nullopt;
    // A line that isn't a single object gives no value for any column. Compares, text tests and
    // the quick search then fail on it, while an isNull test that isn't negated holds.
    if (top == Top::Unread) top = scanner.read_object(line, members) ? Top::Object : Top::NotObject;
    if (top == Top::NotObject) return std::nullopt;
    auto found = find_last(members, path[0]);
    // For the path a, b and the line {"a":{"b":1}}, the first search gives {"b":1} and this loop
    // then gives 1. A step that meets anything but an object ends with no value.
    for (size_t i = 1; found && i < path.size(); ++i) {
      if (!scanner.read_object(*found, inner)) return std::nullopt;
      found = find_last(inner, path[i]);
    }
    return found;
  }

  // The text a cell shows for a raw value: strings decoded, null as none.
  std::optional<std::string_view> cell_text(std::string_view raw) {
    raw = trim_json_space(raw);
    if (raw.empty()) return raw;
    // Taking off two bytes relies on the value having passed the scanner, which accepts a string
    // only with both its quotes.
    if (raw.front() == '"') {
      const std::string_view in = raw.substr(1, raw.size() - 2);
      if (std::memchr(in.data(), '\\', in.size()) == nullptr) return in;
      decode_json_string_into(in, text_scratch);
      return std::string_view(text_scratch);
    }
    if (raw == "null") return std::nullopt;
    // Numbers, booleans, objects and arrays are given as written in the line, so a text search
    // also sees the braces and keys of a nested object.
    return raw;
  }

  bool eval(Compiled& p, JsonlFilterCounters& counters) {
    // Comes before the kinds are told apart, so a predicate on an unknown column is false even
    // when it is a negated isNull.
    if (!p.column) return false;
    const auto r = lookup(*p.column);
    switch (p.kind) {
      case Predicate::Kind::IsNull: {
        // A missing key and a JSON null count the same. Comparing with `negated` flips the answer:
        // a present value (null is false) with negated set gives true.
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
    // A missing value fails without being counted. A JSON null that is present goes on, fits none
    // of the three kinds and is counted as a type mismatch.
    if (!r) return false;
    const std::string_view v = trim_json_space(*r);
    const char first = v.empty() ? '"' : v.front();
    switch (p.value_kind) {
      case ValueKind::Number: {
        // The first byte tells the cell's type, so the string "5" is not compared with the number
        // 5 but leaves the switch as a mismatch.
        if (first != '-' && !(first >= '0' && first <= '9')) break;
        const auto b = jsonl_parse_number(v);
        // A number that can't be parsed, or a NaN on either side, has no order and is handled as a
        // mismatch as well.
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
        // Strings are ordered by their bytes, so "Z" comes before "a" and neither locale nor case
        // plays a part.
        const int order = s.compare(std::string_view(p.text));
        return viewer::compare_holds(p.op, order < 0 ? -1 : (order > 0 ? 1 : 0));
      }
    }
    // Reached through the breaks above, when the cell is present but can't be compared with the
    // filter's value.
    ++counters.type_mismatches;
    return false;
  }

  // One matching column is enough. Missing and null cells are passed over, so the word null can't
  // be found in them.
  bool quick_search() {
    for (const JsonlColumn* column : quick_columns) {
      const auto r = lookup(*column);
      if (!r) continue;
      const auto c = cell_text(*r);
      if (c && quick.matches(*c)) return true;
    }
    return false;
  }

  // `lines_parsed` grows for each line that gets this far, whatever the outcome. With
  // `bad_lines_only` set, the predicates and the quick search are ignored.
  bool matches(std::string_view l, JsonlFilterCounters& counters) {
    ++counters.lines_parsed;
    if (bad_lines_only) return bad_line(l);
    begin(l);
    if (!viewer::predicates_hold(predicates, any, [&](auto& pred) { return eval(pred, counters); })) return false;
    return !has_quick || quick_search();
  }
};

// Keeps pointers to elements of `columns`, so that vector has to outlive the tester and must not
// be resized meanwhile. The filter's own values are copied or compiled and need not stay alive.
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
    // An empty list means all columns. A list that names only unknown columns leaves
    // `quick_columns` empty, and the quick search then matches no line.
    if (qs.columns.empty()) {
      for (const auto& c : columns) m.quick_columns.push_back(&c);
    } else {
      for (uint64_t k : qs.columns)
        if (k < columns.size()) m.quick_columns.push_back(&columns[k]);
    }
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
LineTester::~LineTester() = default;

bool LineTester::matches(std::string_view line, JsonlFilterCounters& counters) {
  return impl_->matches(line, counters);
}

// Tests one predicate by itself, without the combine rule, the quick search or the bad-lines
// switch, and doesn't add to `lines_parsed`. An index past the end is false.
bool LineTester::eval_predicate(std::string_view line, size_t index, JsonlFilterCounters& counters) {
  if (index >= impl_->predicates.size()) return false;
  impl_->begin(line);
  return impl_->eval(impl_->predicates[index], counters);
}

// Compiles a new tester on each call, which suits a single line; for many lines a LineTester
// should be kept and reused.
bool jsonl_eval_predicate(std::string_view line, const Predicate& predicate, const std::vector<JsonlColumn>& columns,
                          JsonlFilterCounters& counters) {
  FilterSpec spec;
  spec.predicates.push_back(predicate);
  LineTester tester(spec, columns);
  return tester.eval_predicate(line, 0, counters);
}

namespace {

bool holds(std::string_view text, const std::string& literal) {
  return literal.size() <= text.size() && ::memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

// A line needs every literal of `all_of` and, if `any_of` isn't empty, at least one of those.
// Passing proves nothing about a match: the tester still decides.
bool passes_prefilter(std::string_view line, const PrefilterLiterals& lits) {
  for (const auto& l : lits.all_of)
    if (!holds(line, l)) return false;
  if (lits.any_of.empty()) return true;
  for (const auto& l : lits.any_of)
    if (holds(line, l)) return true;
  return false;
}

}  // namespace

// The one-line form of what scan_range does, with the prefilter first and then the tester. A
// skipped line adds to the prefilter counter and not to `lines_parsed`.
bool jsonl_filter_line(std::string_view line, const FilterSpec& spec, const std::optional<PrefilterLiterals>& literals,
                       const std::vector<JsonlColumn>& columns, JsonlFilterCounters& counters) {
  if (!spec.bad_lines_only && literals && !passes_prefilter(line, *literals)) {
    ++counters.lines_skipped_by_prefilter;
    return false;
  }
  LineTester tester(spec, columns);
  return tester.matches(line, counters);
}

// ---- the plan -------------------------------------------------------------------

ordered_json jsonl_filter_plan(const OpenFile& file, const FilterSpec& spec) {
  // Lists names in predicate order, one for each predicate with a known column, so a column used
  // twice appears twice. Quick-search columns are not listed.
  std::vector<std::string> fields;
  for (const auto& p : spec.predicates)
    if (p.column < file.columns.size()) fields.push_back(file.columns[p.column].name);
  // Asks the same function as the run does, so the note about speed agrees with whether the run
  // will have a prefilter.
  const bool prefilterable = jsonl_filter_literals(spec).has_value();
  std::vector<std::string> notes;
  if (spec.bad_lines_only) {
    notes.emplace_back("Every line has to be parsed to know whether it is valid, so this reads the whole file.");
  } else if (!prefilterable) {
    notes.emplace_back(
        "This filter has no literal text to search for, so every line has to be parsed. Adding an 'is' or "
        "'contains' term makes it much faster.");
  } else {
    notes.emplace_back(
        "The filter's text is searched in the raw bytes first, so most lines are ruled out without "
        "being parsed.");
  }
  if (file.preview) notes.emplace_back("This file is a preview, so only the fetched prefix is searched.");
  ordered_json plan;
  plan["linesTotal"] = file.index.num_lines;
  plan["bytesTotal"] = file.index.file_size;
  plan["prefilterable"] = prefilterable;
  plan["scanFields"] = fields;
  plan["notes"] = notes;
  return plan;
}

// ---- the run ------------------------------------------------------------------------

FilterScanInput filter_scan_input(const OpenFile& file) {
  return FilterScanInput{file.path, file.index, file.columns, file.edits.edited};
}

namespace {

constexpr uint64_t kWindowBytes = 4194304;  // about 4 MiB of average-length lines per read
// A floor for files with very long lines: at an average of 1 MiB the byte target would give 4
// lines per window, and this makes it 64.
constexpr uint64_t kWindowMinLines = 64;

size_t last_block_at_or_before(const std::vector<Block>& blocks, uint64_t line) {
  auto it =
      std::upper_bound(blocks.begin(), blocks.end(), line, [](uint64_t l, const Block& b) { return l < b.first_line; });
  return it == blocks.begin() ? 0 : static_cast<size_t>(it - blocks.begin()) - 1;
}

// The prefilter over one window's text: each literal's next occurrence is
// found once and reused by the lines before it, so a rare literal costs one
// search over the window rather than one per line.
class WindowPrefilter {
 public:
  // Stores pointers to the strings in `lits`, which therefore has to outlive this object.
  explicit WindowPrefilter(const PrefilterLiterals& lits) {
    for (const auto& l : lits.all_of) all_.push_back({&l});
    for (const auto& l : lits.any_of) any_.push_back({&l});
  }

  // Remembered hits are offsets into the previous window's text, so all of them are forgotten
  // here.
  void begin(std::string_view text) {
    text_ = text;
    for (auto& s : all_) s.known = false;
    for (auto& s : any_) s.known = false;
  }

  // Whether the window's line [start, end) passes.
  bool passes(size_t start, size_t end) {
    // Lines have to be asked about in ascending order within a window. A remembered hit says
    // nothing about occurrences before the place its search began.
    for (auto& s : all_)
      if (!occurs(s, start, end)) return false;
    if (any_.empty()) return true;
    for (auto& s : any_)
      if (occurs(s, start, end)) return true;
    return false;
  }

 private:
  // `hit` is an offset into the window's text, or npos when the literal doesn't occur in the rest
  // of the window.
  struct Seek {
    const std::string* literal;
    size_t hit = 0;
    bool known = false;
  };

  // A literal holds no line end, so an occurrence that starts inside the
  // line also ends inside it.
  bool occurs(Seek& s, size_t start, size_t end) {
    // Searches again only when the known hit lies behind this line. With a hit at 900, a line
    // covering 0 to 100 is refused without a search, and so are those after it until the one
    // holding 900. A known npos holds until the next begin.
    if (!s.known || (s.hit != std::string_view::npos && s.hit < start)) {
      const std::string& lit = *s.literal;
      const void* found = nullptr;
      if (start < text_.size()) {
        found = lit.size() == 1 ? std::memchr(text_.data() + start, lit[0], text_.size() - start)
                                : ::memmem(text_.data() + start, text_.size() - start, lit.data(), lit.size());
      }
      s.hit = found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : std::string_view::npos;
      s.known = true;
    }
    return s.hit != std::string_view::npos && s.hit < end;
  }

  std::string_view text_;
  std::vector<Seek> all_;
  std::vector<Seek> any_;
};

// What one range reports back. Its matches are not here: they go into the shared scan state window
// by window.
struct RangeOutcome {
  JsonlFilterCounters counters;
  uint64_t lines_scanned = 0;
};

// Scans one range through the `window` callback, which scan_range_windows drives. Each call reads
// whole index blocks around the wanted lines, tests them and tells in `next` where to continue.
Result<RangeOutcome> scan_range(const FilterScanInput& input, const FilterSpec& spec,
                                const std::optional<PrefilterLiterals>& literals, viewer::RowRange range,
                                viewer::FilterScanState& state, size_t slot) {
  RangeOutcome out;
  const LineIndex& x = input.index;
  // Kept at 1 or more, since it is a divisor below. With an average of 1,024 bytes a window aims
  // at 4,096 lines.
  const uint64_t avg = std::max<uint64_t>(1, x.num_lines ? x.file_size / x.num_lines : 1);
  const uint64_t window_lines = std::max<uint64_t>(kWindowMinLines, kWindowBytes / avg);
  LineTester tester(spec, input.columns);
  std::optional<WindowPrefilter> prefilter;
  if (literals && !spec.bad_lines_only) prefilter.emplace(*literals);
  const EditedLines& edits = input.edited;
  // Declared outside the callback so that the buffers are reused by all windows of the range.
  std::string raw, lossy;
  const uint64_t b = range.end;

  auto window = [&](uint64_t a, std::vector<uint64_t>& matches) -> Result<viewer::WindowStep> {
    const uint64_t n = std::min(window_lines, b - a);
    uint64_t start = 0, stop = x.file_size, line = 0;
    if (!x.blocks.empty()) {
      const size_t u = last_block_at_or_before(x.blocks, a);
      // The read ends where the block after the one holding line a + n starts, or at the end of
      // the file. A window may therefore examine more than n lines; the loop below stops only at
      // the range's end.
      const size_t v = last_block_at_or_before(x.blocks, a + n);
      start = x.blocks[u].byte_offset;
      stop = v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size;
      stop = std::max(stop, start);
      line = x.blocks[u].first_line;
    }
    FW_TRY(size_t got, viewer::read_range_into(input.path, start, stop, raw));
    std::string_view text(raw.data(), got);
    // Invalid bytes are replaced before testing, which can change lengths but keeps the line
    // feeds, so line numbers stay right. Offsets from here on refer to `text`, not to the file.
    if (!viewer::is_valid_utf8(text)) {
      lossy = viewer::utf8_lossy(text);
      text = lossy;
    }
    if (prefilter) prefilter->begin(text);
    viewer::WindowStep step;
    // Stays at `a` when the read yields no line of the range.
    step.next = a;
    // Starts at the first edit this window can meet. Edits and lines are both in ascending order,
    // so one iterator moves along with the loop and no lookup per line is needed.
    auto edit = edits.empty() ? edits.end() : edits.lower_bound(std::max(line, a));
    const char* data = text.data();
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size) {
      const void* nl = std::memchr(data + pos, '\n', size - pos);
      const size_t le = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
      const uint64_t number = line++;
      const size_t ls = pos;
      // Moved on before the checks below, so that each `continue` leaves `pos` at the next line.
      pos = nl ? le + 1 : size;
      if (number >= b) break;
      if (number < a) continue;
      // All carriage returns at the end are dropped, so CRLF lines are tested like LF ones.
      size_t end = le;
      while (end > ls && data[end - 1] == '\r') --end;
      std::string_view l(data + ls, end - ls);
      bool edited = false;
      while (edit != edits.end() && edit->first < number) ++edit;
      // The edited text replaces the file's bytes for both the prefilter and the test, so unsaved
      // changes are what gets filtered.
      if (edit != edits.end() && edit->first == number) {
        l = edit->second;
        edited = true;
      }
      ++step.examined;
      step.next = number + 1;
      if (prefilter) {
        // An edited line isn't part of the window's text, so it is searched by itself; the
        // window's remembered hits describe the old bytes.
        const bool ok = edited ? passes_prefilter(l, *literals) : prefilter->passes(ls, end);
        if (!ok) {
          ++out.counters.lines_skipped_by_prefilter;
          continue;
        }
      }
      if (tester.matches(l, out.counters)) matches.push_back(number);
    }
    out.lines_scanned += step.examined;
    return step;
  };

  FW_TRY_STATUS(viewer::scan_range_windows(state, slot, range, window));
  return out;
}

}  // namespace

// With `threads` 0 the count comes from the file's size. An empty file returns at once, before
// `state` is touched. A failure in any range is returned in place of a result.
Result<FilterRunResult> jsonl_filter_run(const FilterScanInput& input, const FilterSpec& spec,
                                         viewer::FilterScanState& state, unsigned threads) {
  FilterRunResult result;
  const uint64_t n = input.index.num_lines;
  if (n == 0) return result;
  const auto literals = jsonl_filter_literals(spec);
  if (threads == 0) threads = viewer::filter_threads_for(input.index.file_size);
  const auto ranges = viewer::split_row_ranges(n, threads);
  // Has to come before the scans, which hand their results to the state under their range's index.
  state.begin(ranges);
  FW_TRY(std::vector<RangeOutcome> per_range,
         (viewer::run_row_ranges<RangeOutcome>(state, ranges, [&](size_t k, viewer::RowRange r) {
           return scan_range(input, spec, literals, r, state, k);
         })));
  for (const auto& r : per_range) {
    result.lines_scanned += r.lines_scanned;
    result.counters.lines_parsed += r.counters.lines_parsed;
    result.counters.lines_skipped_by_prefilter += r.counters.lines_skipped_by_prefilter;
    result.counters.type_mismatches += r.counters.type_mismatches;
  }
  // A cancelled run still reports the counts gathered so far but leaves `matches` empty, so a
  // partial result can't be taken for a full one.
  result.cancelled = state.cancel_requested.load();
  if (!result.cancelled) result.matches = state.range_matches.take();
  return result;
}

// ---- the commands' bodies ---------------------------------------------------------

namespace {

// The JSONL side of the shared filter commands.
struct JsonlFilter {
  using Files = JsonlFiles;
  using Entry = OpenFile;
  using Spec = FilterSpec;
  using Input = FilterScanInput;
  static constexpr std::string_view kUnit = "lines";
  // A failed run is told on the channel and is also the command's answer.
  static constexpr bool kAnswerRunFailure = true;

  // This accessor and the next return references, so the shared code works on the entry's own flag
  // and stored result.
  static viewer::RunFlag& cancel_flag(Entry& file) { return file.filter_cancel; }
  static std::optional<Roaring64Map>& result(Entry& file) { return file.filter_result; }
  static uint64_t total(const Entry& file) { return file.index.num_lines; }
  static bool filters(const Spec& spec) { return !spec.empty(); }
  static ordered_json plan(const Entry& file, const Spec& spec) { return jsonl_filter_plan(file, spec); }
  static Input input(const Entry& file) { return filter_scan_input(file); }
  // Runs with the automatic thread count and renames the outcome to the shared totals; the match
  // set is moved, not copied.
  static Result<viewer::FilterRunTotals> run(const Input& input, const Spec& spec, viewer::FilterScanState& state) {
    FW_TRY(FilterRunResult run, jsonl_filter_run(input, spec, state));
    viewer::FilterRunTotals totals;
    totals.matches = std::move(run.matches);
    totals.scanned = run.lines_scanned;
    totals.parsed = run.counters.lines_parsed;
    totals.skipped_by_prefilter = run.counters.lines_skipped_by_prefilter;
    totals.type_mismatches = run.counters.type_mismatches;
    totals.cancelled = run.cancelled;
    return totals;
  }
};

}  // namespace

// Like the commands after it, this only picks the JSONL adapter; the steps themselves are in the
// shared templates, so a change there reaches every viewer that uses them.
Result<ordered_json> jsonl_filter_preview(JsonlFiles& files, const std::string& id, const FilterSpec& spec) {
  return viewer::filter_preview<JsonlFilter>(files, id, spec);
}

Status jsonl_filter_start(JsonlFiles& files, const std::string& id, const FilterSpec& spec, const FilterEventSink& send,
                          std::chrono::milliseconds tick) {
  return viewer::filter_start<JsonlFilter>(files, id, spec, send, tick);
}

Status jsonl_filter_cancel(JsonlFiles& files, const std::string& id) {
  return viewer::filter_cancel<JsonlFilter>(files, id);
}

void jsonl_filter_clear(JsonlFiles& files, const std::string& id) { viewer::filter_clear<JsonlFilter>(files, id); }

Result<uint64_t> jsonl_filter_rows(JsonlFiles& files, const std::string& id, const std::vector<uint64_t>& rows) {
  return viewer::filter_rows<JsonlFilter>(files, id, rows);
}

}  // namespace fw::jsonl
