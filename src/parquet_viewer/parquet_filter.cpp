#include "parquet_viewer/parquet_filter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

#include "columnar/cast.hpp"
#include "columnar/compute.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/column_reader.hpp"
#include "parquet_viewer/cell_text.hpp"
#include "parquet_viewer/filter_kernels.hpp"
#include "parquet_viewer/page_pruning.hpp"
#include "parquet_viewer/parquet_stats.hpp"
#include "parquet_viewer/read_ahead.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "viewer/range_scan.hpp"
#include "viewer/record_rules.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
namespace rules = fw::viewer::rules;
using fw::json::Json;
using fw::json::Tag;
using rules::FieldRule;

// ---- records --------------------------------------------------------------

namespace {

const std::initializer_list<std::string_view> kTextOpNames = {"contains", "equals", "startsWith", "endsWith", "regex"};
const std::initializer_list<std::string_view> kCompareOpNames = {"eq", "neq", "lt", "lte", "gt", "gte"};
const std::initializer_list<std::string_view> kCombineNames = {"all", "any"};

// An operator by name, single-key map or variant index.
size_t read_op(const Json& v, std::initializer_list<std::string_view> names, std::string_view index_expectation) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    uint64_t i = v.get<uint64_t>();
    if (i >= names.size()) fw::json::invalid_value(v, index_expectation);
    return static_cast<size_t>(i);
  }
  return rules::read_unit_enum(v, names, true);
}

void read_column(FilterPredicate& p, const Json& v) { p.column = rules::read_column_index(v); }
void read_value(FilterPredicate& p, const Json& v) { p.value = rules::read_text(v); }

const std::array<FieldRule<FilterPredicate>, 3> kCompareFields = {{
    {"column", true, read_column},
    {"op", true,
     [](FilterPredicate& p, const Json& v) {
       p.compare_op = static_cast<viewer::CompareOp>(read_op(v, kCompareOpNames, "variant index 0 <= i < 6"));
     }},
    {"value", true, read_value},
}};
const std::array<FieldRule<FilterPredicate>, 4> kTextFields = {{
    {"column", true, read_column},
    {"op", true,
     [](FilterPredicate& p, const Json& v) {
       p.text_op = static_cast<FilterTextOp>(read_op(v, kTextOpNames, "variant index 0 <= i < 5"));
     }},
    {"value", true, read_value},
    {"caseSensitive", false, [](FilterPredicate& p, const Json& v) { p.case_sensitive = rules::read_boolean(v); }},
}};
const std::array<FieldRule<FilterPredicate>, 2> kIsNullFields = {{
    {"column", true, read_column},
    {"negated", true, [](FilterPredicate& p, const Json& v) { p.negated = rules::read_boolean(v); }},
}};

const std::array<FieldRule<ParquetFilterSpec>, 3> kSpecFields = {{
    {"predicates", false,
     [](ParquetFilterSpec& f, const Json& v) {
       if (!v.is_array()) fw::json::invalid_type(v, "a sequence");
       f.predicates.clear();
       for (const auto& item : v) f.predicates.push_back(read_json(item, Tag<FilterPredicate>{}));
     }},
    {"combine", false,
     [](ParquetFilterSpec& f, const Json& v) {
       f.combine = static_cast<viewer::Combine>(rules::read_unit_enum(v, kCombineNames));
     }},
    {"quickSearch", false,
     [](ParquetFilterSpec& f, const Json& v) {
       if (v.is_null()) {
         f.quick_search.reset();
       } else {
         f.quick_search = viewer::read_json(v, Tag<viewer::QuickSearch>{});
       }
     }},
}};

}  // namespace

FilterTextOp read_json(const Json& v, Tag<FilterTextOp>) {
  return static_cast<FilterTextOp>(read_op(v, kTextOpNames, "variant index 0 <= i < 5"));
}

FilterPredicate read_json(const Json& v, Tag<FilterPredicate>) {
  FilterPredicate p;
  switch (rules::read_kind(v, "internally tagged enum Predicate", {"compare", "text", "isNull"})) {
    case 0:
      p.kind = FilterPredicate::Kind::Compare;
      rules::read_variant_fields<FilterPredicate>(p, v, "struct variant Predicate::Compare", kCompareFields);
      break;
    case 1:
      p.kind = FilterPredicate::Kind::Text;
      rules::read_variant_fields<FilterPredicate>(p, v, "struct variant Predicate::Text", kTextFields);
      break;
    default:
      p.kind = FilterPredicate::Kind::IsNull;
      rules::read_variant_fields<FilterPredicate>(p, v, "struct variant Predicate::IsNull", kIsNullFields);
      break;
  }
  return p;
}

ParquetFilterSpec read_json(const Json& v, Tag<ParquetFilterSpec>) {
  ParquetFilterSpec f;
  rules::read_struct<ParquetFilterSpec>(f, v, "struct FilterSpec", kSpecFields);
  return f;
}

// ---- evaluation -----------------------------------------------------------

namespace {

col::CompareOp to_kernel_op(viewer::CompareOp op) {
  switch (op) {
    case viewer::CompareOp::Eq:
      return col::CompareOp::Eq;
    case viewer::CompareOp::Neq:
      return col::CompareOp::Neq;
    case viewer::CompareOp::Lt:
      return col::CompareOp::Lt;
    case viewer::CompareOp::Lte:
      return col::CompareOp::Lte;
    case viewer::CompareOp::Gt:
      return col::CompareOp::Gt;
    case viewer::CompareOp::Gte:
      return col::CompareOp::Gte;
  }
  return col::CompareOp::Eq;
}

// LIKE treats backslash, percent and underscore specially; the user's
// value is matched literally.
std::string like_escape(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

col::ArrayPtr all_true(int64_t n) {
  col::BitmapBuilder bits;
  bits.reserve(n);
  bits.append_n(n, true);
  return col::make_array(col::boolean(), n, {nullptr, bits.finish()});
}

std::optional<size_t> position_of(const std::vector<uint64_t>& scan_columns, uint64_t column) {
  auto it = std::lower_bound(scan_columns.begin(), scan_columns.end(), column);
  if (it == scan_columns.end() || *it != column) return std::nullopt;
  return static_cast<size_t>(it - scan_columns.begin());
}

}  // namespace

Result<col::ArrayPtr> parse_filter_value(const std::string& text, const col::TypePtr& type) {
  auto parsed = parse_cell_text(text, type);
  if (!parsed || (*parsed)->length != 1 || (*parsed)->is_null(0))
    return fail("'" + text + "' is not a valid " + type->to_string() + " value");
  return *parsed;
}

Result<col::ArrayPtr> text_filter_mask(const col::ArrayPtr& column, FilterTextOp op, const std::string& value,
                                       bool case_sensitive) {
  // Bytes are searched as the hexadecimal text the grid shows.
  FW_TRY(col::ArrayPtr text, bytes_as_shown(col::decode_dictionary(column)));
  if (text->type->id != col::TypeId::Utf8) {
    auto cast = col::cast(text, col::utf8(), col::CastMode::Lenient);
    if (!cast) return fail("Cannot search this column as text: " + cast.message());
    text = *cast;
  }
  if (op == FilterTextOp::Regex) {
    if (text->type->id != col::TypeId::Utf8) return fail("Column is not text");
    auto m = col::regex_match(text, value, !case_sensitive);
    if (!m) return fail("Invalid regular expression: " + m.message());
    return *m;
  }
  if (op == FilterTextOp::Contains)
    if (col::ArrayPtr fast = contains_mask(text, value, case_sensitive)) return fast;
  std::string escaped = like_escape(value);
  std::string pattern;
  switch (op) {
    case FilterTextOp::Contains:
      pattern = "%" + escaped + "%";
      break;
    case FilterTextOp::Equals:
      pattern = escaped;
      break;
    case FilterTextOp::StartsWith:
      pattern = escaped + "%";
      break;
    default:
      pattern = "%" + escaped;
      break;
  }
  auto m = col::like(text, pattern, !case_sensitive);
  if (!m) return fail("Text match failed: " + m.message());
  return *m;
}

namespace {

// A comparison or text predicate on plain values (nulls where unknown).
Result<col::ArrayPtr> value_predicate_mask(const FilterPredicate& p, const col::ArrayPtr& values) {
  if (p.kind == FilterPredicate::Kind::Text) return text_filter_mask(values, p.text_op, p.value, p.case_sensitive);
  FW_TRY(auto scalar, parse_filter_value(p.value, values->type));
  if (col::ArrayPtr fast = compare_numbers(values, *scalar, p.compare_op)) return fast;
  auto m = col::compare(values, scalar, to_kernel_op(p.compare_op));
  if (!m) return fail("Comparison failed: " + m.message());
  return *m;
}

bool is_dictionary(const col::ArrayPtr& a) { return a->type->id == col::TypeId::Dictionary && a->dictionary; }

// The mask of `column` under a predicate given as `on_values`. A
// dictionary array is evaluated on its entries (once per dictionary with a memo)
// and each row takes its entry's flag; a null row is false.
Result<col::ArrayPtr> mask_by_entry(const col::ArrayPtr& column, size_t slot, DictionaryMasks* memo,
                                    const std::function<Result<col::ArrayPtr>(const col::ArrayPtr&)>& on_values) {
  if (!is_dictionary(column)) return on_values(col::decode_dictionary(column));
  DictionaryMasks::Entry* entry = nullptr;
  DictionaryMasks::Entry local;
  if (memo) {
    for (auto& e : memo->entries)
      if (e.slot == slot && e.dictionary == column->dictionary) entry = &e;
    // A mask worked out on the chunk's dictionary before the scan is this
    // dictionary's: a chunk has one.
    if (!entry)
      for (auto& e : memo->entries)
        if (e.slot == slot && e.of_chunk && e.mask->length == column->dictionary->length) {
          e.dictionary = column->dictionary;
          e.of_chunk = false;
          entry = &e;
        }
  }
  if (!entry) {
    FW_TRY(auto entries, on_values(column->dictionary));
    entries = col::fill_null_false(entries);
    if (memo) {
      std::erase_if(memo->entries, [&](const DictionaryMasks::Entry& e) { return e.slot == slot; });
      memo->entries.push_back({slot, column->dictionary, entries});
      entry = &memo->entries.back();
    } else {
      local = {slot, column->dictionary, entries};
      entry = &local;
    }
  }
  const int64_t n = column->length;
  const int64_t dict_len = entry->mask->length;
  // One flag byte per entry, so each row is a load and a bounds test.
  if (static_cast<int64_t>(entry->hits.size()) != dict_len) {
    entry->hits.resize(static_cast<size_t>(dict_len));
    for (int64_t k = 0; k < dict_len; ++k) entry->hits[static_cast<size_t>(k)] = entry->mask->bool_value(k);
  }
  const uint8_t* hit = entry->hits.data();
  std::vector<uint8_t> out(static_cast<size_t>(col::bits::bytes_for(n)), 0);
  if (column->type->index_type->id == col::TypeId::Int32) {
    flags_from_keys(column->values<int32_t>(), n, hit, dict_len, out.data());
    if (column->null_count > 0 && !column->buffers.empty() && column->buffers[0]) {
      const uint8_t* valid = column->buffers[0]->data;
      for (int64_t i = 0; i < n; ++i)
        if (!col::bits::get(valid, column->offset + i)) col::bits::clear(out.data(), i);
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (column->is_null(i)) continue;
      const int64_t k = col::dictionary_key(*column, i);
      if (k >= 0 && k < dict_len && hit[static_cast<size_t>(k)]) col::bits::set(out.data(), i);
    }
  }
  return col::make_array(col::boolean(), n, {nullptr, col::make_buffer(std::move(out))});
}

}  // namespace

Result<col::ArrayPtr> eval_parquet_filter(const ParquetFilterSpec& spec, const col::RecordBatch& batch,
                                          const std::vector<uint64_t>& scan_columns, DictionaryMasks* memo) {
  col::ArrayPtr acc;
  for (size_t slot = 0; slot < spec.predicates.size(); ++slot) {
    const auto& p = spec.predicates[slot];
    auto pos = position_of(scan_columns, p.column);
    if (!pos || *pos >= batch.columns.size()) continue;
    const col::ArrayPtr& column = batch.columns[*pos];
    col::ArrayPtr mask;
    switch (p.kind) {
      case FilterPredicate::Kind::Compare:
      case FilterPredicate::Kind::Text: {
        FW_TRY(mask, mask_by_entry(column, slot, memo,
                                   [&](const col::ArrayPtr& values) { return value_predicate_mask(p, values); }));
        break;
      }
      case FilterPredicate::Kind::IsNull: {
        mask = col::is_null(column);
        if (p.negated) {
          auto m = col::not_(mask);
          if (!m) return fail("not failed: " + m.message());
          mask = *m;
        }
        break;
      }
    }
    mask = col::fill_null_false(mask);
    if (!acc) {
      acc = mask;
    } else {
      auto m = spec.combine == viewer::Combine::All ? col::and_(acc, mask) : col::or_(acc, mask);
      if (!m) return fail("combine failed: " + m.message());
      acc = *m;
    }
  }
  if (spec.has_quick_search()) {
    const auto& q = *spec.quick_search;
    std::vector<size_t> searched;
    if (q.columns.empty()) {
      for (size_t k = 0; k < scan_columns.size() && k < batch.columns.size(); ++k) searched.push_back(k);
    } else {
      for (uint64_t c : q.columns)
        if (auto pos = position_of(scan_columns, c); pos && *pos < batch.columns.size()) searched.push_back(*pos);
    }
    col::ArrayPtr quick;
    for (size_t k : searched) {
      FW_TRY(auto m,
             mask_by_entry(batch.columns[k], spec.predicates.size() + k, memo, [&](const col::ArrayPtr& values) {
               return text_filter_mask(values, FilterTextOp::Contains, q.text, q.case_sensitive);
             }));
      m = col::fill_null_false(m);
      if (!quick) {
        quick = m;
      } else {
        auto joined = col::or_(quick, m);
        if (!joined) return fail("or failed: " + joined.message());
        quick = *joined;
      }
    }
    if (quick) {
      if (!acc) {
        acc = quick;
      } else {
        auto joined = col::and_(acc, quick);
        if (!joined) return fail("and failed: " + joined.message());
        acc = *joined;
      }
    }
  }
  if (!acc) return all_true(batch.num_rows);
  return col::fill_null_false(acc);
}

// ---- planning -------------------------------------------------------------

std::vector<uint64_t> filter_scan_columns(const ParquetFilterSpec& spec, uint64_t column_count) {
  std::vector<uint64_t> cols;
  for (const auto& p : spec.predicates) cols.push_back(p.column);
  if (spec.has_quick_search()) {
    if (spec.quick_search->columns.empty()) {
      for (uint64_t c = 0; c < column_count; ++c) cols.push_back(c);
    } else {
      cols.insert(cols.end(), spec.quick_search->columns.begin(), spec.quick_search->columns.end());
    }
  }
  std::erase_if(cols, [&](uint64_t c) { return c >= column_count; });
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  return cols;
}

namespace {

// The keep flags of one comparison from the per-row-group minimums and
// maximums; every flag true whenever something is not known.
std::vector<bool> prune_compare(const ParquetFile& file, const FilterPredicate& p, size_t groups) {
  std::vector<bool> keep(groups, true);
  if (p.compare_op == viewer::CompareOp::Neq) return keep;
  const SchemaDescriptor& schema = *file.metadata->schema;
  const FieldPlan& plan = schema.fields()[static_cast<size_t>(p.column)];
  if (plan.kind != FieldPlan::Kind::Leaf) return keep;  // nested: no minimum or maximum of its own
  auto stats = leaf_statistics_arrays(file, plan.leaf);
  if (!stats) return keep;
  return compare_bounds_keep(p, stats->mins, stats->maxes, groups);
}

// Null counts only bound the rows of a flat column (one leaf value per
// row); a chunk without a null count is unknown and keeps its row group.
std::vector<bool> prune_is_null(const ParquetFile& file, const FilterPredicate& p, size_t groups) {
  std::vector<bool> keep(groups, true);
  const SchemaDescriptor& schema = *file.metadata->schema;
  const FieldPlan& plan = schema.fields()[static_cast<size_t>(p.column)];
  if (plan.kind != FieldPlan::Kind::Leaf) return keep;
  const size_t leaf = static_cast<size_t>(plan.leaf);
  for (size_t g = 0; g < groups; ++g) {
    const RowGroup& rg = file.metadata->file.row_groups[g];
    if (leaf >= rg.columns.size() || !rg.columns[leaf].meta_data) continue;
    const auto& md = *rg.columns[leaf].meta_data;
    if (!md.statistics || !md.statistics->null_count || *md.statistics->null_count < 0) continue;
    const uint64_t nulls = static_cast<uint64_t>(*md.statistics->null_count);
    const uint64_t rows = rg.num_rows < 0 ? 0 : static_cast<uint64_t>(rg.num_rows);
    keep[g] = p.negated ? nulls < rows : nulls > 0;
  }
  return keep;
}

// Leaves of the given top-level columns (every leaf when none are given).
std::vector<size_t> leaves_of(const ParquetFile& file, const std::vector<uint64_t>& cols) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  std::vector<size_t> out;
  for (size_t i = 0; i < schema.leaves().size(); ++i) {
    int top = schema.top_field_of_leaf(static_cast<int>(i));
    if (cols.empty() || (top >= 0 && std::binary_search(cols.begin(), cols.end(), static_cast<uint64_t>(top))))
      out.push_back(i);
  }
  return out;
}

}  // namespace

std::vector<bool> prune_row_groups(const ParquetFile& file, const ParquetFilterSpec& spec) {
  const size_t groups = file.num_row_groups();
  const size_t fields = file.metadata->schema->fields().size();
  std::optional<std::vector<bool>> acc;
  for (const auto& p : spec.predicates) {
    if (p.column >= fields) continue;
    std::vector<bool> flags;
    switch (p.kind) {
      case FilterPredicate::Kind::Compare:
        flags = prune_compare(file, p, groups);
        break;
      case FilterPredicate::Kind::Text:
        flags.assign(groups, true);
        break;
      case FilterPredicate::Kind::IsNull:
        flags = prune_is_null(file, p, groups);
        break;
    }
    if (!acc) {
      acc = std::move(flags);
    } else {
      for (size_t g = 0; g < groups; ++g)
        (*acc)[g] = spec.combine == viewer::Combine::Any ? ((*acc)[g] || flags[g]) : ((*acc)[g] && flags[g]);
    }
  }
  if (!acc) return std::vector<bool>(groups, true);
  return *acc;
}

FilterPlan plan_parquet_filter(const ParquetFile& file, const ParquetFilterSpec& spec) {
  FilterPlan plan;
  std::vector<bool> keep = prune_row_groups(file, spec);
  std::vector<uint64_t> cols = filter_scan_columns(spec, file.grid_columns.size());
  std::vector<size_t> leaves = leaves_of(file, cols);
  const auto& groups = file.metadata->file.row_groups;
  plan.row_groups_total = groups.size();
  plan.rows_total = file.num_rows();
  plan.bytes_total = file.file_size;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!keep[g]) continue;
    ++plan.row_groups_kept;
    if (groups[g].num_rows > 0) plan.rows_to_scan += static_cast<uint64_t>(groups[g].num_rows);
    for (size_t leaf : leaves) {
      if (leaf >= groups[g].columns.size() || !groups[g].columns[leaf].meta_data) continue;
      int64_t size = groups[g].columns[leaf].meta_data->total_compressed_size;
      if (size > 0) plan.bytes_to_scan += static_cast<uint64_t>(size);
    }
  }
  for (uint64_t c : cols) plan.scan_columns.push_back(file.grid_columns[static_cast<size_t>(c)].name);
  if (plan.row_groups_kept < plan.row_groups_total)
    plan.notes.push_back(std::to_string(plan.row_groups_total - plan.row_groups_kept) + " of " +
                         std::to_string(plan.row_groups_total) + " row groups ruled out by footer statistics");
  if (std::any_of(spec.predicates.begin(), spec.predicates.end(),
                  [](const FilterPredicate& p) { return p.kind == FilterPredicate::Kind::Text; }))
    plan.notes.push_back("Text filters cannot be pruned from the footer");
  if (spec.combine == viewer::Combine::Any && spec.predicates.size() > 1)
    plan.notes.push_back("Matching any filter keeps every row group a branch could match");
  if (spec.has_quick_search()) plan.notes.push_back("Quick search reads every selected column");
  return plan;
}

OrderedJson filter_plan_json(const FilterPlan& plan) {
  OrderedJson j;
  j["rowGroupsTotal"] = plan.row_groups_total;
  j["rowGroupsKept"] = plan.row_groups_kept;
  j["rowsTotal"] = plan.rows_total;
  j["rowsToScan"] = plan.rows_to_scan;
  j["bytesToScan"] = plan.bytes_to_scan;
  j["bytesTotal"] = plan.bytes_total;
  j["scanColumns"] = plan.scan_columns;
  j["notes"] = plan.notes;
  return j;
}

// ---- scan -----------------------------------------------------------------

uint64_t filter_progress_interval_ms(uint64_t matches) {
  if (matches < 200'000) return 100;
  return matches / 100'000 * 100;
}

namespace {

// The outcome of one row group of a filter scan.
struct GroupScan {
  std::vector<uint64_t> matches;  // file row numbers, ascending
  // Rows of the row group passed: read, or ruled out by an index.
  uint64_t rows = 0;
  // Per batch read, the row of the row group just after it.
  std::vector<uint64_t> batch_ends;
  std::optional<Error> error;
};

// Turns positions among the rows a selection reads (ascending from call to
// call) into rows of the row group.
class SpanCursor {
 public:
  explicit SpanCursor(const RowSpans& spans) : spans_(spans) {}
  uint64_t row_of(uint64_t selected) {
    while (k_ + 1 < spans_.size() && selected - before_ >= length(k_)) before_ += length(k_++);
    return static_cast<uint64_t>(spans_[k_].first) + (selected - before_);
  }

 private:
  uint64_t length(size_t k) const { return static_cast<uint64_t>(spans_[k].second - spans_[k].first); }
  const RowSpans& spans_;
  size_t k_ = 0;
  uint64_t before_ = 0;
};

// The row selection that reads exactly the spans.
RowSelection selection_of(const RowSpans& spans) {
  RowSelection runs;
  int64_t at = 0;
  for (const auto& [lo, hi] : spans) {
    if (lo > at) runs.push_back({lo - at, true});
    runs.push_back({hi - lo, false});
    at = hi;
  }
  return runs;
}

// Whether a predicate that every row must pass has no match among the
// entries of a chunk whose data pages all use its dictionary: then no row
// of the row group matches, and its values need not be read. Local files
// only (the page headers are read one by one); anything unknown or failing
// answers false and the scan proper decides. The entry masks worked out go
// into `memo`; `plain_pages` is raised for a predicate's chunk with a data
// page that does not use the dictionary.
bool ruled_out_by_dictionary(const ParquetFile& file, const std::shared_ptr<ByteSource>& source,
                             const ParquetFilterSpec& spec, size_t g, DictionaryMasks& memo, bool& plain_pages) {
  if (file.kind != SourceKind::Local || spec.combine != viewer::Combine::All) return false;
  const SchemaDescriptor& schema = *file.metadata->schema;
  for (size_t slot = 0; slot < spec.predicates.size(); ++slot) {
    const FilterPredicate& p = spec.predicates[slot];
    if (p.kind == FilterPredicate::Kind::IsNull || p.column >= schema.fields().size()) continue;
    const FieldPlan& plan = schema.fields()[static_cast<size_t>(p.column)];
    if (plan.kind != FieldPlan::Kind::Leaf) continue;
    const LeafColumn& leaf = schema.leaves()[static_cast<size_t>(plan.leaf)];
    if (leaf.max_rep > 0 || leaf.type == PhysicalType::BOOLEAN) continue;
    auto reader = ColumnChunkReader::open(source, file.metadata, static_cast<int>(g), plan.leaf);
    if (!reader) continue;
    auto every = (*reader)->every_page_uses_dictionary();
    if (!every) continue;
    if (!*every) {
      plain_pages = true;
      continue;
    }
    const ValueBuffer& dict = (*reader)->dictionary();
    std::vector<uint8_t> valid(static_cast<size_t>(dict.count), 1);
    auto entries = leaf_values_to_array(schema, plan.leaf, plan.field->type, dict, valid);
    if (!entries) continue;
    auto mask = value_predicate_mask(p, *entries);
    if (!mask) continue;
    if (col::count_true(**mask) == 0) return true;
    // Kept for the scan, which then need not evaluate the entries again.
    memo.entries.push_back({slot, nullptr, col::fill_null_false(*mask), {}, true});
  }
  return false;
}

// Appends base + i for every set flag i of the first n of `mask`, a word
// of flags at a time.
void collect_matches(const col::ArrayData& mask, int64_t n, uint64_t base, std::vector<uint64_t>& out) {
  const uint8_t* bits = mask.buffers[1]->data;
  const int64_t offset = mask.offset;
  int64_t i = 0;
  if ((offset & 7) == 0) {
    const uint8_t* p = bits + (offset >> 3);
    for (; i + 64 <= n; i += 64) {
      uint64_t word;
      std::memcpy(&word, p + (i >> 3), 8);
      while (word) {
        out.push_back(base + static_cast<uint64_t>(i + std::countr_zero(word)));
        word &= word - 1;
      }
    }
  }
  for (; i < n; ++i)
    if (mask.bool_value(i)) out.push_back(base + static_cast<uint64_t>(i));
}

// Reads row group g and collects its matching rows. Stops early, without
// an error, when `stop` is raised; an error is kept in the result.
void scan_row_group(const ParquetFile& file, const std::string& path, const std::shared_ptr<ByteSource>& local,
                    const ParquetFilterSpec& spec, const std::vector<uint64_t>& cols, size_t g, int64_t batch_rows,
                    const std::atomic<bool>& stop, const std::atomic<bool>& cancel, GroupScan& out,
                    bool as_dictionary = true) {
  const int64_t group_rows = std::max<int64_t>(file.metadata->file.row_groups[g].num_rows, 0);
  // The pages the column indexes leave: only their rows are read, of every
  // scan column.
  const std::optional<RowSpans> spans = page_row_spans(file, spec, g);
  if (spans && spans->empty()) {
    out.rows = static_cast<uint64_t>(group_rows);
    return;
  }
  // A local file is opened once for the whole scan; a remote read has a
  // source of its own, which keeps the buffers of its fetches.
  auto source = local ? Result<std::shared_ptr<ByteSource>>(local) : open_parquet_source(file, path);
  if (!source) {
    out.error = source.take_error();
    return;
  }
  DictionaryMasks memo;
  bool plain_pages = false;
  if (as_dictionary && ruled_out_by_dictionary(file, *source, spec, g, memo, plain_pages)) {
    out.rows = static_cast<uint64_t>(group_rows);
    return;
  }
  // A predicate's column with pages that are not dictionary-encoded would
  // fail the read as indices at its first such page: read values at once.
  if (plain_pages) as_dictionary = false;
  ReadOptions opts;
  opts.row_groups = {static_cast<int>(g)};
  for (uint64_t c : cols) opts.columns.push_back(static_cast<int>(c));
  opts.batch_size = batch_rows;
  if (spans) opts.selection = selection_of(*spans);
  // Flat columns come as dictionary indices where every page of the chunk
  // is dictionary-encoded; a chunk with another page is read again as values.
  opts.as_dictionary = as_dictionary;
  auto reader = BatchReader::make(*source, file.metadata, opts);
  if (!reader) {
    out.error = Error{"Cannot build Parquet reader: " + reader.message()};
    return;
  }
  const uint64_t start = file.row_group_starts[g];
  std::optional<SpanCursor> cursor;
  if (spans) cursor.emplace(*spans);
  uint64_t selected = 0;  // rows read so far
  while (!stop.load(std::memory_order_relaxed) && !cancel.load(std::memory_order_relaxed)) {
    auto batch = (*reader)->next();
    if (!batch) {
      if (as_dictionary && (*reader)->dictionary_fallback()) {
        out = GroupScan{};
        scan_row_group(file, path, local, spec, cols, g, batch_rows, stop, cancel, out, false);
        return;
      }
      out.error = Error{"Scan failed: " + batch.message()};
      return;
    }
    if (!*batch) {
      // Rows after the last page left are ruled out too.
      out.rows = static_cast<uint64_t>(group_rows);
      break;
    }
    const col::RecordBatch& b = **batch;
    auto mask = eval_parquet_filter(spec, b, cols, &memo);
    if (!mask) {
      out.error = mask.take_error();
      return;
    }
    const size_t first = out.matches.size();
    const auto n = static_cast<uint64_t>(b.num_rows);
    if (!cursor) {
      collect_matches(**mask, b.num_rows, start + selected, out.matches);
      out.rows = selected + n;
    } else {
      collect_matches(**mask, b.num_rows, selected, out.matches);
      for (size_t i = first; i < out.matches.size(); ++i) out.matches[i] = start + cursor->row_of(out.matches[i]);
      out.rows = cursor->row_of(selected + n - 1) + 1;
    }
    selected += n;
    out.batch_ends.push_back(out.rows);
    if (out.matches.size() > kMaxFilterMatches) break;  // the merge cuts the list there anyway
  }
}

}  // namespace

Result<FilterResult> parquet_filter_scan(const ParquetFile& file, const std::string& path,
                                         const ParquetFilterSpec& spec, const std::atomic<bool>& cancel,
                                         const FilterProgress& progress) {
  std::vector<bool> keep = prune_row_groups(file, spec);
  std::vector<uint64_t> cols = filter_scan_columns(spec, file.grid_columns.size());
  FilterResult result;
  result.row_groups_total = keep.size();
  result.row_groups_skipped = static_cast<uint64_t>(std::count(keep.begin(), keep.end(), false));
  const int64_t batch_rows =
      std::max<int64_t>(1, std::min<int64_t>(kFilterBatchRows, static_cast<int64_t>(file.num_rows())));
  std::vector<size_t> groups;
  for (size_t g = 0; g < keep.size(); ++g)
    if (keep[g]) groups.push_back(g);
  if (groups.empty() || cancel.load()) return result;
  std::shared_ptr<ByteSource> local;
  if (file.kind == SourceKind::Local) {
    FW_TRY(local, open_parquet_source(file, path));
  }

  // Row groups are scanned on every core and merged in file order; a row
  // group cut short by a cancel is not merged, so the result stops at the
  // last whole row group before it.
  std::atomic<bool> stop{false};
  std::optional<Error> failure;
  // Up to four row groups per thread may be done ahead of their turn, fewer
  // where the row groups are so large that their match lists (at most one
  // number per row) could pass 256 MiB together.
  const size_t threads = filter_scan_threads();
  int64_t largest = 1;
  for (size_t g : groups) largest = std::max(largest, file.metadata->file.row_groups[g].num_rows);
  const size_t ahead = std::min<size_t>(4 * threads, static_cast<size_t>((int64_t{32} << 20) / largest));
  ordered_read_ahead<GroupScan>(
      groups.size(), threads,
      [&](size_t k) {
        GroupScan s;
        if (!stop.load() && !cancel.load())
          scan_row_group(file, path, local, spec, cols, groups[k], batch_rows, stop, cancel, s);
        return s;
      },
      [&](size_t k, GroupScan& s) {
        if (cancel.load()) return false;
        if (s.error) {
          failure = std::move(s.error);
          stop = true;
          return false;
        }
        const size_t room = kMaxFilterMatches - result.matches.size();
        if (s.matches.size() > room) {
          // Counted up to the end of the batch that held the first match left out.
          const uint64_t cut = s.matches[room] - file.row_group_starts[groups[k]];
          auto end = std::upper_bound(s.batch_ends.begin(), s.batch_ends.end(), cut);
          result.rows_scanned += end == s.batch_ends.end() ? s.rows : *end;
          result.matches.insert(result.matches.end(), s.matches.begin(),
                                s.matches.begin() + static_cast<std::ptrdiff_t>(room));
          result.truncated = true;
          stop = true;
        } else {
          result.matches.insert(result.matches.end(), s.matches.begin(), s.matches.end());
          result.rows_scanned += s.rows;
        }
        if (progress) progress(result, k + 1);
        return !result.truncated;
      },
      ahead);
  if (failure && !cancel.load()) return std::move(*failure);
  return result;
}

size_t filter_scan_threads() { return viewer::scan_parallelism(std::numeric_limits<unsigned>::max()); }

}  // namespace fw::parquet
