// Column chunks taken over from another file as they are: read, their page
// headers walked and checked, and written into a row group of their own.
#include <algorithm>

#include "parquet/writer/internal.hpp"

namespace fw::parquet {

namespace {

constexpr int64_t kMaxCopiedChunkBytes = 256ll << 20;

bool writes_encoding(Encoding e) {
  return e == Encoding::PLAIN || e == Encoding::RLE || e == Encoding::RLE_DICTIONARY || e == Encoding::PLAIN_DICTIONARY;
}

bool dictionary_encoding(Encoding e) { return e == Encoding::RLE_DICTIONARY || e == Encoding::PLAIN_DICTIONARY; }

// Statistics as this writer's readers may trust them: the legacy bounds,
// whose order some writers got wrong for some types, are left out.
Statistics trusted_statistics(const Statistics& in) {
  Statistics out = in;
  out.min.reset();
  out.max.reset();
  return out;
}

// Where a chunk starts, as the reader finds it: some writers store 0 for
// an absent dictionary offset.
int64_t chunk_start(const ColumnMetaData& md) {
  int64_t start = md.data_page_offset;
  if (md.dictionary_page_offset && *md.dictionary_page_offset >= 4 && (start < 4 || *md.dictionary_page_offset < start))
    start = *md.dictionary_page_offset;
  return start;
}

}  // namespace

std::vector<ByteRange> chunk_ranges_to_copy(const ParquetMetadata& meta, size_t row_group,
                                            const std::vector<size_t>& leaves) {
  std::vector<ByteRange> out;
  if (row_group >= meta.file.row_groups.size()) return out;
  const RowGroup& rg = meta.file.row_groups[row_group];
  for (size_t leaf : leaves) {
    if (leaf >= rg.columns.size() || !rg.columns[leaf].meta_data) continue;
    const ColumnMetaData& md = *rg.columns[leaf].meta_data;
    const int64_t start = chunk_start(md);
    if (start < 4 || static_cast<uint64_t>(start) >= meta.data_end || md.total_compressed_size <= 0 ||
        md.total_compressed_size > kMaxCopiedChunkBytes)
      continue;
    const uint64_t begin = static_cast<uint64_t>(start);
    out.emplace_back(begin, std::min<uint64_t>(begin + static_cast<uint64_t>(md.total_compressed_size), meta.data_end));
  }
  return out;
}

Result<std::optional<CopiedChunk>> read_chunk_to_copy(ByteSource& source, const ParquetMetadata& meta, size_t row_group,
                                                      size_t leaf, Codec codec) {
  const std::optional<CopiedChunk> none;
  if (meta.file.encrypted || row_group >= meta.file.row_groups.size()) return none;
  const RowGroup& rg = meta.file.row_groups[row_group];
  const auto& leaves = meta.schema->leaves();
  if (leaf >= rg.columns.size() || leaf >= leaves.size()) return none;
  const ColumnChunk& cc = rg.columns[leaf];
  if (cc.encrypted || cc.file_path || !cc.meta_data) return none;
  const ColumnMetaData& md = *cc.meta_data;
  const LeafColumn& column = leaves[leaf];
  if (md.codec != codec || md.type != column.type || md.num_values < 0 || rg.num_rows < 0) return none;
  // The footer's list of encodings; BIT_PACKED is what some writers list
  // for the levels of columns that store none. The page headers decide.
  for (Encoding e : md.encodings)
    if (!writes_encoding(e) && e != Encoding::BIT_PACKED) return none;
  const int64_t start = chunk_start(md);
  // A chunk is held whole while it is copied; a very large one is decoded
  // and encoded again, a page at a time, instead.
  if (start < 4 || static_cast<uint64_t>(start) >= meta.data_end || md.total_compressed_size <= 0 ||
      md.total_compressed_size > kMaxCopiedChunkBytes)
    return none;
  const uint64_t begin = static_cast<uint64_t>(start);
  const uint64_t announced = std::min<uint64_t>(begin + static_cast<uint64_t>(md.total_compressed_size), meta.data_end);

  CopiedChunk out;
  // The announced bytes, and more should the last page reach past them
  // (some writers leave the dictionary page out of the chunk's size).
  auto have = [&](uint64_t end) -> Status {
    if (end <= begin + out.bytes.size()) return {};
    if (end > meta.data_end) return fail("past the data");
    const uint64_t more = end - begin - out.bytes.size();
    const size_t at = out.bytes.size();
    out.bytes.resize(at + more);
    return source.read_at(begin + at, more, reinterpret_cast<uint8_t*>(out.bytes.data() + at));
  };
  if (auto st = have(announced); !st) return fail(st.message());

  int64_t values = 0, rows = 0, uncompressed = 0;
  bool dictionary_page = false, data_seen = false, rows_known = true;
  uint64_t pos = begin;
  while (pos < announced) {
    const size_t at = static_cast<size_t>(pos - begin);
    size_t header_size = 0;
    bool truncated = false;
    auto h = decode_page_header(reinterpret_cast<const uint8_t*>(out.bytes.data()) + at, out.bytes.size() - at,
                                &header_size, &truncated);
    if (!h && truncated) {
      // A header cut by the end of what was read: read on, a bounded step.
      const uint64_t end = std::min<uint64_t>(pos + kMaxPageHeaderSize, meta.data_end);
      if (end <= begin + out.bytes.size()) return none;
      if (auto st = have(end); !st) return fail(st.message());
      continue;
    }
    if (!h || h->compressed_page_size < 0 || h->uncompressed_page_size < 0) return none;
    const uint64_t body = pos + header_size;
    const uint64_t next = body + static_cast<uint64_t>(h->compressed_page_size);
    if (next > meta.data_end) return none;
    if (next > begin + out.bytes.size())
      if (auto st = have(next); !st) return fail(st.message());
    uncompressed += static_cast<int64_t>(header_size) + h->uncompressed_page_size;
    if (h->type == PageType::DICTIONARY_PAGE) {
      // One dictionary page, ahead of every data page.
      if (dictionary_page || data_seen || !h->dictionary_page_header) return none;
      const Encoding e = h->dictionary_page_header->encoding;
      if (e != Encoding::PLAIN && e != Encoding::PLAIN_DICTIONARY) return none;
      dictionary_page = true;
      pos = next;
      continue;
    }
    PageLocation loc;
    loc.offset = static_cast<int64_t>(pos - begin);
    if (next - pos > static_cast<uint64_t>(INT32_MAX)) return none;
    loc.compressed_page_size = static_cast<int32_t>(next - pos);
    loc.first_row_index = rows;
    int64_t page_values = 0, page_rows = -1;
    Encoding encoding;
    if (h->type == PageType::DATA_PAGE && h->data_page_header) {
      const DataPageHeader& d = *h->data_page_header;
      if ((column.max_def > 0 && d.definition_level_encoding != Encoding::RLE) ||
          (column.max_rep > 0 && d.repetition_level_encoding != Encoding::RLE))
        return none;
      encoding = d.encoding;
      page_values = d.num_values;
      if (column.max_rep == 0) page_rows = d.num_values;
    } else if (h->type == PageType::DATA_PAGE_V2 && h->data_page_header_v2) {
      const DataPageHeaderV2& d = *h->data_page_header_v2;
      encoding = d.encoding;
      page_values = d.num_values;
      page_rows = d.num_rows;
    } else {
      // Index pages and pages of unknown kinds are not copied.
      return none;
    }
    if (!writes_encoding(encoding) || page_values < 0 || (dictionary_encoding(encoding) && !dictionary_page))
      return none;
    if (page_rows < 0) rows_known = false;
    values += page_values;
    rows += std::max<int64_t>(page_rows, 0);
    data_seen = true;
    out.offset_index.page_locations.push_back(loc);
    pos = next;
  }
  if (!data_seen || values != md.num_values) return none;
  out.bytes.resize(static_cast<size_t>(pos - begin));
  // Every page's first row: counted from the headers, or, for repeated
  // values in pages that do not count their rows, from the source's own
  // offset index with the same pages.
  if (rows_known) {
    if (rows != rg.num_rows) return none;
  } else {
    const std::optional<OffsetIndex>* source_index = meta.offset_index(row_group, leaf);
    if (!source_index || !*source_index) return none;
    const auto& locs = (*source_index)->page_locations;
    auto& mine = out.offset_index.page_locations;
    if (locs.size() != mine.size()) return none;
    for (size_t p = 0; p < locs.size(); ++p) {
      if (locs[p].offset - start != mine[p].offset) return none;
      if (locs[p].first_row_index < 0 || (p > 0 && locs[p].first_row_index < locs[p - 1].first_row_index) ||
          locs[p].first_row_index >= std::max<int64_t>(rg.num_rows, 1))
        return none;
      mine[p].first_row_index = locs[p].first_row_index;
    }
    if (!mine.empty() && mine[0].first_row_index != 0) return none;
  }

  if (row_group < meta.file.column_index.size() && leaf < meta.file.column_index[row_group].size()) {
    const std::optional<ColumnIndex>& ci = meta.file.column_index[row_group][leaf];
    const size_t pages = out.offset_index.page_locations.size();
    if (ci && ci->null_pages.size() == pages && ci->min_values.size() == pages && ci->max_values.size() == pages &&
        (ci->null_counts.empty() || ci->null_counts.size() == pages))
      out.column_index = *ci;
  }

  ColumnMetaData& m = out.meta;
  m.type = md.type;
  m.encodings = md.encodings;
  m.path_in_schema = md.path_in_schema;
  m.codec = md.codec;
  m.num_values = md.num_values;
  m.total_uncompressed_size = uncompressed;
  m.total_compressed_size = static_cast<int64_t>(out.bytes.size());
  m.key_value_metadata = md.key_value_metadata;
  m.data_page_offset = out.offset_index.page_locations.front().offset;
  if (dictionary_page) m.dictionary_page_offset = 0;
  if (md.statistics) m.statistics = trusted_statistics(*md.statistics);
  m.encoding_stats = md.encoding_stats;
  return std::optional<CopiedChunk>(std::move(out));
}

Codec ParquetWriter::leaf_codec(size_t leaf) const {
  return leaf < leaves_.size() ? leaves_[leaf]->codec.codec : options_.codec.codec;
}

Status ParquetWriter::write_copied_group(int64_t rows, std::vector<CopiedChunk> chunks) {
  if (closed_) return fail("the writer is closed");
  if (chunks.size() != leaves_.size()) return fail("a copied row group does not have the writer's columns");
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].meta.type != leaves_[i]->column.type)
      return fail("a copied column chunk does not have its column's type");
  // The rows taken before it, and every row group still being encoded,
  // reach the file first.
  FW_TRY_STATUS(finish_rows());
  RowGroup rg;
  rg.num_rows = rows;
  rg.ordinal = static_cast<int16_t>(std::min<size_t>(row_groups_.size(), INT16_MAX));
  std::vector<std::string_view> pieces;
  pieces.reserve(chunks.size());
  for (const CopiedChunk& c : chunks) pieces.push_back(c.bytes);
  uint64_t chunk_start = sink_->position();
  FW_TRY_STATUS(sink_->write_pieces(pieces));
  std::vector<OffsetIndex> indexes;
  std::vector<std::optional<ColumnIndex>> column_indexes;
  int64_t total_uncompressed = 0, total_compressed = 0;
  rg.file_offset = static_cast<int64_t>(chunk_start);
  for (size_t i = 0; i < chunks.size(); ++i) {
    CopiedChunk& c = chunks[i];
    const int64_t at = static_cast<int64_t>(chunk_start);
    ColumnChunk cc;
    cc.file_offset = at;
    ColumnMetaData md = std::move(c.meta);
    md.path_in_schema = schema_->nodes()[static_cast<size_t>(leaves_[i]->column.node)].path;
    md.data_page_offset += at;
    if (md.dictionary_page_offset) *md.dictionary_page_offset += at;
    if (!options_.statistics) md.statistics.reset();
    total_uncompressed += md.total_uncompressed_size;
    total_compressed += md.total_compressed_size;
    cc.meta_data = std::move(md);
    for (auto& loc : c.offset_index.page_locations) loc.offset += at;
    indexes.push_back(std::move(c.offset_index));
    column_indexes.push_back(options_.statistics && options_.column_index ? std::move(c.column_index) : std::nullopt);
    rg.columns.push_back(std::move(cc));
    chunk_start += c.bytes.size();
  }
  rg.total_byte_size = total_uncompressed;
  rg.total_compressed_size = total_compressed;
  row_groups_.push_back(std::move(rg));
  offset_indexes_.push_back(std::move(indexes));
  column_indexes_.push_back(std::move(column_indexes));
  rows_written_ += rows;
  return {};
}

}  // namespace fw::parquet
