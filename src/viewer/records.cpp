/*
 * Turns parsed JSON values into the viewers' request records by running tables that pair a key
 * with a required flag and a small setter. Each struct reader starts from a default-constructed
 * record, so an optional key that is absent leaves the member's default standing. Enums are read
 * as a position in a name list and cast, which ties the order of the list to the order of the
 * enumerators. The read_json overloads let a DecodeError travel to the caller, while the functions
 * at the end use the same tables and lists inside `catching` and return the reason in a Result.
 */
#include "viewer/records.hpp"

#include <array>

#include "viewer/file_io.hpp"
#include "viewer/predicate_rules.hpp"
#include "viewer/record_rules.hpp"

namespace fw::viewer {

namespace {

using rules::FieldRule;

// A name's position is the value of its ExportFormat: "csv" at 0 is Csv, "jsonl" at 1 is Jsonl.
// Both orders must change together, since the cast from position to enum checks nothing.
const std::initializer_list<std::string_view> kExportFormatNames = {"csv", "jsonl"};

// Runs a throwing reader and turns its reason into a Result.
template <class T, class F>
Result<T> catching(F&& f) {
  try {
    return f();
  } catch (const fw::json::DecodeError& e) {
    // Only DecodeError becomes a Result; another exception, such as std::bad_alloc, passes through
    // to the caller.
    return fail(e.what());
  }
}

// ---- QuickSearch ----------------------------------------------------------

const std::array<FieldRule<QuickSearch>, 3> kQuickSearchFields = {{
    {"text", true, [](QuickSearch& q, const Json& v) { q.text = rules::read_text(v); }},
    {"columns", false, [](QuickSearch& q, const Json& v) { q.columns = rules::read_column_indexes(v); }},
    {"caseSensitive", false, [](QuickSearch& q, const Json& v) { q.case_sensitive = rules::read_boolean(v); }},
}};

QuickSearch read_quick_search(const Json& v) {
  QuickSearch q;
  // The table's order is also the order of the array form: ["a", [0, 2], true] sets text, columns
  // and case_sensitive in turn, so moving a table row changes what arrays mean.
  rules::read_struct<QuickSearch>(q, v, "struct QuickSearch", kQuickSearchFields);
  return q;
}

// ---- Predicate ------------------------------------------------------------

// ---- FilterSpec -----------------------------------------------------------

const std::array<FieldRule<FilterSpec>, 4> kFilterSpecFields = {{
    {"predicates", false, &rules::FilterSpecFieldReaders<FilterSpec>::predicates},
    {"combine", true, &rules::FilterSpecFieldReaders<FilterSpec>::combine},
    {"quickSearch", false, &rules::FilterSpecFieldReaders<FilterSpec>::quick_search},
    {"raggedOnly", false, [](FilterSpec& f, const Json& v) { f.ragged_only = rules::read_boolean(v); }},
}};

// ---- ExportOptions --------------------------------------------------------

std::optional<uint64_t> optional_row(const Json& v) {
  // An explicit null gives the same result as an absent key: no bound.
  if (v.is_null()) return std::nullopt;
  return rules::read_row_number(v);
}

const std::array<FieldRule<ExportOptions>, 8> kExportOptionsFields = {{
    {"format", true,
     [](ExportOptions& o, const Json& v) {
       o.format = static_cast<ExportFormat>(rules::read_unit_enum(v, kExportFormatNames));
     }},
    {"path", true, [](ExportOptions& o, const Json& v) { o.path = rules::read_text(v); }},
    {"columns", false, [](ExportOptions& o, const Json& v) { o.columns = rules::read_column_indexes(v); }},
    {"matchesOnly", false, [](ExportOptions& o, const Json& v) { o.matches_only = rules::read_boolean(v); }},
    {"header", false, [](ExportOptions& o, const Json& v) { o.header = rules::read_boolean(v); }},
    {"rowStart", false, [](ExportOptions& o, const Json& v) { o.row_start = optional_row(v); }},
    {"rowEnd", false, [](ExportOptions& o, const Json& v) { o.row_end = optional_row(v); }},
    {"rows", false,
     [](ExportOptions& o, const Json& v) {
       // Null means "no list", which differs from an empty list: export_selection only tests
       // whether `rows` is present, so a present but empty list selects no rows at all.
       if (v.is_null()) {
         o.rows.reset();
       } else {
         o.rows = rules::read_row_numbers(v);
       }
     }},
}};

// ---- Source ---------------------------------------------------------------

const std::array<FieldRule<Source>, 1> kLocalFields = {{
    {"path", true, [](Source& s, const Json& v) { s.path = rules::read_text(v); }},
}};
const std::array<FieldRule<Source>, 1> kUrlFields = {{
    {"url", true, [](Source& s, const Json& v) { s.url = rules::read_text(v); }},
}};

}  // namespace

Source read_json(const Json& v, Tag<Source>) {
  Source s;
  // The case numbers follow the list given here, so 0 is "local" and the default branch stands for
  // "url". A third kind would need its own case, or it would be read as a URL.
  switch (rules::read_kind(v, "internally tagged enum Source", {"local", "url"})) {
    case 0:
      s.kind = Source::Kind::Local;
      rules::read_variant_fields<Source>(s, v, "struct variant Source::Local", kLocalFields);
      break;
    default:
      s.kind = Source::Kind::Url;
      rules::read_variant_fields<Source>(s, v, "struct variant Source::Url", kUrlFields);
      break;
  }
  return s;
}

// This cast and the two below depend on name lists kept with the rules, whose order has to match
// the enumerators.
Combine read_json(const Json& v, Tag<Combine>) {
  return static_cast<Combine>(rules::read_unit_enum(v, rules::kCombineNames));
}
TextOp read_json(const Json& v, Tag<TextOp>) {
  return static_cast<TextOp>(rules::read_unit_enum(v, rules::kTextOpNames));
}
CompareOp read_json(const Json& v, Tag<CompareOp>) {
  return static_cast<CompareOp>(rules::read_unit_enum(v, rules::kCompareOpNames));
}
ExportFormat read_json(const Json& v, Tag<ExportFormat>) {
  return static_cast<ExportFormat>(rules::read_unit_enum(v, kExportFormatNames));
}

Predicate read_json(const Json& v, Tag<Predicate>) {
  return rules::read_predicate<Predicate>(v,
                                          {"isEmpty", Predicate::Kind::IsEmpty, "struct variant Predicate::IsEmpty"});
}

QuickSearch read_json(const Json& v, Tag<QuickSearch>) { return read_quick_search(v); }

FilterSpec read_json(const Json& v, Tag<FilterSpec>) {
  FilterSpec f;
  // "combine" is marked required, so the All that a new FilterSpec starts with cannot stand in for
  // a key the sender left out.
  rules::read_struct<FilterSpec>(f, v, "struct FilterSpec", kFilterSpecFields);
  return f;
}

ExportOptions read_json(const Json& v, Tag<ExportOptions>) {
  ExportOptions o;
  rules::read_struct<ExportOptions>(o, v, "struct ExportOptions", kExportOptionsFields);
  return o;
}

// For a caller that already knows it holds an object. The record is built inside the lambda, so a
// refusal hands back only the message and no half-filled QuickSearch.
Result<QuickSearch> quick_search_visit_map(const Json& object) {
  return catching<QuickSearch>([&] {
    QuickSearch q;
    rules::read_struct_object<QuickSearch>(q, object, kQuickSearchFields);
    return q;
  });
}

Result<QuickSearch> quick_search_visit_seq(const Json& array) {
  return catching<QuickSearch>([&] {
    QuickSearch q;
    rules::read_struct_array<QuickSearch>(q, array, "struct QuickSearch", kQuickSearchFields);
    return q;
  });
}

// Goes through the same reader as read_json for Combine, and so accepts and refuses the same
// values.
Result<Combine> combine_from_map(const Json& object) {
  return catching<Combine>([&] { return static_cast<Combine>(rules::read_unit_enum(object, rules::kCombineNames)); });
}

Result<TextOp> text_op_from_str(std::string_view name) {
  return catching<TextOp>([&] { return static_cast<TextOp>(rules::variant_by_name(name, rules::kTextOpNames)); });
}
// Invalid bytes are replaced before the lookup, so both the comparison and the refusal message
// work on valid UTF-8.
Result<TextOp> text_op_from_bytes(std::string_view bytes) { return text_op_from_str(utf8_lossy(bytes)); }

Result<CompareOp> compare_op_from_str(std::string_view name) {
  return catching<CompareOp>(
      [&] { return static_cast<CompareOp>(rules::variant_by_name(name, rules::kCompareOpNames)); });
}
Result<CompareOp> compare_op_from_bytes(std::string_view bytes) { return compare_op_from_str(utf8_lossy(bytes)); }

}  // namespace fw::viewer
