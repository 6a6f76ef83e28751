// The plan of an export: its options as the window sends them, the chosen
// columns and the schemas they give, the rows it writes and its suggested
// file name.
#include <algorithm>
#include <array>
#include <ctime>

#include "parquet_viewer/export/internal.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "viewer/page.hpp"
#include "viewer/record_rules.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
namespace rules = fw::viewer::rules;
using export_detail::matches_between;
using export_detail::row_bounds;
using export_detail::RowBounds;
using fw::json::Json;

// The result is cast directly, so the names must stand in the order of the enumerators of
// ExportFormat.
ExportFormat read_json(const Json& v, fw::json::Tag<ExportFormat>) {
  return static_cast<ExportFormat>(rules::read_unit_enum(v, {"csv", "json", "parquet"}));
}

namespace {

const std::array<rules::FieldRule<ExportOptions>, 7> kExportOptionsFields = {{
    {"format", true, [](ExportOptions& o, const Json& v) { o.format = fw::json::decode<ExportFormat>(v); }},
    {"path", true, [](ExportOptions& o, const Json& v) { o.path = rules::read_text(v); }},
    {"columns", false, [](ExportOptions& o, const Json& v) { o.columns = rules::read_column_indexes(v); }},
    {"matchesOnly", false, [](ExportOptions& o, const Json& v) { o.matches_only = rules::read_boolean(v); }},
    {"header", false, [](ExportOptions& o, const Json& v) { o.header = rules::read_boolean(v); }},
    {"rowStart", false, [](ExportOptions& o, const Json& v) { o.row_start = rules::read_row_number(v); }},
    {"rowEnd", false,
     [](ExportOptions& o, const Json& v) {
       // An explicit null means no upper bound, which row_bounds turns into the last row of the
       // file.
       if (v.is_null())
         o.row_end.reset();
       else
         o.row_end = rules::read_row_number(v);
     }},
}};

}  // namespace

// Repeated keys are looked up in a separate record of duplicates before the fields are read. Only
// names from the table above are reported here; a repeated name that is not an option is passed
// over.
ExportOptions read_json(const Json& v, fw::json::Tag<ExportOptions>) {
  if (v.is_object()) {
    if (const fw::json::DuplicateKeys* dups = fw::json::current_duplicates()) {
      if (const auto* names = dups->find(v)) {
        for (const auto& name : *names)
          for (const auto& f : kExportOptionsFields)
            if (f.name == name) fw::json::duplicate_field(name);
      }
    }
  }
  ExportOptions o;
  rules::read_struct<ExportOptions>(o, v, "struct ExportOptions", kExportOptionsFields);
  return o;
}

// ---- rows and columns ---------------------------------------------------------

std::vector<uint64_t> parquet_export_columns(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  // The result keeps the order of the request, less repeats and indices past the last field: with
  // 3 fields, {2, 0, 2, 7} gives {2, 0}.
  const uint64_t n = file.arrow_schema->fields.size();
  std::vector<uint64_t> out;
  std::vector<char> seen(n, 0);
  for (uint64_t c : columns) {
    // A repeated index would give the output two columns of one name.
    if (c >= n || seen[c]) continue;
    seen[c] = 1;
    out.push_back(c);
  }
  return out;
}

// An empty list means all columns and returns the file's own schema object, shared and not copied.
// A list that holds only invalid indices gives a schema without fields.
col::SchemaPtr parquet_export_schema(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  if (columns.empty()) return file.arrow_schema;
  auto schema = std::make_shared<col::Schema>();
  schema->metadata = file.arrow_schema->metadata;
  for (uint64_t c : parquet_export_columns(file, columns)) schema->fields.push_back(file.arrow_schema->fields[c]);
  return schema;
}

namespace {

// The elements of each top-level field: the field and its descendants,
// which follow it in the flattened list; [begin, end) of each.
std::vector<std::pair<size_t, size_t>> field_spans(const std::vector<SchemaElement>& all) {
  std::vector<std::pair<size_t, size_t>> spans;
  // Element 0 is the root of the schema, which belongs to no field.
  size_t at = 1;
  while (at < all.size()) {
    size_t begin = at;
    // Counts the elements still due: each one read takes one off and adds its children. For a
    // root, a, s with children x and y, then b, the count at s goes 1, 2, 1, 0, and the spans are
    // [1, 2), [2, 5) and [5, 6).
    int64_t open = 1;
    while (open > 0 && at < all.size()) {
      open += all[at].num_children.value_or(0) - 1;
      ++at;
    }
    spans.emplace_back(begin, at);
  }
  return spans;
}

// Turns the empty list, which stands for all columns, into the explicit indices 0 to fields - 1,
// so that the callers need only one loop.
std::vector<uint64_t> chosen_fields(const ParquetFile& file, const std::vector<uint64_t>& columns, size_t fields) {
  std::vector<uint64_t> chosen = columns.empty() ? std::vector<uint64_t>() : parquet_export_columns(file, columns);
  if (columns.empty())
    for (uint64_t c = 0; c < fields; ++c) chosen.push_back(c);
  return chosen;
}

}  // namespace

// Gives one entry per leaf column of the output, in output order, taken from the source leaf it is
// copied from. For the fields a, s with x and y, and b, first_leaf becomes {0, 1, 3, 4}, so the
// columns {2, 1} take the source entries 3, 1 and 2.
std::vector<std::optional<bool>> parquet_export_leaf_dictionary(const ParquetFile& file,
                                                                const std::vector<uint64_t>& columns) {
  const std::vector<SchemaElement>& all = file.metadata->file.schema;
  const auto spans = field_spans(all);
  const std::vector<std::optional<bool>> source = source_leaf_dictionary(file);
  // The first leaf of each field: leaves are the elements without children,
  // numbered in the order of the list.
  std::vector<size_t> first_leaf;
  size_t leaf = 0;
  for (const auto& [begin, end] : spans) {
    first_leaf.push_back(leaf);
    for (size_t e = begin; e < end; ++e) leaf += all[e].num_children ? 0 : 1;
  }
  // The closing total gives the last field an end, since the loop below reads first_leaf[c + 1].
  first_leaf.push_back(leaf);
  std::vector<std::optional<bool>> out;
  for (uint64_t c : chosen_fields(file, columns, spans.size())) {
    if (c >= spans.size()) continue;
    // A leaf that the source list does not reach gets no value, which keeps the output at one
    // entry per leaf.
    for (size_t l = first_leaf[c]; l < first_leaf[c + 1]; ++l)
      out.push_back(l < source.size() ? source[l] : std::nullopt);
  }
  return out;
}

// Copies the elements of each chosen field in one piece, so nested fields keep their descendants
// right behind them, as the flattened form requires.
std::vector<SchemaElement> parquet_export_parquet_schema(const ParquetFile& file,
                                                         const std::vector<uint64_t>& columns) {
  const std::vector<SchemaElement>& all = file.metadata->file.schema;
  const auto spans = field_spans(all);
  const std::vector<uint64_t> chosen = chosen_fields(file, columns, spans.size());
  std::vector<SchemaElement> out;
  if (all.empty()) return out;
  out.push_back(all[0]);
  // The root is copied from the source, so its child count has to be set to the number of chosen
  // fields.
  out[0].num_children = static_cast<int32_t>(chosen.size());
  for (uint64_t c : chosen)
    if (c < spans.size()) out.insert(out.end(), all.begin() + spans[c].first, all.begin() + spans[c].second);
  return out;
}

namespace export_detail {

// With 100 rows the last is 99: a start of 500 becomes 99, and an end of 10 with a start of 20
// becomes 20, so at least one row always remains. For an empty file the subtraction would wrap
// around, which is why callers test for that first.
RowBounds row_bounds(const ParquetFile& file, const ExportOptions& o) {
  const uint64_t last = file.num_rows() - 1;
  RowBounds b;
  b.start = std::min(o.row_start, last);
  b.end = o.row_end ? std::max(std::min(*o.row_end, last), b.start) : last;
  b.whole = b.start == 0 && b.end == last;
  return b;
}

std::pair<size_t, size_t> matches_between(const std::vector<uint64_t>& matches, uint64_t start, uint64_t end) {
  auto lo = std::lower_bound(matches.begin(), matches.end(), start);
  // The search starts at lo, so the range is never reversed, only empty. For matches {2, 5, 9} and
  // rows 5 to 9 the result is [1, 3).
  auto hi = std::upper_bound(lo, matches.end(), end);
  return {static_cast<size_t>(lo - matches.begin()), static_cast<size_t>(hi - matches.begin())};
}

}  // namespace export_detail

uint64_t parquet_export_rows_total(const ParquetFile& file, const ExportOptions& o,
                                   const std::vector<uint64_t>* matches) {
  if (file.num_rows() == 0) return 0;
  const RowBounds b = row_bounds(file, o);
  // If matches are asked for but no list is given, the count falls back to the plain row range.
  if (o.matches_only && matches) {
    auto [lo, hi] = matches_between(*matches, b.start, b.end);
    return hi - lo;
  }
  // Both ends are inclusive, hence the added one: rows 10 to 19 are 10 rows.
  return b.whole ? file.num_rows() : b.end - b.start + 1;
}

// The time stamp is in local time, and the pieces are joined as name, an optional -filtered, stamp
// and extension.
std::string parquet_export_filename(std::string_view label, ExportFormat format, bool matches_only, std::time_t now) {
  const std::string name = viewer::source_file_name(label);
  const size_t dot = name.rfind('.');
  // Only the last extension is dropped, so a.b.parquet keeps a.b.
  std::string out = dot == std::string::npos ? name : name.substr(0, dot);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  if (matches_only) out += "-filtered";
  out += "-";
  out += stamp;
  switch (format) {
    case ExportFormat::Csv:
      out += ".csv";
      break;
    case ExportFormat::Json:
      out += ".jsonl";
      break;
    case ExportFormat::Parquet:
      out += ".parquet";
      break;
  }
  return out;
}

}  // namespace fw::parquet
