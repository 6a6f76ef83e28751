// The literal texts a filter gives the raw-byte prefilter, and how a
// compare reads its value.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_filter_internal.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/text_match.hpp"

namespace fw::jsonl {

using viewer::CompareOp;

namespace {

// Text whose bytes a JSON writer puts into a line as they are: a literal
// made of it occurs in every line whose decoded value holds it.
bool plain_ascii(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '/') return false;
  }
  return true;
}

}  // namespace

ValueKind compare_kind(std::string_view value, double* number, bool* boolean) {
  const std::string_view t = trim_unicode_white_space(value);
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

namespace {

std::optional<std::string> predicate_literal(const Predicate& p) {
  if (p.value.empty()) return std::nullopt;
  if (p.kind == Predicate::Kind::Compare && p.compare_op == CompareOp::Eq) {
    switch (compare_kind(p.value)) {
      case ValueKind::Number:
        return std::nullopt;  // 5 equals 5.0, 5e0 and 50e-1
      case ValueKind::Boolean:
        return std::string(trim_unicode_white_space(p.value));  // the line holds the bare word
      case ValueKind::Text:
        if (plain_ascii(p.value)) return p.value;
        return std::nullopt;
    }
  }
  if (p.kind == Predicate::Kind::Text && p.case_sensitive && plain_ascii(p.value)) return p.value;
  return std::nullopt;
}

}  // namespace

std::optional<PrefilterLiterals> jsonl_filter_literals(const FilterSpec& spec) {
  if (spec.bad_lines_only) return std::nullopt;
  std::optional<std::string> q;
  if (spec.has_quick_search() && spec.quick_search->case_sensitive && plain_ascii(spec.quick_search->text))
    q = spec.quick_search->text;
  return viewer::gather_prefilter_literals(spec.predicates, spec.combine, q, predicate_literal);
}

std::optional<double> jsonl_parse_number(std::string_view s) { return viewer::parse_decimal_number(s); }

bool passes_prefilter(std::string_view line, const PrefilterLiterals& lits) {
  auto holds = [&](const std::string& literal) {
    return literal.size() <= line.size() &&
           ::memmem(line.data(), line.size(), literal.data(), literal.size()) != nullptr;
  };
  for (const auto& l : lits.all_of)
    if (!holds(l)) return false;
  if (lits.any_of.empty()) return true;
  for (const auto& l : lits.any_of)
    if (holds(l)) return true;
  return false;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code unit of the `\uXXXX` escape at `p` (a backslash and `u` there),
// or -1 when fewer than four hexadecimal digits follow.
long escaped_unit(std::string_view text, size_t p) {
  if (text.size() - p < 6) return -1;
  long v = 0;
  for (size_t k = p + 2; k < p + 6; ++k) {
    const int d = hex_digit(text[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The first occurrence of `bytes` at or after `from`, or `text.size()`. The
// hazards are short and rare, so their first byte is found with memchr (far
// faster than memmem on such needles) and the rest compared there.
size_t find_bytes(std::string_view text, size_t from, std::string_view bytes) {
  const char* data = text.data();
  const size_t n = text.size(), m = bytes.size();
  while (from < n && n - from >= m) {
    const void* lead = std::memchr(data + from, bytes[0], n - from - m + 1);
    if (!lead) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(lead) - data);
    if (std::memcmp(data + at + 1, bytes.data() + 1, m - 1) == 0) return at;
    from = at + 1;
  }
  return n;
}

}  // namespace

FoldedRun folded_quick_run(const FilterSpec& spec) {
  FoldedRun out;
  if (spec.bad_lines_only || !spec.has_quick_search() || spec.quick_search->case_sensitive) return out;
  // A JSON writer escapes `"`, `\` and the control characters, and may
  // escape `/`: a run holds none of them.
  std::string stops = "\"\\/\x7F";
  for (char c = 0; c < 0x20; ++c) stops.push_back(c);
  out.search.fold = fw::FoldSearch(spec.quick_search->text, stops);
  if (!out.search.fold.usable()) return out;
  out.run = out.search.fold.run();
  for (const auto& slot : out.search.fold.slots()) {
    for (const std::string& spelling : slot) {
      // The spelling is one character of valid UTF-8.
      const char32_t c = decode_utf8(spelling, 0).code_point;
      if (c >= 0x10000) {
        out.escape_units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.escape_units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out.escape_units.push_back(static_cast<uint16_t>(c));
      }
    }
  }
  std::sort(out.escape_units.begin(), out.escape_units.end());
  out.escape_units.erase(std::unique(out.escape_units.begin(), out.escape_units.end()), out.escape_units.end());
  return out;
}

size_t next_fold_hazard(std::string_view text, size_t from, const FoldedRun& f, FoldHazard kind) {
  (void)kind;  // escapes are the only kind
  if (f.run.empty()) return text.size();
  for (size_t p = find_bytes(text, from, "\\u"); p < text.size(); p = find_bytes(text, p + 2, "\\u")) {
    const long v = escaped_unit(text, p);
    if (v >= 0 && std::binary_search(f.escape_units.begin(), f.escape_units.end(), static_cast<uint16_t>(v))) return p;
  }
  return text.size();
}

bool may_hold_folded(std::string_view line, const FoldedRun& f) {
  if (f.search.fold.may_hold(line)) return true;
  for (FoldHazard kind : kFoldHazards)
    if (next_fold_hazard(line, 0, f, kind) < line.size()) return true;
  return false;
}

}  // namespace fw::jsonl
