#include "csv/csv_filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/fold_search.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_service.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_values.hpp"
#include "viewer/literal_search.hpp"
#include "viewer/range_scan.hpp"
#include "viewer/text_match.hpp"

namespace fw::csv {

using viewer::CompareOp;
using viewer::FilterSpec;
using viewer::Predicate;

namespace {

constexpr uint64_t kWindowBytes = 4194304;  // 4 MiB of records per window
constexpr uint64_t kWindowMinRows = 64;

// ---- literals ------------------------------------------------------------------

bool usable_literal(const std::string& text, char quote) {
  if (text.empty()) return false;
  for (char c : text)
    if (c == kLf || c == kCr || c == kDoubleQuote || c == quote) return false;
  return true;
}

// Whether an eq compare with this value can only hold for a cell that holds
// the value's own bytes: a value read as a number or a boolean also equals
// other spellings (1 for 1.0, TRUE or yes for true).
bool eq_needs_exact_text(const std::string& value) {
  const std::string_view value_t = trim_unicode_white_space(value);
  if (viewer::parse_decimal_number(value_t)) return false;
  return !ascii_iequal(value_t, "true") && !ascii_iequal(value_t, "false");
}

std::optional<std::string> predicate_literal(const Predicate& p, char quote) {
  const bool gives =
      (p.kind == Predicate::Kind::Compare && p.compare_op == CompareOp::Eq && eq_needs_exact_text(p.value)) ||
      (p.kind == Predicate::Kind::Text && p.case_sensitive);
  if (gives && usable_literal(p.value, quote)) return p.value;
  return std::nullopt;
}

std::optional<std::string> quick_search_literal(const FilterSpec& spec, char quote) {
  const auto& qs = spec.quick_search;
  if (qs && qs->case_sensitive && usable_literal(qs->text, quote)) return qs->text;
  return std::nullopt;
}

// The prefilter of an any-case quick search: the longest run of its
// lowered text without a line end or a quote in any spelling, found in the
// raw bytes in every spelling that lowers into it (the Kelvin sign for k, İ
// for i, É for é). A record without such a place cannot match. Unusable
// when there is no such run.
fw::FoldSearch folded_quick_search(const FilterSpec& spec, char quote) {
  const auto& qs = spec.quick_search;
  if (spec.ragged_only || !qs || qs->case_sensitive || qs->text.empty()) return {};
  const char stops[] = {kLf, kCr, kDoubleQuote, quote};
  return fw::FoldSearch(qs->text, std::string_view(stops, sizeof stops));
}

using viewer::compare_holds;
using viewer::three_way;

// ---- compiled filter --------------------------------------------------------------

// A predicate with its value read once for the whole run.
struct CompiledPredicate {
  Predicate::Kind kind = Predicate::Kind::Compare;
  uint64_t column = 0;
  CompareOp op = CompareOp::Eq;
  enum class Value : uint8_t { Number, Boolean, Text } value_kind = Value::Text;
  double number = 0;
  bool boolean = false;
  std::string text;  // the value as the predicate holds it, untrimmed
  viewer::TextMatcher matcher;
  bool negated = false;
};

CompiledPredicate compile(const Predicate& p) {
  CompiledPredicate c;
  c.kind = p.kind;
  c.column = p.column;
  c.op = p.compare_op;
  c.negated = p.negated;
  c.text = p.value;
  if (p.kind == Predicate::Kind::Text) c.matcher = viewer::TextMatcher(p.text_op, p.value, p.case_sensitive);
  if (p.kind == Predicate::Kind::Compare) {
    const std::string_view value_t = trim_unicode_white_space(p.value);
    if (auto n = csv_parse_number(value_t)) {
      c.value_kind = CompiledPredicate::Value::Number;
      c.number = *n;
    } else if (ascii_iequal(value_t, "true") || ascii_iequal(value_t, "false")) {
      c.value_kind = CompiledPredicate::Value::Boolean;
      c.boolean = ascii_iequal(value_t, "true");
    }
  }
  return c;
}

// The value of a cell spelled as the common decimal, an optional sign and at
// most 15 digits with an optional point among or after them, or none for
// any other spelling. Such a cell is of the integer or float family, and
// the digits as a whole number divided by a power of ten, both exact in a
// double, give the correctly rounded value that the full parser gives.
std::optional<double> plain_decimal(std::string_view s) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  uint64_t mantissa = 0;
  size_t digits = 0, fraction = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      fraction += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  const double v = static_cast<double>(mantissa) / kPow10[fraction];
  return negative ? -v : v;
}

// Evaluates one predicate; `field(k)` gives the decoded text of field k.
template <class Field>
bool evaluate(CompiledPredicate& p, size_t field_count, Field&& field, RangeCounts& counts) {
  if (p.column >= field_count) return p.kind == Predicate::Kind::IsEmpty ? !p.negated : false;
  const std::string_view cell = field(static_cast<size_t>(p.column));
  switch (p.kind) {
    case Predicate::Kind::IsEmpty: {
      const bool empty = trim_unicode_white_space(cell).empty();
      return p.negated ? !empty : empty;
    }
    case Predicate::Kind::Text:
      return p.matcher.matches(cell);
    case Predicate::Kind::Compare:
      break;
  }
  const std::string_view cell_t = trim_unicode_white_space(cell);
  switch (p.value_kind) {
    case CompiledPredicate::Value::Number: {
      std::optional<double> x = plain_decimal(cell_t);
      if (!x) {
        const std::string_view family = csv_value_family(cell_t);
        if (family == "integer" || family == "float") x = csv_parse_number(cell_t);
      }
      if (!x || std::isnan(*x) || std::isnan(p.number)) {
        ++counts.type_mismatches;
        return false;
      }
      return compare_holds(p.op, three_way(*x, p.number));
    }
    case CompiledPredicate::Value::Boolean: {
      if (csv_value_family(cell_t) != "boolean") {
        ++counts.type_mismatches;
        return false;
      }
      const bool b = ascii_iequal(cell_t, "yes") || ascii_iequal(cell_t, "true");
      return compare_holds(p.op, three_way(b, p.boolean));
    }
    case CompiledPredicate::Value::Text:
      break;
  }
  const int order = cell_t.compare(std::string_view(p.text));
  return compare_holds(p.op, order < 0 ? -1 : (order > 0 ? 1 : 0));
}

// The filter of one range thread: predicates and quick search compiled, with
// the scratch buffers of field splitting and decoding.
class RowTester {
 public:
  RowTester(const FilterSpec& spec, char delimiter, char quote, size_t column_count)
      : d_(delimiter),
        q_(quote),
        column_count_(column_count),
        ragged_only_(spec.ragged_only),
        any_(spec.combine == viewer::Combine::Any) {
    predicates_.reserve(spec.predicates.size());
    for (const auto& p : spec.predicates) predicates_.push_back(compile(p));
    if (spec.quick_search && !spec.quick_search->text.empty()) {
      quick_ =
          viewer::TextMatcher(viewer::TextOp::Contains, spec.quick_search->text, spec.quick_search->case_sensitive);
      quick_columns_ = spec.quick_search->columns;
      has_quick_ = true;
      // A case-sensitive search of every column for text without the
      // delimiter, the quotes or a line break: an occurrence in the raw record
      // lies inside one field and survives its decoding, and the prefilter
      // has already found one, so the record need not be split.
      const auto& qs = *spec.quick_search;
      quick_implied_ = predicates_.empty() && !ragged_only_ && qs.case_sensitive && qs.columns.empty() &&
                       usable_literal(qs.text, quote) && qs.text.find(delimiter) == std::string::npos;
    }
    limit_fields(spec);
  }

  // The fields a test reads: up to the last column named, or every field
  // when the count matters or every column is searched.
  void limit_fields(const FilterSpec& spec) {
    if (ragged_only_ || (has_quick_ && quick_columns_.empty())) return;
    uint64_t last = 0;
    for (const auto& p : spec.predicates) last = std::max(last, p.column);
    for (uint64_t c : quick_columns_) last = std::max(last, c);
    if (last < SIZE_MAX - 1) field_limit_ = static_cast<size_t>(last) + 1;
  }

  // Whether every record that holds the prefilter's literals matches.
  bool implied_by_prefilter() const { return quick_implied_; }

  // Splits the record and tests it (counts rows parsed and mismatches).
  bool matches(std::string_view record, RangeCounts& counts) {
    ++counts.rows_parsed;
    csv_split_record(record, d_, q_, spans_, field_limit_);
    if (ragged_only_) return spans_.size() != column_count_;
    auto field = [&](size_t k) -> std::string_view {
      const FieldSpan s = spans_[k];
      const std::string_view raw = record.substr(s.start, s.end - s.start);
      if (raw.empty() || raw[0] != q_) return raw;
      csv_decode_field_into(raw, q_, decoded_);
      return decoded_;
    };
    const size_t n = spans_.size();
    if (!viewer::predicates_hold(predicates_, any_,
                                 [&](CompiledPredicate& pred) { return evaluate(pred, n, field, counts); }))
      return false;
    if (!has_quick_) return true;
    if (quick_columns_.empty()) {
      for (size_t k = 0; k < n; ++k)
        if (quick_.matches(field(k))) return true;
      return false;
    }
    for (uint64_t k : quick_columns_)
      if (k < n && quick_.matches(field(static_cast<size_t>(k)))) return true;
    return false;
  }

 private:
  char d_, q_;
  size_t column_count_;
  bool ragged_only_;
  bool any_;
  std::vector<CompiledPredicate> predicates_;
  viewer::TextMatcher quick_;
  std::vector<uint64_t> quick_columns_;
  bool has_quick_ = false;
  bool quick_implied_ = false;
  size_t field_limit_ = SIZE_MAX;
  std::vector<FieldSpan> spans_;
  std::string decoded_;
};

bool contains(std::string_view text, const std::string& literal) {
  return literal.size() <= text.size() && ::memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

// Walks the records of a window's text (which begins at a record start) by
// the quote rule; `visit(start, end)` gets each record's bytes without its
// line end and answers whether to go on.
template <class Visit>
void walk_records(std::string_view text, char d, char q, Visit&& visit) {
  const char* p = text.data();
  const size_t n = text.size();
  QuoteRule rule;
  size_t start = 0;
  bool going = true;
  auto on_byte = [&](size_t k) {
    if (!rule.ends_record(p, k, d, q)) return;
    size_t end = k;
    if (end > start && p[end - 1] == kCr) --end;
    going = visit(start, end);
    start = k + 1;
  };
  size_t base = 0;
  for (; going && base + 64 <= n; base += 64) {
    uint64_t mask = viewer::match_mask64(p + base, q, kLf);
    while (mask && going) {
      on_byte(base + static_cast<size_t>(__builtin_ctzll(mask)));
      mask &= mask - 1;
    }
  }
  for (size_t k = base; going && k < n; ++k) {
    if (p[k] == q || p[k] == kLf) on_byte(k);
  }
  if (going && start < n) {
    size_t end = n;
    if (p[end - 1] == kCr) --end;
    visit(start, end);
  }
}

size_t last_block_at_or_before(const std::vector<Block>& blocks, uint64_t record) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), record,
                             [](uint64_t r, const Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<size_t>(it - blocks.begin()) - 1;
}

}  // namespace

std::optional<double> csv_parse_number(std::string_view s) { return viewer::parse_decimal_number(s); }

std::optional<PrefilterLiterals> csv_filter_literals(const FilterSpec& spec, char quote) {
  if (spec.ragged_only) return std::nullopt;
  return viewer::gather_prefilter_literals(spec.predicates, spec.combine, quick_search_literal(spec, quote),
                                           [quote](const Predicate& p) { return predicate_literal(p, quote); });
}

bool csv_spec_filters_something(const FilterSpec& spec) {
  return !spec.predicates.empty() || (spec.quick_search && !spec.quick_search->text.empty()) || spec.ragged_only;
}

nlohmann::ordered_json csv_filter_plan(const OpenFile& file, const FilterSpec& spec) {
  const size_t column_count = file.columns.size();
  std::vector<std::string> fields;
  for (const auto& p : spec.predicates)
    if (p.column < column_count) fields.push_back(file.columns[p.column].name);
  if (spec.quick_search && !spec.quick_search->text.empty()) {
    if (spec.quick_search->columns.empty()) {
      fields.emplace_back("(every column)");
    } else {
      for (uint64_t c : spec.quick_search->columns)
        if (c < column_count) fields.push_back(file.columns[c].name);
    }
  }
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());

  const bool prefilterable = csv_filter_literals(spec, file.dialect.quote).has_value();
  std::vector<std::string> notes;
  if (spec.ragged_only) {
    notes.emplace_back("Every row has to be split to count its fields, so this reads the whole file.");
  } else if (!prefilterable) {
    notes.emplace_back("This filter cannot be narrowed by a byte search, so every row is split and checked.");
  } else {
    notes.emplace_back(
        "The text being matched is searched for in the raw bytes first, so most rows are ruled out without "
        "being split.");
  }
  const bool has_compare = std::any_of(spec.predicates.begin(), spec.predicates.end(),
                                       [](const Predicate& p) { return p.kind == Predicate::Kind::Compare; });
  if (has_compare) {
    notes.emplace_back(
        "A row whose value cannot be read as the kind of value being compared is a non-match, and is counted as "
        "skipped rather than guessed at.");
  }
  nlohmann::ordered_json plan;
  plan["rowsTotal"] = file.rows_total();
  plan["bytesTotal"] = file.index.file_size;
  plan["prefilterable"] = prefilterable;
  plan["scanFields"] = fields;
  plan["notes"] = notes;
  return plan;
}

bool csv_eval_predicate(const std::vector<std::string>& fields, const Predicate& predicate, RangeCounts& counts) {
  CompiledPredicate p = compile(predicate);
  return evaluate(
      p, fields.size(), [&](size_t k) -> std::string_view { return fields[k]; }, counts);
}

Result<RangeCounts> csv_filter_scan_range(const OpenFile& file, const FilterSpec& spec,
                                          const std::optional<PrefilterLiterals>& literals, uint64_t first,
                                          uint64_t end, viewer::FilterScanState& state, size_t slot) {
  RangeCounts counts;
  const RecordIndex& x = file.index;
  const uint64_t header = file.header_offset();
  const char d = file.dialect.delimiter, q = file.dialect.quote;
  const auto& edits = file.edits.edited;
  RowTester tester(spec, d, q, file.columns.size());
  const bool implied = literals.has_value() && tester.implied_by_prefilter();

  // The longest all-of literal is searched once over the whole window; the
  // others are tested inside the records that hold it.
  const std::string* anchor = nullptr;
  std::vector<const std::string*> others;
  if (literals) {
    for (const auto& lit : literals->all_of)
      if (!anchor || lit.size() > anchor->size()) anchor = &lit;
    for (const auto& lit : literals->all_of)
      if (&lit != anchor) others.push_back(&lit);
  }
  const fw::FoldSearch fold = folded_quick_search(spec, q);
  auto passes_rest = [&](std::string_view text) {
    for (const std::string* lit : others)
      if (!contains(text, *lit)) return false;
    if (literals && !literals->any_of.empty()) {
      for (const auto& lit : literals->any_of)
        if (contains(text, lit)) return true;
      return false;
    }
    return true;
  };

  const uint64_t avg = x.num_records ? std::max<uint64_t>(1, x.file_size / x.num_records) : 1;
  // At least four windows per range, so that with many cores (and so short
  // ranges) a cancel still stops a range early and progress still moves.
  const uint64_t quarter = (end - first + 3) / 4;
  const uint64_t window_rows = std::max<uint64_t>(kWindowMinRows, std::min(kWindowBytes / avg, quarter));
  std::string raw, lossy, block_lossy;

  // The search that finds the records worth walking in a window's raw bytes:
  // the anchor literal, or the any-case run. Raw bytes answer as the
  // repaired text would: repair keeps every valid UTF-8 sequence and only
  // puts U+FFFD in place of invalid bytes, so a needle without U+FFFD occurs
  // in one exactly when it occurs in the other.
  const bool anchor_sparse = anchor && anchor->find("\xEF\xBF\xBD") == std::string::npos;
  const viewer::LiteralSearch anchor_search = anchor ? viewer::LiteralSearch(*anchor) : viewer::LiteralSearch();
  const bool fold_sparse = !anchor && fold.usable();

  // Walks the records of `text` (which begins at record `record`), testing
  // the examined ones; answers whether a record was walked and the number of
  // the last one.
  struct Walked {
    bool any = false;
    uint64_t last = 0;
  };
  auto walk = [&](std::string_view text, uint64_t record, uint64_t a, viewer::WindowStep& step,
                  std::vector<uint64_t>& matches) {
    Walked out;
    auto edit = edits.empty() ? edits.end() : edits.lower_bound(record);
    size_t hit = 0;
    bool hit_known = false;
    fw::FoldSearch::Hit fold_hit;
    bool fold_known = false;
    walk_records(text, d, q, [&](size_t rs, size_t re) {
      const uint64_t r = record++;
      out.any = true;
      out.last = r;
      if (r < header) return true;
      const uint64_t row = r - header;
      if (row >= end) return false;
      if (row < a) return true;
      ++step.examined;
      std::string_view rec = text.substr(rs, re - rs);
      bool edited = false;
      if (edit != edits.end()) {
        while (edit != edits.end() && edit->first < r) ++edit;
        if (edit != edits.end() && edit->first == r) {
          rec = edit->second;
          edited = true;
        }
      }
      if (literals && !spec.ragged_only) {
        bool ok;
        if (!anchor) {
          ok = true;
        } else if (edited) {
          ok = contains(rec, *anchor);
        } else {
          if (!hit_known || (hit < text.size() && hit < rs)) {
            hit = anchor_search.find(text, rs);
            hit_known = true;
          }
          ok = hit < text.size() && hit + anchor->size() <= re;
        }
        if (ok) ok = passes_rest(rec);
        if (!ok) {
          ++counts.rows_skipped_prefilter;
          return true;
        }
      }
      if (fold.usable()) {
        bool ok;
        if (edited) {
          ok = fold.may_hold(rec);
        } else {
          if (!fold_known || (fold_hit.begin < text.size() && fold_hit.begin < rs)) {
            fold_hit = fold.find(text, rs);
            fold_known = true;
          }
          ok = fold_hit.begin < text.size() && fold_hit.end <= re;
        }
        if (!ok) {
          ++counts.rows_skipped_prefilter;
          return true;
        }
      }
      if (implied) {
        ++counts.rows_parsed;
        matches.push_back(row);
      } else if (tester.matches(rec, counts)) {
        matches.push_back(row);
      }
      return true;
    });
    return out;
  };
  // When every record holding the anchor matches, only where the anchor is
  // matters, and the raw bytes tell that as the repaired text would (record
  // ends too: repair leaves line ends, quotes and delimiters where they are).
  const bool raw_suffices = implied && anchor_sparse;
  auto repaired = [&](std::string_view text, std::string& scratch) {
    if (raw_suffices || viewer::is_valid_utf8(text)) return text;
    scratch = viewer::utf8_lossy(text);
    return std::string_view(scratch);
  };

  auto window = [&](uint64_t a, std::vector<uint64_t>& matches) -> Result<viewer::WindowStep> {
    const uint64_t w = std::min(window_rows, end - a);
    uint64_t start = 0, stop = x.file_size, record = 0;
    size_t u = 0, v = 0;
    if (!x.blocks.empty()) {
      const uint64_t lo = a + header;
      const uint64_t hi = lo > UINT64_MAX - w ? UINT64_MAX : lo + w;
      u = last_block_at_or_before(x.blocks, lo);
      v = last_block_at_or_before(x.blocks, hi);
      start = x.blocks[u].byte_offset;
      stop = v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size;
      stop = std::max(stop, start);
      record = x.blocks[u].first_record;
    }
    FW_TRY(size_t got, viewer::read_range_into(file.path, start, stop, raw));
    viewer::WindowStep step;
    const std::string_view bytes(raw.data(), got);

    // Sparse: only the Blocks that hold a hit of the search are walked; the
    // records of the others are known by number from the index and are all
    // ruled out. Windows with unsaved edits are walked whole.
    const uint64_t rec_end = v + 1 < x.blocks.size() ? x.blocks[v + 1].first_record : x.num_records;
    const bool edited =
        !edits.empty() && edits.lower_bound(record) != edits.end() && edits.lower_bound(record)->first < rec_end;
    const bool sparse = !x.blocks.empty() && got == stop - start && !edited && (anchor_sparse || fold_sparse);
    if (sparse) {
      auto find = [&](size_t from) {
        return anchor_sparse ? anchor_search.find(bytes, from) : fold.find(bytes, from).begin;
      };
      uint64_t walked_examined = 0;
      for (size_t pos = find(0); pos < bytes.size();) {
        auto it = std::upper_bound(x.blocks.begin() + static_cast<std::ptrdiff_t>(u),
                                   x.blocks.begin() + static_cast<std::ptrdiff_t>(v) + 1, start + pos,
                                   [](uint64_t off, const Block& b) { return off < b.byte_offset; });
        const size_t b = static_cast<size_t>(it - x.blocks.begin()) - 1;
        const size_t bs = static_cast<size_t>(x.blocks[b].byte_offset - start);
        const size_t be = b < v ? static_cast<size_t>(x.blocks[b + 1].byte_offset - start) : bytes.size();
        viewer::WindowStep part;
        walk(repaired(bytes.substr(bs, be - bs), block_lossy), x.blocks[b].first_record, a, part, matches);
        walked_examined += part.examined;
        pos = be < bytes.size() ? find(be) : bytes.size();
      }
      // Rows of the window's records in [a, end).
      const uint64_t lo = std::max(a, record > header ? record - header : 0);
      const uint64_t hi = std::min(end, rec_end > header ? rec_end - header : 0);
      step.examined = hi > lo ? hi - lo : 0;
      counts.rows_skipped_prefilter += step.examined - std::min(step.examined, walked_examined);
      counts.rows_scanned += step.examined;
      step.next = rec_end > record && rec_end > header ? rec_end - header : 0;
      return step;
    }

    const Walked walked = walk(repaired(bytes, lossy), record, a, step, matches);
    counts.rows_scanned += step.examined;
    step.next = walked.any && walked.last + 1 > header ? walked.last + 1 - header : 0;
    return step;
  };

  FW_TRY_STATUS(viewer::scan_range_windows(state, slot, {first, end}, window));
  return counts;
}

Result<FilterOutcome> csv_filter_run(const OpenFile& file, const FilterSpec& spec, viewer::FilterScanState& state,
                                     unsigned threads) {
  FilterOutcome outcome;
  const uint64_t rows = file.rows_total();
  if (rows == 0) return outcome;
  const auto literals = csv_filter_literals(spec, file.dialect.quote);
  if (threads == 0) threads = viewer::filter_threads_for(file.index.file_size);
  const auto ranges = viewer::split_row_ranges(rows, threads);
  state.begin(ranges);
  FW_TRY(std::vector<RangeCounts> per_range,
         (viewer::run_range_scans<RangeCounts>(ranges, [&](size_t k, viewer::RowRange r) {
           return csv_filter_scan_range(file, spec, literals, r.first, r.end, state, k);
         })));
  for (const auto& c : per_range) {
    outcome.totals.rows_parsed += c.rows_parsed;
    outcome.totals.rows_skipped_prefilter += c.rows_skipped_prefilter;
    outcome.totals.type_mismatches += c.type_mismatches;
    outcome.totals.rows_scanned += c.rows_scanned;
  }
  outcome.cancelled = state.cancel_requested.load();
  if (!outcome.cancelled) outcome.matches = state.range_matches.take();
  return outcome;
}

}  // namespace fw::csv
