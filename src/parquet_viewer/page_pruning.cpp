#include "parquet_viewer/page_pruning.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "columnar/compute.hpp"
#include "parquet_viewer/parquet_stats.hpp"

namespace fw::parquet {

namespace col = fw::columnar;

namespace {

double float_at(const col::ArrayData& a, int64_t i) {
  if (a.type->id == col::TypeId::Float32) return static_cast<double>(a.values<float>()[i]);
  return a.values<double>()[i];
}

// Bounds of floats leave NaN out (a page of 1, NaN and 3 is bounded by 1
// and 3), so only an equality with a number can be ruled out; a NaN bound
// is no bound. A zero bound stands for both zeros, which compare equal
// (some writers store a zero bound without its sign).
std::vector<bool> float_bounds_keep(const FilterPredicate& p, const col::ArrayData& mins, const col::ArrayData& maxes,
                                    const col::ArrayData& value, size_t units) {
  std::vector<bool> keep(units, true);
  if (p.compare_op != viewer::CompareOp::Eq || mins.type->id == col::TypeId::Float16) return keep;
  const double v = float_at(value, 0);
  if (std::isnan(v)) return keep;
  const int64_t key = col::float_order_key(v);
  for (size_t u = 0; u < units; ++u) {
    const auto i = static_cast<int64_t>(u);
    if (mins.is_null(i) || maxes.is_null(i)) continue;
    double lo = float_at(mins, i);
    double hi = float_at(maxes, i);
    if (std::isnan(lo) || std::isnan(hi)) continue;
    if (key < col::float_order_key(lo) || key > col::float_order_key(hi)) keep[u] = false;
  }
  return keep;
}

bool is_float(col::TypeId id) {
  return id == col::TypeId::Float16 || id == col::TypeId::Float32 || id == col::TypeId::Float64;
}

// The column index and offset index of a chunk when both are there and
// describe the same pages.
struct ChunkPages {
  const ColumnIndex* column = nullptr;
  const OffsetIndex* offsets = nullptr;
  size_t count = 0;
};

std::optional<ChunkPages> chunk_pages(const ParquetMetadata& m, size_t g, size_t leaf) {
  const auto& indexes = m.file.column_index;
  if (g >= indexes.size() || leaf >= indexes[g].size() || !indexes[g][leaf]) return std::nullopt;
  const auto* offsets = m.offset_index(g, leaf);
  if (!offsets) return std::nullopt;
  const ColumnIndex& ci = *indexes[g][leaf];
  const size_t n = (*offsets)->page_locations.size();
  if (n == 0 || ci.null_pages.size() != n || ci.min_values.size() != n || ci.max_values.size() != n)
    return std::nullopt;
  return ChunkPages{&ci, &**offsets, n};
}

// The rows of the pages whose flag is set.
RowSpans spans_of_pages(const OffsetIndex& offsets, const std::vector<bool>& keep, int64_t rows) {
  RowSpans out;
  const auto& locs = offsets.page_locations;
  for (size_t i = 0; i < locs.size(); ++i) {
    if (!keep[i]) continue;
    const int64_t lo = locs[i].first_row_index;
    const int64_t hi = i + 1 < locs.size() ? locs[i + 1].first_row_index : rows;
    if (lo >= hi) continue;
    if (!out.empty() && out.back().second == lo)
      out.back().second = hi;
    else
      out.emplace_back(lo, hi);
  }
  return out;
}

RowSpans intersect(const RowSpans& a, const RowSpans& b) {
  RowSpans out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int64_t lo = std::max(a[i].first, b[j].first);
    const int64_t hi = std::min(a[i].second, b[j].second);
    if (lo < hi) out.emplace_back(lo, hi);
    if (a[i].second < b[j].second)
      ++i;
    else
      ++j;
  }
  return out;
}

RowSpans unite(const RowSpans& a, const RowSpans& b) {
  RowSpans all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
  RowSpans out;
  for (const auto& s : all) {
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

// The pages of one predicate's column in row group g that may hold a
// matching row, as rows; nothing when its index cannot tell.
std::optional<RowSpans> predicate_spans(const ParquetFile& file, const FilterPredicate& p, size_t g, int64_t rows) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  const FieldPlan& plan = schema.fields()[static_cast<size_t>(p.column)];
  // Null counts and null pages count rows only for a flat column.
  if (plan.kind != FieldPlan::Kind::Leaf || schema.leaves()[static_cast<size_t>(plan.leaf)].max_rep > 0)
    return std::nullopt;
  const auto pages = chunk_pages(*file.metadata, g, static_cast<size_t>(plan.leaf));
  if (!pages) return std::nullopt;
  const ColumnIndex& ci = *pages->column;
  const size_t n = pages->count;
  std::vector<bool> keep(n, true);
  switch (p.kind) {
    case FilterPredicate::Kind::Compare: {
      // A page of nulls only matches no comparison (not even neq).
      std::vector<const std::string*> lows(n, nullptr), highs(n, nullptr);
      for (size_t i = 0; i < n; ++i) {
        if (ci.null_pages[i]) continue;
        lows[i] = &ci.min_values[i];
        highs[i] = &ci.max_values[i];
      }
      if (auto bounds = leaf_bound_arrays(file, plan.leaf, lows, highs))
        keep = compare_bounds_keep(p, bounds->mins, bounds->maxes, n);
      for (size_t i = 0; i < n; ++i)
        if (ci.null_pages[i]) keep[i] = false;
      break;
    }
    case FilterPredicate::Kind::Text:
      for (size_t i = 0; i < n; ++i) keep[i] = !ci.null_pages[i];
      break;
    case FilterPredicate::Kind::IsNull: {
      const bool counted = ci.null_counts.size() == n;
      for (size_t i = 0; i < n; ++i) {
        if (p.negated)
          keep[i] = !ci.null_pages[i];
        else
          keep[i] = ci.null_pages[i] || !counted || ci.null_counts[i] != 0;
      }
      break;
    }
  }
  return spans_of_pages(*pages->offsets, keep, rows);
}

}  // namespace

std::vector<bool> compare_bounds_keep(const FilterPredicate& p, const col::ArrayPtr& min_values,
                                      const col::ArrayPtr& max_values, size_t units) {
  std::vector<bool> keep(units, true);
  if (p.compare_op == viewer::CompareOp::Neq) return keep;
  col::ArrayPtr mins = col::decode_dictionary(min_values);
  col::ArrayPtr maxes = col::decode_dictionary(max_values);
  if (mins->length != static_cast<int64_t>(units) || maxes->length != static_cast<int64_t>(units)) return keep;
  auto value = parse_filter_value(p.value, mins->type);
  if (!value) return keep;
  if (is_float(mins->type->id)) return float_bounds_keep(p, *mins, *maxes, **value, units);
  // The test that a unit may hold a match, on its minimum or maximum.
  Result<col::ArrayPtr> lo = col::ArrayPtr{}, hi = col::ArrayPtr{};
  switch (p.compare_op) {
    case viewer::CompareOp::Eq:
      lo = col::compare(mins, *value, col::CompareOp::Lte);
      hi = col::compare(maxes, *value, col::CompareOp::Gte);
      break;
    case viewer::CompareOp::Lt:
      lo = col::compare(mins, *value, col::CompareOp::Lt);
      break;
    case viewer::CompareOp::Lte:
      lo = col::compare(mins, *value, col::CompareOp::Lte);
      break;
    case viewer::CompareOp::Gt:
      hi = col::compare(maxes, *value, col::CompareOp::Gt);
      break;
    case viewer::CompareOp::Gte:
      hi = col::compare(maxes, *value, col::CompareOp::Gte);
      break;
    default:
      break;
  }
  if (!lo || !hi) return keep;
  for (size_t u = 0; u < units; ++u) {
    const auto i = static_cast<int64_t>(u);
    // A null test result means the bound is missing: keep.
    if (*lo && (*lo)->is_valid(i) && !(*lo)->bool_value(i)) keep[u] = false;
    if (*hi && (*hi)->is_valid(i) && !(*hi)->bool_value(i)) keep[u] = false;
  }
  return keep;
}

std::optional<RowSpans> page_row_spans(const ParquetFile& file, const ParquetFilterSpec& spec, size_t g) {
  const ParquetMetadata& m = *file.metadata;
  if (m.file.column_index.empty() || g >= m.file.row_groups.size()) return std::nullopt;
  const int64_t rows = m.file.row_groups[g].num_rows;
  if (rows <= 0) return std::nullopt;
  const size_t fields = m.schema->fields().size();
  // Joined like the predicates' masks: an unknown predicate (every row) is
  // nothing to an intersection and everything to a union. A quick search
  // is joined by AND and rules nothing out.
  bool joined = false;
  std::optional<RowSpans> acc;
  for (const auto& p : spec.predicates) {
    if (p.column >= fields) continue;  // ignored by the evaluation too
    std::optional<RowSpans> s = predicate_spans(file, p, g, rows);
    if (!joined) {
      acc = std::move(s);
      joined = true;
    } else if (spec.combine == viewer::Combine::Any) {
      acc = acc && s ? std::optional<RowSpans>(unite(*acc, *s)) : std::nullopt;
    } else if (!acc) {
      acc = std::move(s);
    } else if (s) {
      acc = intersect(*acc, *s);
    }
  }
  if (acc && acc->size() == 1 && acc->front() == std::make_pair(int64_t{0}, rows)) return std::nullopt;
  return acc;
}

}  // namespace fw::parquet
