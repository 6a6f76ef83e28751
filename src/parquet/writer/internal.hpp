#pragma once
// What the files of the Parquet writer share: the buffered levels and values
// of a leaf column, the encoded bytes of one column chunk, and the steps one
// file offers the others (shredding, dictionary building, statistics).
// Internal to the writer; callers use parquet/writer.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "columnar/array.hpp"
#include "parquet/encoding.hpp"
#include "parquet/format.hpp"
#include "parquet/schema.hpp"
#include "parquet/writer.hpp"

namespace fw::parquet {

struct ParquetWriter::LeafWriter {
  int leaf = 0;
  LeafColumn column;
  const SchemaElement* element = nullptr;
  ColumnCodec codec;
  std::vector<int16_t> def, rep;
  ValueBuffer values;
  int64_t entries = 0;
  // Target units of temporal leaves, in units per second (0: none).
  int64_t time_per_second = 0;
  // Slots the dictionary table of the last chunk grew to: the next chunk
  // of the same column likely needs as many, so it starts there.
  size_t dictionary_slots = 0;

  void clear() {
    def.clear();
    rep.clear();
    values.clear();
    values.width = physical_width(column.type, column.type_length);
    entries = 0;
  }
  uint64_t buffered_bytes() const {
    return values.fixed.size() + values.bytes.size() + values.offsets.size() * 8 + def.size() * 2 + rep.size() * 2;
  }

  void emit_null(int16_t r, int16_t d) {
    if (column.max_rep > 0) rep.push_back(r);
    if (column.max_def > 0) def.push_back(d);
    ++entries;
  }
  void emit_value_levels(int16_t r) {
    if (column.max_rep > 0) rep.push_back(r);
    if (column.max_def > 0) def.push_back(column.max_def);
    ++entries;
  }
  Status append_value(const columnar::ArrayData& a, int64_t i);
  // Rows [begin, begin + n) of a top-level leaf column in one pass, for the
  // common value types; false (nothing written) for the others, which go
  // through `append_value` value by value.
  bool append_run(const FieldPlan& p, const columnar::ArrayData& a, int64_t begin, int64_t n, Status& status);
};

namespace detail {

// Levels and values of one leaf for slot `i` of array `a` at plan node `p`.
Status shred(const FieldPlan& p, const columnar::ArrayData& a_in, int64_t i, int16_t rep, ParquetWriter::LeafWriter& w);

// Rows [begin, begin + n) of top-level field `p` into leaf `w`: in one pass
// where the leaf's type allows, else row by row.
inline Status shred_rows(const FieldPlan& p, const columnar::ArrayData& a, int64_t begin, int64_t n,
                         ParquetWriter::LeafWriter& w) {
  Status run;
  if (w.append_run(p, a, begin, n, run)) return run;
  for (int64_t r = begin; r < begin + n; ++r) FW_TRY_STATUS(shred(p, a, r, 0, w));
  return {};
}

// `v` counted in units of 1/`from_per` s as units of 1/`to_per` s, rounded
// down; `to_per` 0 keeps it.
inline int64_t rescale(int64_t v, int64_t from_per, int64_t to_per) {
  if (to_per == from_per || to_per == 0) return v;
  if (to_per > from_per) return v * (to_per / from_per);
  int64_t d = from_per / to_per;
  int64_t q = v / d;
  if (v % d != 0 && v < 0) --q;
  return q;
}

inline void put_fixed(ValueBuffer& v, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  v.fixed.insert(v.fixed.end(), b, b + n);
  ++v.count;
}

// The pages of one column chunk, before it has its place in the file.
struct Chunk {
  std::string bytes;
  std::vector<PageLocation> pages;  // offsets relative to the chunk start
  int64_t dictionary_size = -1;     // bytes of the dictionary page (header included)
  int64_t uncompressed = 0;
  // Per page: nulls only, null count and bounds; none when a page with
  // values has no bounds (the chunk then gets no column index).
  std::optional<ColumnIndex> column_index;
};

// Gives every value of `v` its position in `dict`, the distinct values in
// order of first appearance. `slots` is the hash table, kept by the caller
// so its memory is reused from chunk to chunk; `cap_hint` is the table size
// to start from and becomes the size it grew to. False once the dictionary
// passes `limit` bytes (PLAIN then).
bool build_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                      std::vector<uint64_t>& slots, size_t& cap_hint);

// Whether the dictionary page and the bit-packed indices together take
// fewer bytes than the values written plainly.
bool dictionary_pays(const ValueBuffer& values, const ValueBuffer& dict, PhysicalType type);

// The statistics of a column chunk: `nulls` and the least and greatest of
// `values` in the column's order (none where the column keeps no order);
// long byte arrays are cut and marked inexact. `values` may be the chunk's
// dictionary, whose extremes are those of the chunk.
Statistics chunk_statistics(const LeafColumn& column, const SchemaElement& element, const ValueBuffer& values,
                            int64_t nulls);

// The chunk statistics of `values` from the positions `candidates` (in
// ascending order) alone, where the least and the greatest value of the
// chunk are known to be among them: the pages' own least and greatest.
Statistics chunk_statistics_among(const LeafColumn& column, const SchemaElement& element, const ValueBuffer& values,
                                  int64_t nulls, const std::vector<int64_t>& candidates);

// The least and greatest of values [begin, end) of `values` as a column
// index keeps them (long byte arrays cut to bounds); none when the column
// keeps no order, no value counts (NaN only) or a bound cannot be cut.
// `at`, when given, receives the positions of the two values in `values`.
std::optional<std::pair<std::string, std::string>> page_bounds(const LeafColumn& column, const SchemaElement& element,
                                                               const ValueBuffer& values, int64_t begin, int64_t end,
                                                               std::pair<int64_t, int64_t>* at = nullptr);

}  // namespace detail

struct ParquetWriter::EncodeScratch {
  // The dictionary builder's table and each value's index.
  std::vector<uint64_t> slots;
  std::vector<uint32_t> indices;
  std::string body;        // one page before compression
  std::string compressed;  // one page after
  // The positions of each page's least and greatest value in a chunk.
  std::vector<int64_t> page_extremes;
  // The levels and values a leaf is shredded into for one row group.
  std::vector<int16_t> def, rep;
  ValueBuffer values;

  size_t held_bytes() const {
    return slots.capacity() * 8 + indices.capacity() * 4 + body.capacity() + compressed.capacity() +
           (def.capacity() + rep.capacity()) * 2 + values.fixed.capacity() + values.bytes.capacity() +
           values.offsets.capacity() * 8 + page_extremes.capacity() * 8;
  }
};

struct ParquetWriter::EncodedChunk {
  detail::Chunk chunk;
  bool use_dict = false;
  int64_t nulls = 0;
  int64_t entries = 0;  // level entries (values and nulls)
  std::optional<Statistics> statistics;
};

struct ParquetWriter::EncodedGroup {
  int64_t rows = 0;
  std::vector<EncodedChunk> chunks;  // by leaf
};

}  // namespace fw::parquet
