// The export of a local file: the rows asked for read in batches and written
// in order, with progress and cancellation.
#include <algorithm>

#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/export/internal.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/read_ahead.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "viewer/save_file.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using export_detail::matches_between;
using export_detail::row_bounds;
using export_detail::RowBounds;

namespace {

constexpr int64_t kExportChunkRows = 16384;

class Exporter {
 public:
  Exporter(const ParquetFile& file, std::shared_ptr<ByteSource> source, std::vector<uint64_t> columns,
           col::SchemaPtr schema, ExportWriter& writer, const std::atomic<bool>& cancel, const ExportProgress& progress,
           uint64_t rows_total)
      : file_(file),
        source_(std::move(source)),
        schema_(std::move(schema)),
        writer_(writer),
        cancel_(cancel),
        progress_(progress),
        rows_total_(rows_total) {
    // The reader delivers the chosen columns in file order; the output
    // lists them in the order asked for.
    if (!columns.empty()) {
      std::vector<uint64_t> sorted = columns;
      std::sort(sorted.begin(), sorted.end());
      for (uint64_t c : sorted) projection_.push_back(static_cast<int>(c));
      for (uint64_t c : columns)
        order_.push_back(static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), c) - sorted.begin()));
    }
    // The source leaf of each output leaf, for chunks copied as they are.
    const auto& fields = file_.metadata->schema->fields();
    for (size_t f = 0; f < (columns.empty() ? fields.size() : columns.size()); ++f) {
      const size_t c = columns.empty() ? f : static_cast<size_t>(columns[f]);
      if (c < fields.size())
        for (int leaf : fields[c].leaves) source_leaves_.push_back(static_cast<size_t>(leaf));
    }
  }

  uint64_t rows_written() const { return written_; }
  bool stopped() const { return stopped_; }
  // Parquet output keeps INT96 columns, so their stored bytes go over as they are.
  void keep_int96_bytes() { int96_as_bytes_ = true; }

  // Row groups are decoded ahead on several threads and written in order
  // (a Parquet target also encodes the columns of each row group in
  // parallel).
  Status all_rows() {
    const int64_t batch = std::min<int64_t>(kExportChunkRows, static_cast<int64_t>(file_.num_rows()));
    // A text target's rows are also formatted there, on the decoding
    // threads, and only their bytes written in order.
    const bool text = writer_.formats_apart();
    // A Parquet target takes the column chunks it would write alike (same
    // codec, encodings it writes) as they are, without decoding them.
    ParquetWriter* copier = writer_.parquet_writer();
    struct Decoded {
      std::vector<col::RecordBatch> batches;
      std::vector<std::pair<int64_t, std::string>> texts;  // rows, their text
      std::vector<CopiedChunk> copied;                     // every leaf's, or none
      std::optional<Error> error;
    };
    auto decode = [&](size_t g) {
      Decoded out;
      if (cancel_.load()) return out;
      // A remote file's source keeps the buffers of its last batch for the
      // read in hand, so each row group reads through a source of its own.
      std::shared_ptr<ByteSource> source = source_;
      if (file_.kind == SourceKind::Remote) {
        auto own = remote_source_new(file_.label, file_.file_size, file_.byte_cache);
        if (!own) {
          out.error = own.take_error();
          return out;
        }
        source = *own;
      }
      if (copier && copy_group(*source, g, *copier, out.copied, out.error)) return out;
      ReadOptions ro;
      ro.row_groups = {static_cast<int>(g)};
      ro.columns = projection_;
      ro.batch_size = std::max<int64_t>(batch, 1);
      ro.int96_as_bytes = int96_as_bytes_;
      auto reader = BatchReader::make(source, file_.metadata, std::move(ro));
      if (!reader) {
        out.error = fail("Cannot build Parquet reader: " + reader.message());
        return out;
      }
      while (!cancel_.load()) {
        auto b = (*reader)->next();
        if (!b) {
          out.error = fail("Read failed: " + b.message());
          return out;
        }
        if (!*b) break;
        if (!text) {
          out.batches.push_back(std::move(**b));
          continue;
        }
        if ((*b)->num_rows == 0) continue;
        std::string bytes;
        if (auto st = writer_.format(ordered(**b), bytes); !st) {
          out.error = st.take_error();
          return out;
        }
        out.texts.emplace_back((*b)->num_rows, std::move(bytes));
      }
      return out;
    };
    std::optional<Error> failure;
    auto write = [&](size_t g, Decoded& d) {
      if (cancelled()) return false;
      if (d.error) {
        failure = std::move(d.error);
        return false;
      }
      if (!d.copied.empty()) {
        const int64_t rows = file_.metadata->file.row_groups[g].num_rows;
        if (auto st = copier->write_copied_group(rows, std::move(d.copied)); !st) {
          failure = fail("Parquet write failed: " + st.message());
          return false;
        }
        written_ += static_cast<uint64_t>(rows);
        if (progress_) progress_(written_, rows_total_);
        return true;
      }
      for (auto& b : d.batches) {
        if (auto st = write_batch(b); !st) {
          failure = st.take_error();
          return false;
        }
      }
      for (const auto& [rows, bytes] : d.texts) {
        if (auto st = writer_.write_text(bytes); !st) {
          failure = st.take_error();
          return false;
        }
        written_ += static_cast<uint64_t>(rows);
        if (progress_) progress_(written_, rows_total_);
      }
      return true;
    };
    ordered_read_ahead<Decoded>(file_.num_row_groups(), decoded_row_groups_ahead(file_.metadata->file.row_groups),
                                decode, write);
    if (failure) return std::move(*failure);
    return {};
  }

  // `rows` ascending, distinct and inside the file.
  Status row_list(const std::vector<uint64_t>& rows, size_t from, size_t to) {
    std::vector<uint64_t> chunk;
    for (size_t i = from; i < to; i += kExportChunkRows) {
      if (cancelled()) return {};
      const size_t j = std::min(to, i + static_cast<size_t>(kExportChunkRows));
      chunk.assign(rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(j));
      FW_TRY_STATUS(chunk_rows(chunk));
    }
    return {};
  }

  Status row_range(uint64_t start, uint64_t end) {
    std::vector<uint64_t> chunk;
    for (uint64_t first = start;;) {
      if (cancelled()) return {};
      const uint64_t last = end - first < static_cast<uint64_t>(kExportChunkRows - 1)
                                ? end
                                : first + static_cast<uint64_t>(kExportChunkRows - 1);
      chunk.clear();
      for (uint64_t r = first; r <= last; ++r) chunk.push_back(r);
      FW_TRY_STATUS(chunk_rows(chunk));
      if (last >= end) return {};
      first = last + 1;
    }
  }

 private:
  bool cancelled() {
    if (cancel_.load()) stopped_ = true;
    return stopped_;
  }

  // Reads the chunks of row group `g` into `copied` when every one of them
  // can go over as it is; false (nothing kept) when the group is to be
  // decoded. A read error is kept in `error` (true then too).
  bool copy_group(ByteSource& source, size_t g, const ParquetWriter& writer, std::vector<CopiedChunk>& copied,
                  std::optional<Error>& error) const {
    if (file_.metadata->file.row_groups[g].num_rows <= 0 || source_leaves_.empty()) return false;
    if (auto st = source.prefetch(chunk_ranges_to_copy(*file_.metadata, g, source_leaves_)); !st) {
      error = fail("Read failed: " + st.message());
      return true;
    }
    for (size_t k = 0; k < source_leaves_.size(); ++k) {
      auto chunk = read_chunk_to_copy(source, *file_.metadata, g, source_leaves_[k], writer.leaf_codec(k));
      if (!chunk) {
        copied.clear();
        error = fail("Read failed: " + chunk.message());
        return true;
      }
      if (!*chunk) {
        copied.clear();
        return false;
      }
      copied.push_back(std::move(**chunk));
    }
    return true;
  }

  Status chunk_rows(const std::vector<uint64_t>& rows) {
    RowSetPlan plan = plan_row_set(file_, rows, {});
    if (plan.count == 0) return {};
    ReadOptions ro;
    for (size_t g : plan.row_groups) ro.row_groups.push_back(static_cast<int>(g));
    ro.columns = projection_;
    ro.selection = std::move(plan.selection);
    ro.batch_size = kExportChunkRows;
    return read_and_write(std::move(ro));
  }

  Status read_and_write(ReadOptions ro) {
    ro.int96_as_bytes = int96_as_bytes_;
    auto reader = BatchReader::make(source_, file_.metadata, std::move(ro));
    if (!reader) return fail("Cannot build Parquet reader: " + reader.message());
    for (;;) {
      auto batch = (*reader)->next();
      if (!batch) return fail("Read failed: " + batch.message());
      if (!*batch) return {};
      FW_TRY_STATUS(write_batch(**batch));
    }
  }

  // A batch with the requested columns in the requested order.
  col::RecordBatch ordered(col::RecordBatch& b) const {
    col::RecordBatch out;
    out.schema = schema_;
    out.num_rows = b.num_rows;
    if (order_.empty()) {
      out.columns = std::move(b.columns);
    } else {
      out.columns.reserve(order_.size());
      for (size_t k : order_) out.columns.push_back(b.columns[k]);
    }
    return out;
  }

  // Reorders a batch to the requested column order and writes it.
  Status write_batch(col::RecordBatch& b) {
    if (b.num_rows == 0) return {};
    col::RecordBatch out = ordered(b);
    FW_TRY_STATUS(writer_.write(out));
    written_ += static_cast<uint64_t>(out.num_rows);
    if (progress_) progress_(written_, rows_total_);
    return {};
  }

  const ParquetFile& file_;
  std::shared_ptr<ByteSource> source_;
  col::SchemaPtr schema_;
  bool int96_as_bytes_ = false;
  ExportWriter& writer_;
  const std::atomic<bool>& cancel_;
  const ExportProgress& progress_;
  uint64_t rows_total_;
  std::vector<int> projection_;        // ascending; empty: every column
  std::vector<size_t> order_;          // output column k is projected column order_[k]
  std::vector<size_t> source_leaves_;  // output leaf k is source leaf source_leaves_[k]
  uint64_t written_ = 0;
  bool stopped_ = false;
};

}  // namespace

Result<ExportRun> parquet_export_run(const ParquetFile& file, const std::string& source_path,
                                     const ExportOptions& options, const std::vector<uint64_t>* matches,
                                     const std::atomic<bool>& cancel, const ExportProgress& progress) {
  const std::vector<uint64_t> columns = parquet_export_columns(file, options.columns);
  if (!options.columns.empty() && columns.empty())
    return fail("None of the chosen columns is in this file. Choose at least one of its columns.");
  if (viewer::same_file(options.path, source_path))
    return fail("The export cannot be written over the file it reads from. Choose another name or folder.");
  // The source is opened once, before the target is created: a target that
  // cannot be read from is not emptied for nothing, and a save that renames
  // a new file over the path meanwhile does not change what is read.
  auto source = open_parquet_source(file, source_path);
  if (!source) return source.take_error();
  const col::SchemaPtr schema = parquet_export_schema(file, columns);
  // Parquet output cuts its row groups where the source's largest one
  // would end, as a save does: each is encoded while the next are read,
  // and the last one, encoded after every read, stays as short.
  int64_t group_rows = 0;
  for (const auto& g : file.metadata->file.row_groups) group_rows = std::max(group_rows, g.num_rows);
  FW_TRY(auto writer, parquet_export_open(options, schema, parquet_export_parquet_schema(file, columns),
                                          parquet_export_leaf_dictionary(file, columns), group_rows));

  ExportRun run;
  if (file.num_rows() > 0) {
    const uint64_t total = parquet_export_rows_total(file, options, matches);
    Exporter ex(file, *source, columns, schema, *writer, cancel, progress, total);
    if (options.format == ExportFormat::Parquet) ex.keep_int96_bytes();
    const RowBounds b = row_bounds(file, options);
    Status st;
    if (options.matches_only && matches) {
      auto [lo, hi] = matches_between(*matches, b.start, b.end);
      st = ex.row_list(*matches, lo, hi);
    } else if (b.whole) {
      st = ex.all_rows();
    } else {
      st = ex.row_range(b.start, b.end);
    }
    // On an error the writer is dropped unclosed: the file keeps what was written.
    FW_TRY_STATUS(st);
    run.rows_written = ex.rows_written();
    run.cancelled = ex.stopped();
  }
  FW_TRY_STATUS(writer->close());
  return run;
}

}  // namespace fw::parquet
