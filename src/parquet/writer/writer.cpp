// The writer: leaves set up from the schema, batches taken in, row groups
// flushed with their leaves encoded in parallel, and the footer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "app/runtime.hpp"
#include "parquet/codec.hpp"
#include "parquet/writer/internal.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using K = LogicalType::Kind;

ParquetWriter::~ParquetWriter() = default;

Result<std::unique_ptr<ParquetWriter>> ParquetWriter::open(OutputSink& sink, const col::Schema& arrow_schema,
                                                           std::optional<std::vector<SchemaElement>> parquet_schema,
                                                           WriterOptions options) {
  auto w = std::unique_ptr<ParquetWriter>(new ParquetWriter);
  w->sink_ = &sink;
  w->options_ = std::move(options);
  if (parquet_schema) {
    w->elements_ = std::move(*parquet_schema);
  } else {
    FW_TRY(w->elements_, arrow_to_parquet_schema(arrow_schema));
  }
  FW_TRY(w->schema_, SchemaDescriptor::build(w->elements_));
  if (w->schema_->fields().size() != arrow_schema.fields.size())
    return fail("the Parquet schema has " + std::to_string(w->schema_->fields().size()) +
                " columns but the rows have " + std::to_string(arrow_schema.fields.size()));
  const auto& leaves = w->schema_->leaves();
  for (size_t i = 0; i < leaves.size(); ++i) {
    auto lw = std::make_unique<LeafWriter>();
    lw->leaf = static_cast<int>(i);
    lw->column = leaves[i];
    lw->element = w->schema_->nodes()[static_cast<size_t>(leaves[i].node)].element;
    lw->codec = i < w->options_.leaf_codecs.size() && w->options_.leaf_codecs[i] ? *w->options_.leaf_codecs[i]
                                                                                 : w->options_.codec;
    if (!codec_supported(lw->codec.codec) || lw->codec.codec == Codec::LZO)
      return fail("the codec " + codec_text(lw->codec.codec) + " cannot be written");
    const SchemaElement& e = *lw->element;
    if (e.logical_type && (e.logical_type->kind == K::TIMESTAMP || e.logical_type->kind == K::TIME)) {
      switch (e.logical_type->unit) {
        case TimeUnitKind::MILLIS:
          lw->time_per_second = 1000;
          break;
        case TimeUnitKind::MICROS:
          lw->time_per_second = 1000000;
          break;
        case TimeUnitKind::NANOS:
          lw->time_per_second = 1000000000;
          break;
      }
    } else if (e.converted_type == ConvertedType::TIMESTAMP_MILLIS || e.converted_type == ConvertedType::TIME_MILLIS) {
      lw->time_per_second = 1000;
    } else if (e.converted_type == ConvertedType::TIMESTAMP_MICROS || e.converted_type == ConvertedType::TIME_MICROS) {
      lw->time_per_second = 1000000;
    }
    lw->clear();
    w->leaves_.push_back(std::move(lw));
  }
  w->leaf_field_.assign(leaves.size(), 0);
  w->dictionary_slots_ = std::make_unique<std::atomic<size_t>[]>(leaves.size());
  for (size_t f = 0; f < w->schema_->fields().size(); ++f)
    for (int leaf : w->schema_->fields()[f].leaves) w->leaf_field_[static_cast<size_t>(leaf)] = static_cast<int>(f);
  FW_TRY_STATUS(sink.write("PAR1", 4));
  return w;
}

namespace {

// About what the rows [begin, begin + n) of an array take once buffered as
// levels and values; guides where a row group is cut for memory.
int64_t estimated_bytes(const col::ArrayData& a, int64_t begin, int64_t n) {
  if (n <= 0) return 0;
  const int64_t levels = 2 * n;
  switch (a.type->id) {
    case col::TypeId::Utf8:
    case col::TypeId::Binary:
      if (a.buffers.size() > 2 && a.buffers[1]) {
        const int32_t* o = a.buffers[1]->as<int32_t>() + a.offset;
        return static_cast<int64_t>(o[begin + n]) - o[begin] + 8 * n + levels;
      }
      break;
    case col::TypeId::LargeUtf8:
    case col::TypeId::LargeBinary:
      if (a.buffers.size() > 2 && a.buffers[1]) {
        const int64_t* o = a.buffers[1]->as<int64_t>() + a.offset;
        return o[begin + n] - o[begin] + 8 * n + levels;
      }
      break;
    default:
      break;
  }
  if (const int bits = col::bit_width(*a.type); bits > 0) return (bits * n + 7) / 8 + levels;
  // Nested and dictionary arrays: their share of what the buffers hold.
  const int64_t slots = std::max<int64_t>(a.offset + a.length, 1);
  return col::array_byte_size(a) / slots * n + levels;
}

}  // namespace

Status ParquetWriter::write(const col::RecordBatch& batch) {
  if (closed_) return fail("the writer is closed");
  const auto& fields = schema_->fields();
  if (batch.columns.size() != fields.size()) return fail("a batch does not have the writer's columns");
  int64_t done = 0;
  while (done < batch.num_rows) {
    int64_t room = options_.max_rows_per_row_group - pending_rows_;
    int64_t n = std::min<int64_t>(batch.num_rows - done, std::max<int64_t>(room, 1));
    // Take at most 4096 rows at a time so the byte cap is checked often.
    n = std::min<int64_t>(n, 4096);
    if (options_.encode_ahead) {
      for (const auto& column : batch.columns) pending_bytes_ += estimated_bytes(*column, done, n);
      // Consecutive rows of one batch stay one piece.
      if (!pending_.empty() && pending_.back().batch.columns == batch.columns &&
          pending_.back().begin + pending_.back().rows == done)
        pending_.back().rows += n;
      else
        pending_.push_back(Piece{batch, done, n});
    } else {
      for (size_t i = 0; i < leaves_.size(); ++i) {
        const size_t f = static_cast<size_t>(leaf_field_[i]);
        FW_TRY_STATUS(detail::shred_rows(fields[f], *batch.columns[f], done, n, *leaves_[i]));
      }
      pending_bytes_ = 0;
      for (const auto& l : leaves_) pending_bytes_ += static_cast<int64_t>(l->buffered_bytes());
    }
    done += n;
    pending_rows_ += n;
    rows_written_ += n;
    if (pending_rows_ >= options_.max_rows_per_row_group || pending_bytes_ >= options_.max_row_group_bytes)
      FW_TRY_STATUS(dispatch_group());
  }
  return {};
}

Result<ParquetWriter::EncodedGroup> ParquetWriter::encode_group(const std::vector<Piece>* pieces, int64_t rows,
                                                                size_t threads) {
  const auto& fields = schema_->fields();
  EncodedGroup group;
  group.rows = rows;
  group.chunks.resize(leaves_.size());
  // Each leaf is shredded from the pieces and encoded by one thread, so its
  // buffered values are still in that thread's cache when they are encoded.
  // The leaves are taken largest first: a big one taken last would keep
  // the group waiting for it alone while the other threads have ended.
  std::vector<size_t> order(leaves_.size());
  {
    std::vector<int64_t> size(leaves_.size());
    for (size_t i = 0; i < leaves_.size(); ++i) {
      if (!pieces) {
        size[i] = static_cast<int64_t>(leaves_[i]->buffered_bytes());
        continue;
      }
      const size_t f = static_cast<size_t>(leaf_field_[i]);
      for (const Piece& piece : *pieces) size[i] += estimated_bytes(*piece.batch.columns[f], piece.begin, piece.rows);
    }
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
  }
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  auto work = [&] {
    std::unique_ptr<EncodeScratch> scratch_held = take_scratch();
    EncodeScratch& scratch = *scratch_held;
    for (size_t k = next++; k < order.size(); k = next++) {
      const size_t i = order[k];
      std::optional<LeafWriter> copy;
      LeafWriter* w = leaves_[i].get();
      Status st;
      if (pieces) {
        // The leaf is shredded into the scratch's buffers, whose memory
        // serves column chunk after column chunk.
        w = &copy.emplace(*leaves_[i]);
        w->def.swap(scratch.def);
        w->rep.swap(scratch.rep);
        w->values.fixed.swap(scratch.values.fixed);
        w->values.bytes.swap(scratch.values.bytes);
        w->values.offsets.swap(scratch.values.offsets);
        w->clear();
        w->dictionary_slots = dictionary_slots_[i].load(std::memory_order_relaxed);
        const size_t f = static_cast<size_t>(leaf_field_[i]);
        for (const Piece& piece : *pieces) {
          st = detail::shred_rows(fields[f], *piece.batch.columns[f], piece.begin, piece.rows, *w);
          if (!st) break;
        }
      }
      if (st) st = encode_leaf(*w, scratch, group.chunks[i]);
      group.chunks[i].entries = w->entries;
      if (pieces) {
        dictionary_slots_[i].store(w->dictionary_slots, std::memory_order_relaxed);
        w->def.swap(scratch.def);
        w->rep.swap(scratch.rep);
        w->values.fixed.swap(scratch.values.fixed);
        w->values.bytes.swap(scratch.values.bytes);
        w->values.offsets.swap(scratch.values.offsets);
      } else {
        w->clear();
      }
      if (!st) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = st.take_error();
      }
    }
    give_back_scratch(std::move(scratch_held));
  };
  const size_t n = std::clamp<size_t>(threads, 1, std::max<size_t>(leaves_.size(), 1));
  runtime::share_work(n - 1, work);
  if (failure) return std::move(*failure);
  return group;
}

std::unique_ptr<ParquetWriter::EncodeScratch> ParquetWriter::take_scratch() {
  {
    std::lock_guard lock(scratch_mutex_);
    if (!scratch_pool_.empty()) {
      auto s = std::move(scratch_pool_.back());
      scratch_pool_.pop_back();
      return s;
    }
  }
  return std::make_unique<EncodeScratch>();
}

void ParquetWriter::give_back_scratch(std::unique_ptr<EncodeScratch> s) {
  // At most one per core is kept, and none that a large column chunk made
  // grow: what stays held is bounded.
  if (s->held_bytes() > (size_t{16} << 20)) return;
  std::lock_guard lock(scratch_mutex_);
  if (scratch_pool_.size() < std::max(1u, std::thread::hardware_concurrency())) scratch_pool_.push_back(std::move(s));
}

Status ParquetWriter::dispatch_group() {
  if (pending_rows_ == 0) return {};
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (!options_.encode_ahead) {
    // The rows are in the leaves already; their leaves are encoded in
    // parallel and the group written at once.
    auto group = encode_group(nullptr, pending_rows_, cores);
    pending_rows_ = 0;
    pending_bytes_ = 0;
    if (!group) return group.take_error();
    return write_group(*group);
  }
  // Several row groups are encoded at once, each on threads of its own
  // (more when few groups are in flight); they are written strictly in
  // order. What is held stays near a fixed budget. A group is never left to
  // one thread: the last one, encoded once every row is in, would keep the
  // file waiting for all its leaves one after the other.
  const int64_t budget = 512ll << 20;
  const size_t by_memory = static_cast<size_t>(std::max<int64_t>(1, budget / std::max<int64_t>(pending_bytes_, 1)));
  const size_t per_group = std::min<size_t>(cores, 4);
  const size_t in_flight = std::max<size_t>(1, std::min(cores / per_group, by_memory));
  while (encoding_.size() >= in_flight) FW_TRY_STATUS(write_finished(true));
  const size_t threads = std::max(per_group, cores / (encoding_.size() + 1));
  std::vector<Piece> pieces = std::move(pending_);
  pending_.clear();
  const int64_t rows = pending_rows_;
  pending_rows_ = 0;
  pending_bytes_ = 0;
  // The group writes itself once every group before it is written, so the
  // writing overlaps with taking further rows.
  auto job = [this, rows, threads, ticket = tickets_++](std::vector<Piece> p) -> Status {
    std::optional<Result<EncodedGroup>> group;
    std::exception_ptr thrown;
    try {
      group.emplace(encode_group(&p, rows, threads));
    } catch (...) {
      thrown = std::current_exception();
    }
    p.clear();
    std::unique_lock lock(turn_mutex_);
    turn_cv_.wait(lock, [&] { return turn_ == ticket; });
    Status st;
    try {
      if (thrown || write_failed_)
        st = fail("an earlier row group could not be written");
      else if (!*group)
        st = group->take_error();
      else
        st = write_group(**group);
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown || !st) write_failed_ = true;
    ++turn_;
    turn_cv_.notify_all();
    lock.unlock();
    if (thrown) std::rethrow_exception(thrown);
    return st;
  };
  // The rows stay here until a thread has taken them: std::async moves its
  // arguments before it asks for the thread, so a refusal would otherwise
  // leave the group empty.
  auto held = std::make_shared<std::vector<Piece>>(std::move(pieces));
  if (!runtime::start_threads([&] {
        encoding_.push_back(std::async(std::launch::async, [job, held] { return job(std::move(*held)); }));
      })) {
    // No thread to spare: encode and write here.
    std::promise<Status> now;
    now.set_value(job(std::move(*held)));
    encoding_.push_back(now.get_future());
  }
  return write_finished(false);
}

Status ParquetWriter::write_finished(bool wait) {
  while (!encoding_.empty()) {
    auto& oldest = encoding_.front();
    if (!wait && oldest.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    Status written = oldest.get();
    encoding_.pop_front();
    if (!written) return written;
    if (wait) return {};
  }
  return {};
}

Status ParquetWriter::write_group(EncodedGroup& group) {
  RowGroup rg;
  rg.num_rows = group.rows;
  rg.ordinal = static_cast<int16_t>(std::min<size_t>(row_groups_.size(), INT16_MAX));
  std::vector<OffsetIndex> indexes;
  std::vector<std::optional<ColumnIndex>> column_indexes;
  int64_t total_uncompressed = 0, total_compressed = 0;
  // The column chunks reach the file together, in one write.
  std::vector<std::string_view> pieces;
  pieces.reserve(group.chunks.size());
  for (const EncodedChunk& e : group.chunks) pieces.push_back(e.chunk.bytes);
  uint64_t chunk_start = sink_->position();
  FW_TRY_STATUS(sink_->write_pieces(pieces));
  for (size_t i = 0; i < leaves_.size(); ++i) {
    const LeafWriter& w = *leaves_[i];
    EncodedChunk& e = group.chunks[i];
    ColumnChunk cc;
    cc.file_offset = static_cast<int64_t>(chunk_start);
    ColumnMetaData md;
    md.type = w.column.type;
    if (e.use_dict)
      md.encodings = {Encoding::PLAIN, Encoding::RLE, Encoding::RLE_DICTIONARY};
    else
      md.encodings = {Encoding::PLAIN, Encoding::RLE};
    md.path_in_schema = schema_->nodes()[static_cast<size_t>(w.column.node)].path;
    md.codec = w.codec.codec;
    md.num_values = e.entries;
    md.total_uncompressed_size = e.chunk.uncompressed;
    md.total_compressed_size = static_cast<int64_t>(e.chunk.bytes.size());
    if (e.use_dict) md.dictionary_page_offset = static_cast<int64_t>(chunk_start);
    md.data_page_offset = static_cast<int64_t>(chunk_start) + std::max<int64_t>(e.chunk.dictionary_size, 0);
    if (options_.statistics) md.statistics = std::move(e.statistics);
    cc.meta_data = std::move(md);
    OffsetIndex idx;
    for (auto loc : e.chunk.pages) {
      loc.offset += static_cast<int64_t>(chunk_start);
      idx.page_locations.push_back(loc);
    }
    indexes.push_back(std::move(idx));
    column_indexes.push_back(std::move(e.chunk.column_index));
    total_uncompressed += e.chunk.uncompressed;
    total_compressed += static_cast<int64_t>(e.chunk.bytes.size());
    if (rg.columns.empty()) rg.file_offset = static_cast<int64_t>(chunk_start);
    rg.columns.push_back(std::move(cc));
    chunk_start += e.chunk.bytes.size();
    e = EncodedChunk{};
  }
  rg.total_byte_size = total_uncompressed;
  rg.total_compressed_size = total_compressed;
  row_groups_.push_back(std::move(rg));
  offset_indexes_.push_back(std::move(indexes));
  column_indexes_.push_back(std::move(column_indexes));
  return {};
}

Status ParquetWriter::finish_rows() {
  FW_TRY_STATUS(dispatch_group());
  while (!encoding_.empty()) FW_TRY_STATUS(write_finished(true));
  return {};
}

Status ParquetWriter::close() {
  if (closed_) return {};
  FW_TRY_STATUS(finish_rows());
  closed_ = true;
  // The column indexes of every chunk, then the offset indexes, between
  // the data and the footer.
  for (size_t g = 0; g < row_groups_.size(); ++g) {
    for (size_t c = 0; c < row_groups_[g].columns.size(); ++c) {
      if (!column_indexes_[g][c] || column_indexes_[g][c]->null_pages.empty()) continue;
      std::string bytes = encode_column_index(*column_indexes_[g][c]);
      row_groups_[g].columns[c].column_index_offset = static_cast<int64_t>(sink_->position());
      row_groups_[g].columns[c].column_index_length = static_cast<int32_t>(bytes.size());
      FW_TRY_STATUS(sink_->write(bytes.data(), bytes.size()));
    }
  }
  for (size_t g = 0; g < row_groups_.size(); ++g) {
    for (size_t c = 0; c < row_groups_[g].columns.size(); ++c) {
      std::string bytes = encode_offset_index(offset_indexes_[g][c]);
      row_groups_[g].columns[c].offset_index_offset = static_cast<int64_t>(sink_->position());
      row_groups_[g].columns[c].offset_index_length = static_cast<int32_t>(bytes.size());
      FW_TRY_STATUS(sink_->write(bytes.data(), bytes.size()));
    }
  }
  FileMetaData m;
  m.version = 2;
  m.schema = elements_;
  m.num_rows = rows_written_;
  m.row_groups = std::move(row_groups_);
  if (!options_.key_value_metadata.empty()) m.key_value_metadata = options_.key_value_metadata;
  m.created_by = options_.created_by;
  std::string footer = encode_file_metadata(m);
  FW_TRY_STATUS(sink_->write(footer.data(), footer.size()));
  uint32_t len = static_cast<uint32_t>(footer.size());
  FW_TRY_STATUS(sink_->write(&len, 4));
  FW_TRY_STATUS(sink_->write("PAR1", 4));
  return {};
}

}  // namespace fw::parquet
