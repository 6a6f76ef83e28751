/*
 * Turns the footer's column metadata into JSON records, either one per column over the whole file
 * or one per row group for a single leaf. The least and greatest values take a longer path: the
 * raw statistics bytes of the row groups are gathered, decoded into two arrays of the column's
 * type and searched for the winning position, whose value becomes text. A bound that is absent or
 * of the wrong size becomes a null in those arrays, so position i keeps standing for row group i.
 * The functions share no state and work from the open file's model.
 */
#include "parquet_viewer/parquet_stats.hpp"

#include <set>

#include "columnar/compute.hpp"
#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "viewer/file_io.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using K = LogicalType::Kind;

namespace {

// Whether the legacy min/max fields (written in signed order by old
// writers) can be trusted for this column.
bool legacy_order_usable(const SchemaElement& e) {
  // In signed order the 32-bit pattern 0xFFFFFFFF is -1 and sorts below 1, while as an unsigned
  // number it is the greatest, so unsigned integer columns are turned down. An INTEGER logical
  // type settles the question by itself; the converted type is consulted only without one.
  switch (*e.type) {
    case PhysicalType::BOOLEAN:
    case PhysicalType::FLOAT:
    case PhysicalType::DOUBLE:
      return true;
    case PhysicalType::INT32:
    case PhysicalType::INT64: {
      if (e.logical_type && e.logical_type->kind == K::INTEGER) return e.logical_type->is_signed;
      if (e.converted_type) {
        auto c = *e.converted_type;
        if (c == ConvertedType::UINT_8 || c == ConvertedType::UINT_16 || c == ConvertedType::UINT_32 ||
            c == ConvertedType::UINT_64)
          return false;
      }
      return true;
    }
    // Byte strings end up here: compared as signed bytes, 0xC3 is -61 and sorts before 'a' (97),
    // though unsigned order puts it after.
    default:
      return false;
  }
}

// Appends one statistics value as a physical value; false when its size
// does not fit the type.
bool append_stat(ValueBuffer& buf, const LeafColumn& leaf, const std::string& bytes) {
  int width = physical_width(leaf.type, leaf.type_length);
  if (leaf.type == PhysicalType::BYTE_ARRAY) {
    buf.append_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
  }
  // The buffer is one run of equal slots, so a three-byte value for an INT32 would shift the
  // values behind it. A refused value is left out and the caller marks its position null.
  if (static_cast<int>(bytes.size()) != width) return false;
  buf.fixed.insert(buf.fixed.end(), bytes.begin(), bytes.end());
  ++buf.count;
  return true;
}

}  // namespace

// Handles only a leaf that is itself a top-level field. Nested leaves, INT96 columns and lists of
// unequal length answer nothing.
std::optional<StatisticsArrays> leaf_bound_arrays(const ParquetFile& file, int leaf,
                                                  const std::vector<const std::string*>& lows,
                                                  const std::vector<const std::string*>& highs) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  const LeafColumn& lc = schema.leaves()[static_cast<size_t>(leaf)];
  int top = schema.top_field_of_leaf(leaf);
  if (top < 0 || lows.size() != highs.size()) return std::nullopt;
  const FieldPlan& plan = schema.fields()[static_cast<size_t>(top)];
  if (plan.kind != FieldPlan::Kind::Leaf || plan.leaf != leaf) return std::nullopt;
  if (lc.type == PhysicalType::INT96) return std::nullopt;
  ValueBuffer mins, maxes;
  mins.width = maxes.width = physical_width(lc.type, lc.type_length);
  std::vector<uint8_t> min_valid, max_valid;
  for (size_t i = 0; i < lows.size(); ++i) {
    // The && keeps a null pointer from being read and ties validity to what was really appended.
    // With lows of 1, none and 5 the buffer holds two values and min_valid is 1, 0, 1.
    min_valid.push_back(lows[i] && append_stat(mins, lc, *lows[i]));
    max_valid.push_back(highs[i] && append_stat(maxes, lc, *highs[i]));
  }
  auto a = leaf_values_to_array(schema, leaf, plan.field->type, mins, min_valid);
  auto b = leaf_values_to_array(schema, leaf, plan.field->type, maxes, max_valid);
  if (!a || !b) return std::nullopt;
  return StatisticsArrays{*a, *b, {}, {}};
}

// The pointers gathered here lead into the metadata's own strings, so nothing is copied until
// leaf_bound_arrays appends the bytes to its buffers.
std::optional<StatisticsArrays> leaf_statistics_arrays(const ParquetFile& file, int leaf) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  const LeafColumn& lc = schema.leaves()[static_cast<size_t>(leaf)];
  const SchemaElement& e = *schema.nodes()[static_cast<size_t>(lc.node)].element;
  bool legacy = legacy_order_usable(e);
  std::vector<const std::string*> lows, highs;
  std::vector<bool> min_exact, max_exact;
  for (const auto& rg : file.metadata->file.row_groups) {
    const auto& md = rg.columns[static_cast<size_t>(leaf)].meta_data;
    const std::string* lo = nullptr;
    const std::string* hi = nullptr;
    if (md->statistics) {
      const Statistics& s = *md->statistics;
      // The newer pair wins over the legacy one, and the two sides fall back separately: a group
      // may take its low from min_value and its high from max.
      if (s.min_value)
        lo = &*s.min_value;
      else if (legacy && s.min)
        lo = &*s.min;
      if (s.max_value)
        hi = &*s.max_value;
      else if (legacy && s.max)
        hi = &*s.max;
    }
    lows.push_back(lo);
    highs.push_back(hi);
    // A missing flag counts as exact. A group without statistics is marked exact too, which has no
    // effect because its bound is null and the search skips nulls.
    min_exact.push_back(!md->statistics || md->statistics->is_min_value_exact.value_or(true));
    max_exact.push_back(!md->statistics || md->statistics->is_max_value_exact.value_or(true));
  }
  auto arrays = leaf_bound_arrays(file, leaf, lows, highs);
  if (!arrays) return std::nullopt;
  // leaf_bound_arrays knows nothing of exactness, so the flags are attached here;
  // parquet_column_statistics indexes them by the same position as the arrays.
  arrays->min_exact = std::move(min_exact);
  arrays->max_exact = std::move(max_exact);
  return arrays;
}

int64_t array_min_max_index(const col::ArrayPtr& array, bool want_min) {
  int64_t best = -1;
  bool orderable = col::is_orderable(*array->type);
  for (int64_t i = 0; i < array->length; ++i) {
    if (array->is_null(i)) continue;
    if (best < 0) {
      best = i;
      // Without an order to compare by, the first non-null position is the answer.
      if (!orderable) break;
      continue;
    }
    int c = col::compare_values(*array, best, *array, i);
    // The strict comparison keeps the earliest of equal values. For the minimum of 5, null, 3, 3
    // the position goes from 0 to 2 and stays there.
    if (want_min ? c > 0 : c < 0) best = i;
  }
  return best;
}

namespace {

std::optional<std::string> value_text_at(const col::ArrayPtr& array, int64_t i) {
  if (i < 0) return std::nullopt;
  auto text = col::value_text(array, i);
  // Statistics of a byte column can hold arbitrary bytes, and nlohmann's dump throws on invalid
  // UTF-8 by default, so such text is converted before it reaches the JSON.
  if (text && !viewer::is_valid_utf8(*text)) text = viewer::utf8_lossy(*text);
  return text;
}

}  // namespace

MinMax parquet_column_statistics(const ParquetFile& file, const ParquetColumn& column) {
  // A dotted name is treated as a path into a nested column, which has no min or max here.
  if (column.name.find('.') != std::string::npos) return {};
  auto arrays = leaf_statistics_arrays(file, column.leaf_index);
  if (!arrays) return {};
  // A value the writer cut short bounds the column but is not one of its
  // values, so it is not shown as the least or greatest.
  MinMax out;
  int64_t lo = array_min_max_index(arrays->mins, true);
  // The exactness of the winner alone decides. If one group's low is "ab", cut from "abc", and
  // another's is an exact "b", the least value lies in the first group but is unknown, so no
  // minimum is given.
  if (lo >= 0 && arrays->min_exact[static_cast<size_t>(lo)]) out.min = value_text_at(arrays->mins, lo);
  int64_t hi = array_min_max_index(arrays->maxes, false);
  if (hi >= 0 && arrays->max_exact[static_cast<size_t>(hi)]) out.max = value_text_at(arrays->maxes, hi);
  return out;
}

OrderedJson build_column_stats(const ParquetFile& file) {
  OrderedJson out = OrderedJson::array();
  const auto& groups = file.metadata->file.row_groups;
  int64_t rows = file.metadata->file.num_rows;
  for (const auto& c : file.columns) {
    uint64_t comp = 0, uncomp = 0, values = 0, nulls = 0;
    bool seen_nulls = false, bloom = false;
    std::string compression;
    std::set<std::string> encodings;
    for (const auto& rg : groups) {
      // A row group with fewer column chunks than this leaf's index adds nothing to the totals.
      if (static_cast<size_t>(c.leaf_index) >= rg.columns.size()) continue;
      const ColumnMetaData& md = *rg.columns[static_cast<size_t>(c.leaf_index)].meta_data;
      if (md.total_compressed_size > 0) comp += static_cast<uint64_t>(md.total_compressed_size);
      if (md.total_uncompressed_size > 0) uncomp += static_cast<uint64_t>(md.total_uncompressed_size);
      if (md.num_values > 0) values += static_cast<uint64_t>(md.num_values);
      // Each row group overwrites this, so the codec shown is that of the last group holding the
      // column, while encodings are united and sorted by the set.
      compression = codec_text(md.codec);
      for (auto e : md.encodings) encodings.insert(encoding_name(e));
      if (md.bloom_filter_offset) bloom = true;
      if (md.statistics && md.statistics->null_count) {
        if (*md.statistics->null_count > 0) nulls += static_cast<uint64_t>(*md.statistics->null_count);
        // Tells a known count of zero from no count at all: the first gives 0 in the JSON, the
        // second null. The sum covers the groups that report a count.
        seen_nulls = true;
      }
    }
    MinMax mm = parquet_column_statistics(file, c);
    OrderedJson j = OrderedJson::object();
    j["leafIndex"] = c.leaf_index;
    j["name"] = c.name;
    j["family"] = c.family;
    j["physicalType"] = c.physical_type;
    j["logicalType"] = c.logical_type ? OrderedJson(*c.logical_type) : OrderedJson(nullptr);
    j["compression"] = compression;
    j["encodings"] = std::vector<std::string>(encodings.begin(), encodings.end());
    j["numValues"] = values;
    j["nullCount"] = seen_nulls ? OrderedJson(nulls) : OrderedJson(nullptr);
    j["nullRatio"] = seen_nulls && rows > 0 ? OrderedJson(static_cast<double>(nulls) / static_cast<double>(rows))
                                            : OrderedJson(nullptr);
    j["distinctCount"] = nullptr;
    j["min"] = mm.min ? OrderedJson(*mm.min) : OrderedJson(nullptr);
    j["max"] = mm.max ? OrderedJson(*mm.max) : OrderedJson(nullptr);
    j["compressedSize"] = comp;
    j["uncompressedSize"] = uncomp;
    // Uncompressed over compressed, so 300 bytes stored in 100 give 3.0; null rather than a
    // division by zero when no compressed size is known.
    j["compressionRatio"] =
        comp ? OrderedJson(static_cast<double>(uncomp) / static_cast<double>(comp)) : OrderedJson(nullptr);
    j["hasBloomFilter"] = bloom;
    out.push_back(std::move(j));
  }
  return out;
}

OrderedJson build_row_group_stats(const ParquetFile& file, uint64_t leaf_index) {
  OrderedJson out = OrderedJson::array();
  const auto& groups = file.metadata->file.row_groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto& rg = groups[g];
    if (rg.columns.size() <= leaf_index) continue;
    const ColumnMetaData& md = *rg.columns[static_cast<size_t>(leaf_index)].meta_data;
    // The footer stores these as signed numbers; a negative one is shown as 0 instead of wrapping
    // to a huge unsigned value.
    auto clamp = [](int64_t v) { return v < 0 ? uint64_t{0} : static_cast<uint64_t>(v); };
    OrderedJson j = OrderedJson::object();
    // The group's index in the file, not in the output, so the numbers stay right when a group was
    // skipped above.
    j["rowGroup"] = g;
    j["numRows"] = clamp(rg.num_rows);
    j["numValues"] = clamp(md.num_values);
    j["nullCount"] =
        md.statistics && md.statistics->null_count ? OrderedJson(*md.statistics->null_count) : OrderedJson(nullptr);
    j["distinctCount"] = md.statistics && md.statistics->distinct_count ? OrderedJson(*md.statistics->distinct_count)
                                                                        : OrderedJson(nullptr);
    j["min"] = nullptr;
    j["max"] = nullptr;
    j["compressedSize"] = clamp(md.total_compressed_size);
    j["uncompressedSize"] = clamp(md.total_uncompressed_size);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace fw::parquet
