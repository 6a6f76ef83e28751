#pragma once
// Record batches from a Parquet file: chosen row groups, a projection onto
// top-level columns, a row selection (runs to skip and to take, over the
// chosen row groups read one after another), an offset and limit over the
// selected rows, and a batch size. Nested columns are rebuilt from their
// levels; physical values become their Arrow types (INT96 as nanosecond
// timestamps, decimals of any storage as Decimal128/256, …).
#include <memory>
#include <optional>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet/column_reader.hpp"
#include "parquet/metadata.hpp"

namespace fw::parquet {

struct RowRun {
  int64_t count = 0;
  bool skip = false;
};
using RowSelection = std::vector<RowRun>;

struct ReadOptions {
  std::vector<int> row_groups;  // empty: every row group
  std::vector<int> columns;     // top-level fields; empty: all
  std::optional<RowSelection> selection;
  int64_t offset = 0;
  std::optional<int64_t> limit;
  int64_t batch_size = 8192;
  // INT96 leaves as their 12 stored bytes (FixedSizeBinary(12)) instead of
  // timestamps: a rewrite carries them over exactly, nanoseconds and all.
  bool int96_as_bytes = false;
  // Flat columns (one leaf, not repeated, not boolean) come as dictionary
  // arrays over their chunk's dictionary (one array shared by every batch
  // of the chunk), so that a predicate can be evaluated once per dictionary
  // entry. Only for a read of one row group; a chunk with a page that is not
  // dictionary-encoded fails the read with dictionary_fallback() set, and
  // the caller reads again without this option.
  bool as_dictionary = false;
};

class BatchReader {
 public:
  // Fails on a row group or column index that the file does not have.
  static Result<std::unique_ptr<BatchReader>> make(std::shared_ptr<ByteSource> source, MetadataPtr meta,
                                                   ReadOptions options);
  // The next batch, or nothing at the end. Errors describe the damage.
  Result<std::optional<columnar::RecordBatch>> next();
  const columnar::SchemaPtr& schema() const { return schema_; }
  // True after a read failed because an as_dictionary column has a page
  // that is not dictionary-encoded.
  bool dictionary_fallback() const { return dictionary_fallback_; }

 private:
  BatchReader() = default;
  Status open_row_group();
  // The rows of the row group being opened that the read will take (from
  // its start), or none when that is not known in advance.
  std::optional<std::vector<std::pair<int64_t, int64_t>>> wanted_rows() const;
  // The byte ranges of a chunk that hold those rows.
  void add_wanted_ranges(const ColumnChunkReader& reader, int g, int leaf,
                         const std::optional<std::vector<std::pair<int64_t, int64_t>>>& wanted,
                         std::vector<ByteRange>& out) const;

  std::shared_ptr<ByteSource> source_;
  MetadataPtr meta_;
  ReadOptions opts_;
  columnar::SchemaPtr schema_;
  std::vector<int> fields_;                                  // projected top-level fields, ascending
  std::vector<FieldPlan> plans_;                             // their plans (retyped for int96_as_bytes)
  std::vector<int> leaves_;                                  // their leaves, ascending
  std::vector<std::unique_ptr<ColumnChunkReader>> readers_;  // per leaves_ entry
  std::vector<LeafData> data_;                               // per leaves_ entry
  size_t rg_pos_ = 0;
  bool rg_open_ = false;
  int64_t rows_left_ = 0;
  size_t run_ = 0;
  int64_t run_left_ = 0;
  int64_t offset_left_ = 0;
  int64_t limit_left_ = INT64_MAX;
  bool done_ = false;
  // Per plans_ entry: read as a dictionary array (as_dictionary).
  std::vector<bool> as_dictionary_;
  // Per plans_ entry: the dictionary array of the chunk and the reader's
  // dictionary version it was built from.
  std::vector<columnar::ArrayPtr> dictionaries_;
  std::vector<uint64_t> dictionary_versions_;
  bool dictionary_fallback_ = false;
  Status take_dictionary(size_t reader_index);
  Result<columnar::ArrayPtr> dictionary_field(size_t plan_index, int64_t length);
};

// Builds the Arrow array of a field from its leaves' levels and values.
// `leaf_data` is indexed by leaf number (null for leaves not read); values
// may be taken over by the arrays, so the data is spent afterwards.
Result<columnar::ArrayPtr> assemble_field(const SchemaDescriptor& schema, const FieldPlan& plan,
                                          const std::vector<LeafData*>& leaf_data, int64_t length);

// Physical values of a leaf (one per valid slot) as an Arrow array of
// `type`, with nulls where `valid` holds 0. Used for footer statistics.
Result<columnar::ArrayPtr> leaf_values_to_array(const SchemaDescriptor& schema, int leaf, const columnar::TypePtr& type,
                                                const ValueBuffer& values, const std::vector<uint8_t>& valid);

// Timestamps as the 12 bytes of their INT96 form (FixedSizeBinary(12)),
// the way a reader with `int96_as_bytes` gives them; fails for an instant
// INT96 cannot hold.
Result<columnar::ArrayPtr> timestamps_as_int96(const columnar::ArrayPtr& timestamps);

}  // namespace fw::parquet
