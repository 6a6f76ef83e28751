#pragma once
// What the files of the export share: the row bounds of the options, the
// created output file, the text writers' common part and the opening of
// each format's writer. Internal to the export; callers use
// parquet_viewer/parquet_export.hpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/save_file.hpp"

namespace fw::parquet::export_detail {

struct RowBounds {
  uint64_t start = 0, end = 0;  // inclusive
  bool whole = false;
};

// The rows the options ask for, clamped to the file. Requires a file with rows.
RowBounds row_bounds(const ParquetFile& file, const ExportOptions& o);

// The positions [first, last) of the matches from `start` to `end` inclusive
// in the ascending `matches`.
std::pair<size_t, size_t> matches_between(const std::vector<uint64_t>& matches, uint64_t start, uint64_t end);

// The file an export writes, replaced whole when it is there
// (viewer::ExportFile): dropped unclosed, it leaves the file as it was.
struct OutputFile {
  viewer::ExportFile file;
  // "Cannot create '{}': {}".
  Status create(const std::string& path);
  int fd() const { return file.fd(); }
  // Syncs what was written and puts it in place; a failure is the system's
  // error text, or the whole refusal of a destination that another process
  // changed meanwhile (kind ChangedOnDisk).
  Status close_now();
};

// CSV and JSON Lines both build their text a batch at a time and hand it to
// a buffered file in pieces of about 64 KiB; only the words that open their
// failure sentences differ.
class TextExportWriter : public ExportWriter {
 public:
  Status open(const std::string& path);
  Status close() override;
  bool formats_apart() const override { return true; }
  Status write(const columnar::RecordBatch& batch) override;
  Status write_text(std::string_view text) override;

 protected:
  explicit TextExportWriter(const char* failure) : failure_(failure) {}

  Status failed(const Status& st) const { return fail(failure_ + st.message()); }

 private:
  std::string failure_;
  OutputFile file_;
  std::optional<viewer::BufferedFileWriter> out_;
};

// Each format's writer, created at `path`.
Result<std::unique_ptr<ExportWriter>> csv_export_open(const std::string& path, columnar::SchemaPtr schema, bool header);
Result<std::unique_ptr<ExportWriter>> json_lines_export_open(const std::string& path);
// Zstandard level 1, with the schema's key-value metadata; see
// parquet_export_open for the three optional arguments.
Result<std::unique_ptr<ExportWriter>> parquet_file_export_open(const std::string& path,
                                                               const columnar::SchemaPtr& schema,
                                                               std::optional<std::vector<SchemaElement>> parquet_schema,
                                                               std::vector<std::optional<bool>> leaf_dictionary,
                                                               int64_t row_group_rows);

}  // namespace fw::parquet::export_detail
