#pragma once
// The Parquet viewer's open files: the immutable open-file model
// (`ParquetFile`) and the `Handle` that the registry keeps per id, with the
// state that changes while a file is open (filter result, staged edits,
// cancel flags). Readers copy the shared pointers they need and work
// without holding any lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/replace_file.hpp"
#include "columnar/array.hpp"
#include "parquet/metadata.hpp"

namespace fw::parquet {

enum class SourceKind : uint8_t { Local, Remote };

// One leaf column as the file information describes it.
struct ParquetColumn {
  int leaf_index = 0;
  std::string name;  // dotted path
  std::string physical_type;
  std::optional<std::string> logical_type;
  std::string repetition;
  int16_t max_def_level = 0;
  int16_t max_rep_level = 0;
  std::string family;
};

// One top-level column of the grid.
struct GridColumn {
  int index = 0;
  std::string name;
  std::string data_type;
  std::string family;
  bool nullable = true;
  uint64_t compressed_size = 0;
  uint64_t bytes_per_row = 0;
};

// The fetched bytes of a remote file (remote_source.hpp); none for local files.
struct ByteCache;

struct ParquetFile {
  SourceKind kind = SourceKind::Local;
  std::string label;                       // the path or URL as the user gave it
  std::vector<uint64_t> row_group_starts;  // one more entry than row groups
  std::vector<ParquetColumn> columns;
  std::vector<GridColumn> grid_columns;
  MetadataPtr metadata;
  columnar::SchemaPtr arrow_schema;
  std::shared_ptr<ByteCache> byte_cache;
  uint64_t file_size = 0;
  bool footer_cached = false;
  // The local file as it was opened: a save reads from it and replaces it
  // only while it is still that file.
  FileSeen seen;

  uint64_t num_rows() const { return static_cast<uint64_t>(metadata->num_rows()); }
  size_t num_row_groups() const { return metadata->file.row_groups.size(); }
};

// The rows of the last completed filter; never changed once published.
struct FilterResult {
  std::vector<uint64_t> matches;  // ascending, distinct
  uint64_t rows_scanned = 0;
  uint64_t row_groups_skipped = 0;
  uint64_t row_groups_total = 0;
  bool truncated = false;
};

// One staged cell value.
struct StagedValue {
  std::optional<std::string> text;     // as typed; none for null
  std::optional<std::string> display;  // cut to 200 characters; none for null
  std::optional<std::string> full;     // whole rendering; none for null
  columnar::ArrayPtr value;            // one-row array of the column's type
  bool truncated = false;
};

// Staged cells and deleted rows; a change builds a new state.
struct EditState {
  std::map<std::pair<uint64_t, uint64_t>, StagedValue> staged;  // (row, column)
  std::set<uint64_t> deleted;
  uint64_t staged_bytes = 0;
};

template <class T>
struct SnapshotSlot {
  std::mutex mutex;
  std::shared_ptr<const T> value;
};

// An open file: six shared pointers, copied together by every lookup.
class Handle {
 public:
  std::shared_ptr<const ParquetFile> file;
  std::shared_ptr<SnapshotSlot<FilterResult>> filter;
  std::shared_ptr<std::atomic<bool>> filter_cancel;
  std::shared_ptr<std::atomic<bool>> export_cancel;
  std::shared_ptr<SnapshotSlot<EditState>> edits;
  std::shared_ptr<std::atomic<bool>> save_cancel;

  // A new handle: empty filter slot, cleared flags, empty edit state.
  static Handle open(std::shared_ptr<const ParquetFile> file);
};

}  // namespace fw::parquet
