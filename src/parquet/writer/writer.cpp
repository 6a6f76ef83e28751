// The writer: leaves set up from the schema, batches taken in, row groups
// flushed with their leaves encoded in parallel, and the footer.
#include <algorithm>
#include <atomic>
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
  FW_TRY_STATUS(sink.write("PAR1", 4));
  return w;
}

Status ParquetWriter::write(const col::RecordBatch& batch) {
  if (closed_) return fail("the writer is closed");
  const auto& fields = schema_->fields();
  if (batch.columns.size() != fields.size()) return fail("a batch does not have the writer's columns");
  int64_t done = 0;
  while (done < batch.num_rows) {
    int64_t room = options_.max_rows_per_row_group - buffered_rows_;
    int64_t n = std::min<int64_t>(batch.num_rows - done, std::max<int64_t>(room, 1));
    // Take at most 4096 rows at a time so the byte cap is checked often.
    n = std::min<int64_t>(n, 4096);
    for (size_t f = 0; f < fields.size(); ++f) {
      const FieldPlan& plan = fields[f];
      const col::ArrayPtr& array = batch.columns[f];
      for (int leaf : plan.leaves) {
        LeafWriter& w = *leaves_[static_cast<size_t>(leaf)];
        Status run;
        if (w.append_run(plan, *array, done, n, run)) {
          FW_TRY_STATUS(run);
          continue;
        }
        for (int64_t r = done; r < done + n; ++r) FW_TRY_STATUS(detail::shred(plan, *array, r, 0, w));
      }
    }
    done += n;
    buffered_rows_ += n;
    rows_written_ += n;
    uint64_t bytes = 0;
    for (const auto& l : leaves_) bytes += l->buffered_bytes();
    if (buffered_rows_ >= options_.max_rows_per_row_group ||
        static_cast<int64_t>(bytes) >= options_.max_row_group_bytes)
      FW_TRY_STATUS(flush_row_group());
  }
  return {};
}

Status ParquetWriter::flush_row_group() {
  if (buffered_rows_ == 0) return {};
  RowGroup rg;
  rg.num_rows = buffered_rows_;
  rg.ordinal = static_cast<int16_t>(std::min<size_t>(row_groups_.size(), INT16_MAX));
  std::vector<OffsetIndex> indexes;
  int64_t total_uncompressed = 0, total_compressed = 0;
  // Every leaf is encoded and compressed on its own thread; the chunks are
  // then written one after another in leaf order.
  std::vector<EncodedChunk> encoded(leaves_.size());
  std::atomic<size_t> next{0};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  const size_t threads = std::min<size_t>(leaves_.size(), std::max(1u, std::thread::hardware_concurrency()));
  runtime::share_work(threads == 0 ? 0 : threads - 1, [&] {
    EncodeScratch scratch;
    for (size_t i = next++; i < leaves_.size(); i = next++) {
      Status st = encode_leaf(*leaves_[i], scratch, encoded[i]);
      if (!st) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = st.take_error();
      }
    }
  });
  if (failure) return std::move(*failure);
  for (size_t i = 0; i < leaves_.size(); ++i) {
    LeafWriter& w = *leaves_[i];
    EncodedChunk& e = encoded[i];
    uint64_t chunk_start = sink_->position();
    FW_TRY_STATUS(sink_->write(e.chunk.bytes.data(), e.chunk.bytes.size()));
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
    md.num_values = w.entries;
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
    total_uncompressed += e.chunk.uncompressed;
    total_compressed += static_cast<int64_t>(e.chunk.bytes.size());
    if (rg.columns.empty()) rg.file_offset = static_cast<int64_t>(chunk_start);
    rg.columns.push_back(std::move(cc));
    w.clear();
    e = EncodedChunk{};
  }
  rg.total_byte_size = total_uncompressed;
  rg.total_compressed_size = total_compressed;
  row_groups_.push_back(std::move(rg));
  offset_indexes_.push_back(std::move(indexes));
  buffered_rows_ = 0;
  return {};
}

Status ParquetWriter::close() {
  if (closed_) return {};
  FW_TRY_STATUS(flush_row_group());
  closed_ = true;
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
