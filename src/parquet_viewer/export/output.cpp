// The outputs of an export: the file it writes, the text writers' common part
// and the opening of the writer of the chosen format.
#include "parquet_viewer/export/internal.hpp"
#include "parquet_viewer/parquet_export.hpp"

namespace fw::parquet {

namespace col = fw::columnar;

namespace export_detail {

Status OutputFile::create(const std::string& path) {
  // The writers put their own opening before a failure to finish.
  return file.open(path, {"Cannot create '" + path + "': ", "", ""});
}

Status OutputFile::close_now() { return file.finish(); }

// The buffered writer needs the descriptor of the created file, so it exists only after this
// succeeds. Both write_text and close use it without a test.
Status TextExportWriter::open(const std::string& path) {
  FW_TRY_STATUS(file_.create(path));
  out_.emplace(file_.fd());
  return {};
}

// The buffer is flushed first, or its last piece would be missing from the finished file. If that
// fails, the file is not put in place and the destination stays as it was. A ChangedOnDisk error
// is already a full sentence and gets no opening words.
Status TextExportWriter::close() {
  if (auto st = out_->flush(); !st) return failed(st);
  if (auto st = file_.close_now(); !st) return st.failed_with(ErrorKind::ChangedOnDisk) ? st : failed(st);
  return {};
}

// The call to write_text is virtual, which lets the CSV writer put its header before the first
// batch.
Status TextExportWriter::write(const col::RecordBatch& batch) {
  std::string text;
  FW_TRY_STATUS(format(batch, text));
  return write_text(text);
}

Status TextExportWriter::write_text(std::string_view text) {
  if (auto st = out_->write(text); !st) return failed(st);
  return {};
}

}  // namespace export_detail

// Formats built on TextExportWriter override this and write_text; the Parquet writer keeps these
// refusals.
Status ExportWriter::format(const col::RecordBatch&, std::string&) const {
  return fail("This export format is not written as text.");
}

Status ExportWriter::write_text(std::string_view) { return fail("This export format is not written as text."); }

Result<std::unique_ptr<ExportWriter>> parquet_export_open(const ExportOptions& options, const col::SchemaPtr& schema,
                                                          std::optional<std::vector<SchemaElement>> parquet_schema,
                                                          std::vector<std::optional<bool>> leaf_dictionary,
                                                          int64_t row_group_rows) {
  // Only Parquet uses the last three arguments, and only CSV the header option.
  switch (options.format) {
    case ExportFormat::Csv:
      return export_detail::csv_export_open(options.path, schema, options.header);
    case ExportFormat::Json:
      return export_detail::json_lines_export_open(options.path);
    case ExportFormat::Parquet:
      return export_detail::parquet_file_export_open(options.path, schema, std::move(parquet_schema),
                                                     std::move(leaf_dictionary), row_group_rows);
  }
  return fail("Unknown export format.");
}

}  // namespace fw::parquet
