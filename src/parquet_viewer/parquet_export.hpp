#pragma once
// Export of an open Parquet file: all rows, a row range or the rows of the
// filter result, all or some top-level columns, written to a new file as
// CSV, JSON Lines or Parquet (Zstandard level 1). It streams: the source is
// read in batches of at most 16,384 rows, each written before the next is
// read, so memory stays bounded by one row group or one chunk of rows. The
// rows are written as stored on disk; staged edits are not applied.
//
// Events on the channel of `parquet_export` (`type` first):
//   progress  {rowsWritten, rowsTotal}            at most one per 100 ms
//   done      {rowsWritten, bytes, path, elapsedMs}
//   cancelled {rowsWritten}                       the partial file stays, readable
//   failed    {message}
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet_viewer/parquet_model.hpp"

namespace fw::parquet {

class ParquetWriter;

// The Parquet viewer's output formats; `json` writes JSON Lines.
enum class ExportFormat : uint8_t { Csv, Json, Parquet };

// One export as the window asks for it. `columns` are top-level column
// indices in the order the output lists them; indices the file does not
// have are left out.
struct ExportOptions {
  ExportFormat format = ExportFormat::Csv;
  std::string path;
  std::vector<uint64_t> columns;  // empty: every column in file order
  bool matches_only = false;      // only rows of the filter result, when one is installed
  bool header = true;             // CSV: a record of column names first
  uint64_t row_start = 0;
  std::optional<uint64_t> row_end;  // inclusive; none: the last row
};

// Argument readers: an object (unknown keys skipped, a repeated key refused)
// or an array of the fields in the order above.
ExportFormat read_json(const fw::json::Json& v, fw::json::Tag<ExportFormat>);
ExportOptions read_json(const fw::json::Json& v, fw::json::Tag<ExportOptions>);

// The chosen columns, valid and each once, in output order.
std::vector<uint64_t> parquet_export_columns(const ParquetFile& file, const std::vector<uint64_t>& columns);
// The Arrow schema of the output: the file's schema for an empty list,
// else the given top-level fields in the given order.
columnar::SchemaPtr parquet_export_schema(const ParquetFile& file, const std::vector<uint64_t>& columns);
// How many rows the export writes (the `rowsTotal` of its progress).
uint64_t parquet_export_rows_total(const ParquetFile& file, const ExportOptions& options,
                                   const std::vector<uint64_t>* matches);

// The open output of one export, written beside the file it replaces and
// put in its place by close(). Dropping it without close() leaves the
// destination as it was.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  // A batch whose columns follow the output schema.
  virtual Status write(const columnar::RecordBatch& batch) = 0;
  virtual Status close() = 0;
  // Text formats turn a batch into its bytes on any thread (`format`, which
  // changes nothing) and take those bytes in order later (`write_text`);
  // `write` is the two in one. False for formats that cannot.
  virtual bool formats_apart() const { return false; }
  virtual Status format(const columnar::RecordBatch& batch, std::string& text) const;
  virtual Status write_text(std::string_view text);
  // Parquet output's writer, which can also take column chunks of the
  // source as they are; none for the other formats.
  virtual ParquetWriter* parquet_writer() { return nullptr; }
};

// The source's own Parquet schema for the chosen columns (empty: all), so
// that Parquet output keeps every physical and logical type as stored.
std::vector<SchemaElement> parquet_export_parquet_schema(const ParquetFile& file, const std::vector<uint64_t>& columns);

// Per leaf of the chosen columns (empty: all), in output order, whether the
// source wrote it with a dictionary (see source_leaf_dictionary).
std::vector<std::optional<bool>> parquet_export_leaf_dictionary(const ParquetFile& file,
                                                                const std::vector<uint64_t>& columns);

// Creates or truncates the target and opens the writer of its format:
// "Cannot create '{}': {}", "Cannot write Parquet: {}". Parquet output
// takes `parquet_schema` when given, else the one `schema` stands for, and
// keeps plain the leaves `leaf_dictionary` says false for, with row groups
// of at most `row_group_rows` rows (0: the writer's own cap).
Result<std::unique_ptr<ExportWriter>> parquet_export_open(
    const ExportOptions& options, const columnar::SchemaPtr& schema,
    std::optional<std::vector<SchemaElement>> parquet_schema = std::nullopt,
    std::vector<std::optional<bool>> leaf_dictionary = {}, int64_t row_group_rows = 0);

// Called on the exporting thread after every written batch.
using ExportProgress = std::function<void(uint64_t rows_written, uint64_t rows_total)>;

struct ExportRun {
  uint64_t rows_written = 0;
  // Stopped by the cancel flag before the last rows; the output is then
  // closed and complete as far as it goes.
  bool cancelled = false;
};

// Exports a local file. `matches` is the installed filter result, if any.
// Refuses a target that is the source itself before creating anything.
Result<ExportRun> parquet_export_run(const ParquetFile& file, const std::string& source_path,
                                     const ExportOptions& options, const std::vector<uint64_t>* matches,
                                     const std::atomic<bool>& cancel, const ExportProgress& progress);

// "{stem}[-filtered]-{%Y%m%d-%H%M%S, local time}.{csv|jsonl|parquet}" for a
// source path or URL.
std::string parquet_export_filename(std::string_view source_label, ExportFormat format, bool matches_only,
                                    std::time_t now);

}  // namespace fw::parquet
