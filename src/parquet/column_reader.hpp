#pragma once
// Reads one column chunk row by row: page headers, decompression, levels and
// values, for data pages v1 and v2 and every standard encoding. Rows can be
// skipped; with an offset index whole pages are skipped without being read,
// without one pages whose row count is known from their header are skipped
// without being decompressed.
#include <memory>
#include <vector>

#include "app/result.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/decoder/levels.hpp"
#include "parquet/encoding.hpp"
#include "parquet/metadata.hpp"

namespace fw::parquet {

// The levels and values of a run of rows of one leaf column. `def` is empty
// when the leaf has no definition levels or, for a leaf that is not
// repeated, when every entry read is defined (each level is the maximum);
// `rep` is empty when the leaf has no repetition levels; `values` holds the
// non-null values only.
struct LeafData {
  std::vector<int16_t> def;
  std::vector<int16_t> rep;
  ValueBuffer values;
  int64_t entries = 0;
  int64_t rows = 0;

  void clear() {
    def.clear();
    rep.clear();
    values.clear();
    entries = 0;
    rows = 0;
  }
};

// Bytes that are always written before they are read: it grows without
// zeroing and forgets its contents on resize.
class RawBuffer {
 public:
  void resize(size_t n) {
    if (n > capacity_) {
      data_.reset(new uint8_t[n]);
      capacity_ = n;
    }
    size_ = n;
  }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void swap(RawBuffer& o) {
    data_.swap(o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class ColumnChunkReader {
 public:
  static Result<std::unique_ptr<ColumnChunkReader>> open(std::shared_ptr<ByteSource> source, MetadataPtr meta,
                                                         int row_group, int leaf);

  // Reads up to n further rows into `out` (appending); answers how many were
  // read, fewer only when the chunk ends.
  Result<int64_t> read(int64_t n, LeafData& out);
  // Skips n rows; answers how many were skipped.
  Result<int64_t> skip(int64_t n);

  const LeafColumn& leaf() const { return leaf_; }

  // From now on the values read are the dictionary indices (4-byte
  // unsigned) instead of the values: every data page must then be
  // dictionary-encoded, and a page that is not fails the read and sets
  // met_plain_page().
  void keep_dictionary_indices() { indices_only_ = true; }
  bool met_plain_page() const { return met_plain_page_; }
  // The dictionary the indices point into; its version changes whenever a
  // dictionary page is loaded.
  const ValueBuffer& dictionary() const { return dictionary_; }
  uint64_t dictionary_version() const { return dictionary_version_; }
  // Walks the chunk's page headers (no page body but the dictionary's is
  // read) and answers true when the chunk has a dictionary and every data
  // page is dictionary-encoded: its values are then all in dictionary().
  // Call before reading rows.
  Result<bool> every_page_uses_dictionary();
  // The bytes the chunk announces (its pages may reach a little further).
  ByteRange byte_range() const { return {chunk_start_, chunk_end_}; }

 private:
  ColumnChunkReader() = default;
  Result<int64_t> advance(int64_t n, LeafData* out);
  // Loads the next data page; false at the end of the chunk. With a skip
  // budget, pages that hold at most that many rows (known from the header)
  // are passed over and counted in *skipped.
  Result<bool> next_page(int64_t skip_budget, int64_t* skipped);
  Status read_header(uint64_t offset, PageHeader* header, size_t* header_size);
  Status load_dictionary(const PageHeader& h, uint64_t body);
  Status start_data_page(const PageHeader& h, uint64_t body);
  Status ensure_dictionary();
  Status decode_values(int64_t n, LeafData* out);

  std::shared_ptr<ByteSource> source_;
  MetadataPtr meta_;
  LeafColumn leaf_;
  int row_group_ = 0;
  Codec codec_ = Codec::UNCOMPRESSED;
  int width_ = 0;
  int def_bits_ = 0, rep_bits_ = 0;
  uint64_t chunk_start_ = 0, chunk_end_ = 0, data_end_ = 0, pos_ = 0;
  int64_t current_row_ = 0;
  const OffsetIndex* offset_index_ = nullptr;

  bool dict_loaded_ = false;
  ValueBuffer dictionary_;
  uint64_t dictionary_version_ = 0;
  uint64_t dictionary_offset_ = 0;  // where the loaded dictionary page starts
  bool indices_only_ = false;
  bool met_plain_page_ = false;

  RawBuffer header_buf_;
  RawBuffer comp_buf_;
  RawBuffer page_buf_;
  int64_t entries_left_ = 0;
  LevelDecoder def_dec_, rep_dec_;
  std::unique_ptr<ValueDecoder> values_;
  ValueBuffer scratch_;

  // Staged levels of a repeated column: decoded ahead to find row starts.
  std::vector<int16_t> stage_def_, stage_rep_;
  size_t stage_pos_ = 0, stage_len_ = 0;
  std::vector<int16_t> tmp_def_;
};

}  // namespace fw::parquet
