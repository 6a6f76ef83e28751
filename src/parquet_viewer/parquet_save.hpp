#pragma once
// Saving an open Parquet file by rewriting it: every row group is read in
// batches, staged values are put in, the chosen rows are written to a new
// file beside the target, which is synced and put in place through the one
// replace path (app/replace_file.hpp). A failed or cancelled save leaves the
// target as it was and removes the new file; a killed process leaves the old
// file or the new one, never a mix.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_model.hpp"

namespace fw::parquet {

// The rows a save writes.
struct SaveRows {
  enum class Kind { All, Updated, UpdatedAndDeleted, Range, Rows };
  Kind kind = Kind::All;
  uint64_t start = 0;
  std::optional<uint64_t> end;
  std::vector<uint64_t> rows;  // ascending, distinct

  bool is_subset() const { return kind != Kind::All; }
};
// An object tagged by `kind`, or an array of the kind and its fields.
SaveRows read_json(const json::Json& v, json::Tag<SaveRows>);

struct SaveReport {
  std::string path;
  uint64_t rows = 0;
  uint64_t cells = 0;
  uint64_t deleted = 0;
  uint64_t bytes = 0;
  uint64_t previous_bytes = 0;
  uint32_t elapsed_ms = 0;
  bool overwrote = false;
};
json::Json save_report_json(const SaveReport& report);

// Called with (rows written, total rows) after every written batch.
using SaveProgress = std::function<void(uint64_t, uint64_t)>;

// Passes on at most one call per 100 ms; the clock starts when it is made.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::function<void(uint64_t, uint64_t)> send);
  void operator()(uint64_t rows, uint64_t total);

 private:
  std::function<void(uint64_t, uint64_t)> send_;
  std::chrono::steady_clock::time_point last_;
};

// The free bytes of the volume that holds a path; replaceable in tests.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// Whether two paths name the same existing file (both resolved, links followed).
bool same_existing_file(const std::string& a, const std::string& b);

// The state of one rewrite between its steps.
struct RewriteState {
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<ParquetWriter> writer;
  SaveRows save_rows;
  std::vector<uint64_t> updated_rows;  // ascending rows with a staged cell
  uint64_t rows_written = 0;
  uint64_t next_row = 0;
};

// Per leaf of `file`: false for a column its source wrote without a
// dictionary in any row group, true for the others (none for a file without
// row groups). A rewrite and a Parquet export keep such columns plain, which
// spares building a dictionary that would not pay.
std::vector<std::optional<bool>> source_leaf_dictionary(const ParquetFile& file);

// The writer settings a rewrite of `file` uses: each column's codec from the
// first row group (the deprecated LZ4 framing becomes LZ4_RAW; LZO, which
// nothing can write, is refused), no dictionary for a column its source
// wrote without one (and dictionaries up to 8 MiB for the others), rows per
// row group from the largest one and a byte cap that keeps the source's
// groups whole up to 512 MiB, and the key-value metadata without
// "ARROW:schema".
Result<WriterOptions> rewrite_options(const ParquetFile& file);

Result<RewriteState> parquet_rewrite_begin(const std::string& temp_path, const ParquetFile& file, const SaveRows& rows,
                                           const EditState& edits);
Status parquet_rewrite_batches(RewriteState& state, const columnar::RecordBatch& batch, const EditState& edits);
// Closes the writer, syncs the file; answers (rows written, size).
Result<std::pair<uint64_t, uint64_t>> parquet_rewrite_finish(RewriteState& state);

// The save of a local file. `cancel` is looked at before every row group and
// after every batch read. A source changed on disk since it was opened
// (`ParquetFile::seen`) is refused before anything is written, and the
// rename replaces only the file the save started from (the open file, or
// the target as the save found it, or no file), else the save is refused
// with the changed-on-disk sentence.
Result<SaveReport> parquet_save_run(const ParquetFile& file, const std::string& source, const std::string& target,
                                    const EditState& edits, const SaveRows& rows, const std::atomic<bool>& cancel,
                                    const SaveProgress& progress, const FreeSpaceProbe& free_space = {});

namespace test_hooks {
// Runs on the saving thread once `parquet_save` holds the file's save slot,
// before it writes anything, so a test can hold a save there. Set only while
// no save runs.
inline std::function<void(const std::atomic<bool>& cancel)> save_started;
}  // namespace test_hooks

}  // namespace fw::parquet
