#pragma once
// A Parquet file's footer as the readers keep it: the decoded metadata, the
// schema tree with its Arrow mapping, and the page indexes when the file has
// them. Read once when a file is opened and shared read-only by every read.
#include <memory>

#include "app/result.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/format.hpp"
#include "parquet/schema.hpp"

namespace fw::parquet {

struct ParquetMetadata {
  FileMetaData file;
  std::shared_ptr<const SchemaDescriptor> schema;
  uint64_t file_size = 0;
  // Where the footer begins: no page reaches beyond it.
  uint64_t data_end = 0;
  // At least one column chunk has an offset index / column index loaded.
  bool has_offset_index = false;
  bool has_column_index = false;

  const std::optional<OffsetIndex>* offset_index(size_t row_group, size_t leaf) const;
  int64_t num_rows() const { return file.num_rows < 0 ? 0 : file.num_rows; }
};
using MetadataPtr = std::shared_ptr<const ParquetMetadata>;

// Limits that keep a malformed file from making the reader allocate without
// bound. Every size read from a file is checked against them and against
// the file size.
inline constexpr uint64_t kMaxFooterSize = 256ull << 20;
inline constexpr uint64_t kMaxPageIndexSize = 64ull << 20;
inline constexpr uint64_t kMaxPageSize = 1ull << 30;
inline constexpr uint64_t kMaxPageHeaderSize = 16ull << 20;
// A page may expand freely up to this size; beyond it, at most by
// kMaxPageExpansion over its compressed size (real pages stay far below).
inline constexpr uint64_t kFreePageExpansion = 64ull << 20;
inline constexpr uint64_t kMaxPageExpansion = 1024;
// Level entries of one page, and of one read of a column.
inline constexpr int64_t kMaxPageValues = 64ll << 20;
inline constexpr int64_t kMaxReadEntries = 256ll << 20;
// Bytes that the values of one decode may take (dictionaries and prefix
// encodings can expand small pages into large values).
inline constexpr uint64_t kMaxDecodedBytes = 1ull << 30;
inline constexpr int32_t kMaxFixedLength = 16 << 20;

// Reads and checks the footer (and, when asked, the page indexes). Errors
// are sentence fragments such as "the file does not end with the Parquet
// magic bytes"; callers put them after their own prefix.
Result<MetadataPtr> read_metadata(ByteSource& source, bool load_page_index = true);

// Checks decoded metadata against a file size and builds its schema; used
// by read_metadata and by readers of cached footers.
Result<MetadataPtr> finish_metadata(FileMetaData file, uint64_t file_size);

}  // namespace fw::parquet
