#pragma once
// Writes record batches as a Parquet file: dictionary or PLAIN encoding per
// column chunk, column-chunk statistics, a codec (and level) per column, a
// cap on rows per row group, key-value metadata, an offset index for
// every column chunk and a column index for those whose values have an
// order. The Parquet schema is either derived from the Arrow
// schema or given (a source file's own schema, kept exactly: physical
// types, annotations, field ids and legacy list forms).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "base/fd.hpp"
#include "columnar/array.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/format.hpp"
#include "parquet/metadata.hpp"
#include "parquet/schema.hpp"

namespace fw::parquet {

// Where the bytes of a new file go.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status write(const void* data, size_t size) = 0;
  // Pieces written one after the other, in one call where the sink can.
  virtual Status write_pieces(const std::vector<std::string_view>& pieces) {
    for (std::string_view p : pieces) FW_TRY_STATUS(write(p.data(), p.size()));
    return {};
  }
  uint64_t position() const { return position_; }

 protected:
  uint64_t position_ = 0;
};

// A new file (created or truncated). `sync` flushes it to the disk; what is
// written is handed to the disk as the file grows, without waiting, so that
// the closing sync finds little left to write.
class FileSink : public OutputSink {
 public:
  static Result<std::unique_ptr<FileSink>> create(const std::string& path);
  ~FileSink() override;
  Status write(const void* data, size_t size) override;
  Status write_pieces(const std::vector<std::string_view>& pieces) override;
  Status sync();
  Status close();

 private:
  void hand_to_disk();

  Fd fd_;
  uint64_t handed_ = 0;  // bytes before this offset were handed to the disk
};

class StringSink : public OutputSink {
 public:
  Status write(const void* data, size_t size) override {
    bytes_.append(static_cast<const char*>(data), size);
    position_ += size;
    return {};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct ColumnCodec {
  Codec codec = Codec::ZSTD;
  int level = 1;  // 0: the codec's default
};

struct WriterOptions {
  ColumnCodec codec;                                    // every column without its own
  std::vector<std::optional<ColumnCodec>> leaf_codecs;  // per leaf, by leaf number
  int64_t max_rows_per_row_group = 1024 * 1024;
  // A row group is also closed once its buffered values pass this size.
  int64_t max_row_group_bytes = 128ll << 20;
  int64_t data_page_bytes = 1 << 20;
  bool dictionary = true;
  // Per leaf, by leaf number: false keeps that leaf plain (a rewrite follows
  // its source this way); absent or true lets the writer choose.
  std::vector<std::optional<bool>> leaf_dictionary;
  int64_t dictionary_page_bytes = 1 << 20;
  bool statistics = true;
  // With statistics: a column index (each page's least and greatest value,
  // null count, whether it holds nulls only) for every chunk whose values
  // have an order, so that readers can pass over pages that cannot match.
  bool column_index = true;
  std::vector<KeyValue> key_value_metadata;
  std::string created_by = "Fennowick";
  // Encode whole row groups on threads of their own while more rows come
  // in (written strictly in order, what is held kept near 512 MiB). A value
  // that cannot be written is then reported by a later `write` or by
  // `finish_rows`/`close` rather than by the `write` that took it.
  bool encode_ahead = false;
};

// A column chunk of another file taken over as it is: its pages (the
// dictionary page first, when it has one) and what the footer says of
// them, every offset counted from the chunk's first byte.
struct CopiedChunk {
  std::string bytes;
  ColumnMetaData meta;
  OffsetIndex offset_index;
  std::optional<ColumnIndex> column_index;
};

// Reads column chunk `leaf` of row group `row_group` of a file for a writer
// that compresses with `codec` and writes only the encodings this writer
// writes itself. Answers nothing when the chunk has to be decoded and
// encoded again instead: another codec or encoding, an encrypted chunk,
// pages whose headers do not add up to the chunk's values and rows. Fails
// only when the bytes cannot be read.
Result<std::optional<CopiedChunk>> read_chunk_to_copy(ByteSource& source, const ParquetMetadata& meta, size_t row_group,
                                                      size_t leaf, Codec codec);

// The bytes `read_chunk_to_copy` reads first for those leaves of a row
// group, so that a source with costly reads can fetch them together.
std::vector<ByteRange> chunk_ranges_to_copy(const ParquetMetadata& meta, size_t row_group,
                                            const std::vector<size_t>& leaves);

// The Parquet schema that stands for an Arrow schema; fails for a type
// Parquet cannot hold (an empty struct, …).
Result<std::vector<SchemaElement>> arrow_to_parquet_schema(const columnar::Schema& schema);

class ParquetWriter {
 public:
  // `parquet_schema` empty: derived from `arrow_schema`.
  static Result<std::unique_ptr<ParquetWriter>> open(OutputSink& sink, const columnar::Schema& arrow_schema,
                                                     std::optional<std::vector<SchemaElement>> parquet_schema,
                                                     WriterOptions options);
  ~ParquetWriter();

  // Appends the rows of a batch whose columns follow the Arrow schema.
  Status write(const columnar::RecordBatch& batch);
  // Writes a row group of `rows` rows whose column chunks, one per leaf in
  // leaf order, are taken over as they are; the rows taken before it are
  // written first, as row groups of their own.
  Status write_copied_group(int64_t rows, std::vector<CopiedChunk> chunks);
  // Encodes and writes every row taken so far (into the file's last row
  // groups); `close` then only adds the page indexes and the footer.
  Status finish_rows();
  // Writes the buffered rows, the page indexes and the footer.
  Status close();

  int64_t rows_written() const { return rows_written_; }
  // The codec the chunks of a leaf are compressed with.
  Codec leaf_codec(size_t leaf) const;

  // The buffered levels and values of one leaf column.
  struct LeafWriter;

 private:
  ParquetWriter() = default;
  // One leaf's chunk of a row group, encoded apart from the file so that
  // leaves and whole row groups can be encoded at the same time.
  struct EncodedChunk;
  struct EncodedGroup;
  // Rows [begin, begin + rows) of a batch taken into the row group being
  // gathered; the batch is shared, not copied.
  struct Piece {
    columnar::RecordBatch batch;
    int64_t begin = 0;
    int64_t rows = 0;
  };
  // What encoding a leaf needs besides its result, reused from chunk to
  // chunk and from row group to row group.
  struct EncodeScratch;
  Status encode_leaf(LeafWriter& w, EncodeScratch& scratch, EncodedChunk& out) const;
  // Shreds and encodes the gathered rows as one row group, on `threads`
  // threads (one leaf at a time each).
  // Without pieces, the rows already shredded into `leaves_` are encoded.
  Result<EncodedGroup> encode_group(const std::vector<Piece>* pieces, int64_t rows, size_t threads);
  // Scratch for one thread's share of a row group: from the pool, or new.
  std::unique_ptr<EncodeScratch> take_scratch();
  void give_back_scratch(std::unique_ptr<EncodeScratch> scratch);
  // Hands the gathered rows to a thread of their own.
  Status dispatch_group();
  // Collects the outcome of the oldest groups: of all that are done, or,
  // with `wait`, of the oldest one once done.
  Status write_finished(bool wait);
  Status write_group(EncodedGroup& group);

  OutputSink* sink_ = nullptr;
  WriterOptions options_;
  std::shared_ptr<const SchemaDescriptor> schema_;
  std::vector<SchemaElement> elements_;
  // The leaves; with `encode_ahead` only their set-up, copied per row group.
  std::vector<std::unique_ptr<LeafWriter>> leaves_;
  std::vector<int> leaf_field_;  // the top-level field of each leaf
  // With `encode_ahead`: per leaf, the dictionary table size its last
  // chunk grew to, which the next chunk of the column starts from.
  std::unique_ptr<std::atomic<size_t>[]> dictionary_slots_;
  std::vector<RowGroup> row_groups_;
  std::vector<std::vector<OffsetIndex>> offset_indexes_;
  std::vector<std::vector<std::optional<ColumnIndex>>> column_indexes_;
  std::vector<Piece> pending_;
  int64_t pending_rows_ = 0;
  int64_t pending_bytes_ = 0;
  int64_t rows_written_ = 0;
  bool closed_ = false;
  // Encoded groups write themselves in the order they were handed out:
  // group `turn_` is next.
  std::mutex turn_mutex_;
  std::condition_variable turn_cv_;
  uint64_t tickets_ = 0;
  uint64_t turn_ = 0;
  bool write_failed_ = false;
  // Scratch of the threads that encode, handed from one to the next.
  std::mutex scratch_mutex_;
  std::vector<std::unique_ptr<EncodeScratch>> scratch_pool_;
  // Row groups being encoded and written, oldest first; declared last so
  // that the destructor waits for them before anything they use goes away.
  std::deque<std::future<Status>> encoding_;
};

}  // namespace fw::parquet
