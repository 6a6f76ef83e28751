// The export of a local file: the rows asked for read in batches and written
// in order, with progress and cancellation.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/runtime.hpp"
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

// One batch of a text export, from read to written.
struct TextPiece {
  enum class State : uint8_t { Read, Formatting, Formatted, Failed };
  State state = State::Read;
  int64_t rows = 0;
  col::RecordBatch batch;      // until formatted
  std::string text;            // once formatted
  std::optional<Error> error;  // State::Failed: the export fails here
};

// One row group of a text export in hand.
struct TextGroup {
  std::shared_ptr<ByteSource> source;
  std::unique_ptr<BatchReader> reader;
  bool reading = false;          // a thread holds the reader
  bool read = false;             // every batch is in `pieces`, or a failed one ends them
  std::deque<TextPiece> pieces;  // in order; written ones leave from the front
};

// What the threads of a text export share, under `mutex`.
struct TextPipeline {
  explicit TextPipeline(size_t group_count) : groups(group_count) {}

  struct Task {
    TextGroup* group = nullptr;  // none: nothing to do now
    TextPiece* piece = nullptr;  // a piece to format, else the group's next batch to read
    size_t index = 0;            // the row group
  };

  // The earliest work in output order: a batch read to format, else the
  // next batch of a row group no thread is reading; a row group is begun
  // once it is within `window` of the one being written. Past `most`
  // batches in hand only the row group being written reads on, so what is
  // held stays bounded however long the row groups are. The task is
  // marked taken.
  Task next_task(size_t window, size_t most) {
    for (size_t g = turn; g < groups && g < turn + window; ++g) {
      const bool may_read = g == turn || held < most;
      if (g == started) {
        if (!may_read) break;
        ++started;
        TextGroup& group = in_hand.emplace_back();
        group.reading = true;
        return {&group, nullptr, g};
      }
      TextGroup& group = in_hand[g - turn];
      for (TextPiece& piece : group.pieces)
        if (piece.state == TextPiece::State::Read) {
          piece.state = TextPiece::State::Formatting;
          return {&group, &piece, g};
        }
      if (may_read && !group.reading && !group.read) {
        group.reading = true;
        return {&group, nullptr, g};
      }
    }
    return {};
  }

  // Whether the text whose turn it is can be written (or its failure
  // reported), or the row group whose turn it is is through.
  bool ready() const {
    if (in_hand.empty()) return false;
    const TextGroup& group = in_hand.front();
    if (group.pieces.empty()) return group.read && !group.reading;
    const TextPiece::State s = group.pieces.front().state;
    return s == TextPiece::State::Formatted || s == TextPiece::State::Failed;
  }

  // A buffer a written text left, so that texts reuse memory the process
  // already holds instead of faulting in fresh pages batch after batch.
  std::string spare_text() {
    if (spare.empty()) return {};
    std::string s = std::move(spare.back());
    spare.pop_back();
    return s;
  }
  void give_back_text(std::string&& s) {
    s.clear();
    spare.push_back(std::move(s));
  }

  std::mutex mutex;
  std::condition_variable cv;
  const size_t groups;
  size_t turn = 0;                // the row group being written
  size_t started = 0;             // row groups begun
  std::deque<TextGroup> in_hand;  // row groups turn .. started - 1
  size_t held = 0;                // batches read and not yet written
  bool writing = false;           // a thread writes texts
  bool group_begun = false;       // a text of row group `turn` is written
  bool stop = false;
  std::optional<Error> failure;
  std::exception_ptr thrown;
  std::vector<std::string> spare;
};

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
    if (writer_.formats_apart()) return text_rows();
    const int64_t batch = std::min<int64_t>(kExportChunkRows, static_cast<int64_t>(file_.num_rows()));
    // A Parquet target takes the column chunks it would write alike (same
    // codec, encodings it writes) as they are, without decoding them.
    ParquetWriter* copier = writer_.parquet_writer();
    struct Decoded {
      std::vector<col::RecordBatch> batches;
      std::vector<CopiedChunk> copied;  // every leaf's, or none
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
        out.batches.push_back(std::move(**b));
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
      return true;
    };
    ordered_read_ahead<Decoded>(file_.num_row_groups(), decoded_row_groups_ahead(file_.metadata->file.row_groups),
                                decode, write);
    if (failure) return std::move(*failure);
    return {};
  }

  // A text target's rows are read, formatted and written a batch at a
  // time: a row group is read by whichever thread is free, each batch
  // formatted by the thread that read it while another reads the next,
  // and the texts written strictly in order, by one thread at a time, as
  // soon as the one whose turn it is is ready. At most as many row groups
  // as a rewrite decodes ahead are in hand at once, and past four batches
  // a thread only the row group being written is read on.
  Status text_rows() {
    const size_t groups = file_.num_row_groups();
    if (groups == 0) return {};
    const size_t window = std::max<size_t>(1, decoded_row_groups_ahead(file_.metadata->file.row_groups));
    const int64_t batch = std::max<int64_t>(1, std::min<int64_t>(kExportChunkRows, file_.num_rows()));
    // Every row group makes one batch at least.
    const uint64_t batches = std::max<uint64_t>(
        groups, (file_.num_rows() + static_cast<uint64_t>(batch) - 1) / static_cast<uint64_t>(batch));
    const size_t threads =
        static_cast<size_t>(std::min<uint64_t>(batches, std::max(1u, std::thread::hardware_concurrency())));
    TextPipeline p(groups);
    auto work = [&] {
      std::unique_lock lock(p.mutex);
      try {
        while (!p.stop && p.turn < groups) {
          if (!p.writing && p.ready()) {
            write_ready_texts(p, lock);
            continue;
          }
          // Once cancelled, only the row group being written is finished.
          const bool cancel = cancel_.load();
          if (cancel && !p.group_begun) {
            p.stop = true;
            break;
          }
          TextPipeline::Task task = p.next_task(cancel ? 1 : window, 4 * threads);
          if (!task.group) {
            p.cv.wait(lock);
            continue;
          }
          if (task.piece) {
            std::string text = p.spare_text();
            lock.unlock();
            Status st = writer_.format(task.piece->batch, text);
            task.piece->batch = {};
            lock.lock();
            if (st) {
              task.piece->text = std::move(text);
              task.piece->state = TextPiece::State::Formatted;
            } else {
              task.piece->error = st.take_error();
              task.piece->state = TextPiece::State::Failed;
            }
          } else {
            lock.unlock();
            std::optional<TextPiece> piece = read_piece(*task.group, task.index, batch);
            lock.lock();
            if (piece) {
              task.group->pieces.push_back(std::move(*piece));
              ++p.held;
            }
            if (!piece || piece->state == TextPiece::State::Failed) task.group->read = true;
            task.group->reading = false;
          }
          p.cv.notify_all();
        }
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (!p.thrown) p.thrown = std::current_exception();
        p.stop = true;
      }
      p.cv.notify_all();
    };
    runtime::share_work(threads - 1, work);
    if (p.thrown) std::rethrow_exception(p.thrown);
    if (p.failure) return std::move(*p.failure);
    if (cancel_.load() && written_ < file_.num_rows()) stopped_ = true;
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
  // The next batch of row group `g` with rows, reordered to the output's
  // columns; none at the end of the group, a failed piece on an error.
  std::optional<TextPiece> read_piece(TextGroup& group, size_t g, int64_t batch) {
    auto failed = [](Error e) {
      TextPiece piece;
      piece.state = TextPiece::State::Failed;
      piece.error = std::move(e);
      return piece;
    };
    if (!group.reader) {
      // A remote file's source keeps the buffers of its last batch for the
      // read in hand, so each row group reads through a source of its own.
      group.source = source_;
      if (file_.kind == SourceKind::Remote) {
        auto own = remote_source_new(file_.label, file_.file_size, file_.byte_cache);
        if (!own) return failed(own.take_error());
        group.source = *own;
      }
      ReadOptions ro;
      ro.row_groups = {static_cast<int>(g)};
      ro.columns = projection_;
      ro.batch_size = batch;
      ro.int96_as_bytes = int96_as_bytes_;
      auto reader = BatchReader::make(group.source, file_.metadata, std::move(ro));
      if (!reader) return failed(fail("Cannot build Parquet reader: " + reader.message()));
      group.reader = std::move(*reader);
    }
    for (;;) {
      auto b = group.reader->next();
      if (!b) return failed(fail("Read failed: " + b.message()));
      if (!*b) {
        // Done with the row group: its reader's buffers go now.
        group.reader.reset();
        group.source.reset();
        return std::nullopt;
      }
      if ((*b)->num_rows == 0) continue;
      TextPiece piece;
      piece.rows = (*b)->num_rows;
      piece.batch = ordered(**b);
      return piece;
    }
  }

  // Writes the texts whose turn it is while they are ready; `lock` holds
  // the pipeline's mutex, which is let go during each write. The cancel
  // flag is read before each row group: a row group begun is written whole.
  void write_ready_texts(TextPipeline& p, std::unique_lock<std::mutex>& lock) {
    p.writing = true;
    while (!p.stop && p.ready()) {
      TextGroup& group = p.in_hand.front();
      if (group.pieces.empty()) {
        p.in_hand.pop_front();
        ++p.turn;
        p.group_begun = false;
        p.cv.notify_all();
        continue;
      }
      TextPiece& piece = group.pieces.front();
      if (piece.state == TextPiece::State::Failed) {
        p.failure = std::move(piece.error);
        p.stop = true;
        break;
      }
      if (!p.group_begun) {
        if (cancelled()) {
          p.stop = true;
          break;
        }
        p.group_begun = true;
      }
      std::string text = std::move(piece.text);
      const int64_t rows = piece.rows;
      lock.unlock();
      Status st;
      try {
        st = writer_.write_text(text);
        if (st) {
          written_ += static_cast<uint64_t>(rows);
          if (progress_) progress_(written_, rows_total_);
        }
      } catch (...) {
        lock.lock();
        if (!p.thrown) p.thrown = std::current_exception();
        p.stop = true;
        break;
      }
      lock.lock();
      group.pieces.pop_front();
      --p.held;
      p.give_back_text(std::move(text));
      if (!st) {
        p.failure = st.take_error();
        p.stop = true;
      }
    }
    p.writing = false;
    p.cv.notify_all();
  }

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
    // On an error the writer is dropped unclosed: a file that was there stays as it was.
    FW_TRY_STATUS(st);
    run.rows_written = ex.rows_written();
    run.cancelled = ex.stopped();
  }
  FW_TRY_STATUS(writer->close());
  return run;
}

}  // namespace fw::parquet
