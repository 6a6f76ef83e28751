// Parquet output through the project's writer, straight to the export's file.
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/export/internal.hpp"

namespace fw::parquet::export_detail {

namespace col = fw::columnar;

namespace {

// The Parquet writer's bytes go straight to the export's file.
class FdSink final : public OutputSink {
 public:
  // The descriptor is borrowed: OutputFile owns it, and this class never closes it.
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      // The system may take fewer bytes than asked: if 300 of 1000 are taken, the next call starts
      // at byte 300 with 700 left. A call interrupted by a signal is simply repeated.
      const ssize_t n = ::write(fd_, p + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      done += static_cast<size_t>(n);
    }
    // Moved on only once all the bytes are written, so a failed write leaves the position where it
    // was.
    position_ += size;
    return {};
  }

 private:
  int fd_;
};

class ParquetExportWriter final : public ExportWriter {
 public:
  Status open(const std::string& path, const col::SchemaPtr& schema,
              std::optional<std::vector<SchemaElement>> parquet_schema,
              std::vector<std::optional<bool>> leaf_dictionary, int64_t row_group_rows) {
    // The steps depend on each other: the sink needs the descriptor of the created file, and the
    // Parquet writer needs the sink. If a later step fails, the file is dropped unclosed and the
    // destination is kept.
    FW_TRY_STATUS(file_.create(path));
    sink_.emplace(file_.fd());
    WriterOptions options;
    options.codec = ColumnCodec{Codec::ZSTD, 1};
    options.encode_ahead = true;
    // Zero or a negative number leaves the writer's own default in force.
    if (row_group_rows > 0) options.max_rows_per_row_group = row_group_rows;
    options.leaf_dictionary = std::move(leaf_dictionary);
    options.key_value_metadata.reserve(schema->metadata.size());
    for (const auto& [k, v] : schema->metadata) {
      KeyValue kv;
      kv.key = k;
      kv.value = v;
      options.key_value_metadata.push_back(std::move(kv));
    }
    auto w = ParquetWriter::open(*sink_, *schema, std::move(parquet_schema), std::move(options));
    if (!w) return fail("Cannot write Parquet: " + w.message());
    writer_ = std::move(*w);
    return {};
  }

  Status write(const col::RecordBatch& batch) override {
    if (auto st = writer_->write(batch); !st) return fail("Parquet write failed: " + st.message());
    return {};
  }

  // The pointer stays owned by this object, and is null until open has succeeded.
  ParquetWriter* parquet_writer() override { return writer_.get(); }

  // The order matters: the remaining rows are finished, then the Parquet writer closes its output,
  // and only then is the file put in place. A failure at either of the first two steps returns
  // early and leaves the destination untouched.
  Status close() override {
    // Rows still being encoded fail as a write would have.
    if (auto st = writer_->finish_rows(); !st) return fail("Parquet write failed: " + st.message());
    if (auto st = writer_->close(); !st) return fail("Parquet close failed: " + st.message());
    // A destination another process changed meanwhile has its own sentence.
    if (auto st = file_.close_now(); !st)
      return st.failed_with(ErrorKind::ChangedOnDisk) ? st : fail("Parquet close failed: " + st.message());
    return {};
  }

 private:
  // Members are destroyed in reverse order, so the writer goes before the sink it was given by
  // reference, and the sink before the file whose descriptor it holds. Keep them declared this way
  // round.
  OutputFile file_;
  std::optional<FdSink> sink_;
  std::unique_ptr<ParquetWriter> writer_;
};

}  // namespace

Result<std::unique_ptr<ExportWriter>> parquet_file_export_open(const std::string& path, const col::SchemaPtr& schema,
                                                               std::optional<std::vector<SchemaElement>> parquet_schema,
                                                               std::vector<std::optional<bool>> leaf_dictionary,
                                                               int64_t row_group_rows) {
  auto w = std::make_unique<ParquetExportWriter>();
  FW_TRY_STATUS(w->open(path, schema, std::move(parquet_schema), std::move(leaf_dictionary), row_group_rows));
  return std::unique_ptr<ExportWriter>(std::move(w));
}

}  // namespace fw::parquet::export_detail
