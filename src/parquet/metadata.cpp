/*
 * Turns the end of a Parquet file into checked metadata. read_metadata verifies the magic bytes at
 * both ends and decodes the footer, and finish_metadata then compares the result with the schema
 * and the file size without doing any reads. Page indexes come last, because loading them needs
 * the schema and file size that finish_metadata stores. Damage in the footer fails the whole read,
 * while a damaged page index is merely left out.
 */
#include "parquet/metadata.hpp"

#include <algorithm>
#include <cstring>

namespace fw::parquet {

// Out-of-range positions and absent entries both give nullptr, so a non-null result holds a value.
// The pointer refers into this object and must not outlive it.
const std::optional<OffsetIndex>* ParquetMetadata::offset_index(size_t row_group, size_t leaf) const {
  if (row_group >= file.offset_index.size()) return nullptr;
  const auto& g = file.offset_index[row_group];
  if (leaf >= g.size() || !g[leaf]) return nullptr;
  return &g[leaf];
}

namespace {

// An offset index is usable when its pages start inside the file, in order,
// and their first rows ascend from 0 within the row group.
bool offset_index_sane(const OffsetIndex& idx, int64_t rows, uint64_t file_size) {
  if (idx.page_locations.empty()) return false;
  int64_t prev_row = -1;
  int64_t prev_off = -1;
  for (const auto& loc : idx.page_locations) {
    if (loc.offset < 0 || static_cast<uint64_t>(loc.offset) >= file_size || loc.compressed_page_size <= 0) return false;
    // Both orders are strict: first rows 0, 40, 40 are rejected. Starting the previous values at
    // -1 lets the first page pass with row 0.
    if (loc.first_row_index <= prev_row || loc.offset <= prev_off) return false;
    if (prev_row < 0 && loc.first_row_index != 0) return false;
    // The floor of 1 lets a row group without rows keep a page that starts at row 0.
    if (loc.first_row_index >= std::max<int64_t>(rows, 1)) return false;
    prev_row = loc.first_row_index;
    prev_off = loc.offset;
  }
  return true;
}

// Best effort: an index that cannot be read or decoded stays nullopt and no error is reported.
void load_page_indexes(ByteSource& source, ParquetMetadata& m) {
  auto& f = m.file;
  size_t leaves = m.schema->leaves().size();
  // The indexes of all chunks usually sit together before the footer: read
  // their whole span at once when it is small, else each on its own.
  uint64_t lo = UINT64_MAX, hi = 0;
  // The offset is compared with the file size first so that the subtraction cannot wrap. In a
  // 1000-byte file, offset 990 with length 20 fails because only 10 bytes remain.
  auto in_file = [&](std::optional<int64_t> off, std::optional<int32_t> len) {
    return off && len && *off >= 0 && *len > 0 && static_cast<uint64_t>(*len) <= kMaxPageIndexSize &&
           static_cast<uint64_t>(*off) <= m.file_size &&
           static_cast<uint64_t>(*len) <= m.file_size - static_cast<uint64_t>(*off);
  };
  for (const auto& g : f.row_groups)
    for (const auto& c : g.columns) {
      if (in_file(c.offset_index_offset, c.offset_index_length)) {
        lo = std::min(lo, static_cast<uint64_t>(*c.offset_index_offset));
        hi =
            std::max(hi, static_cast<uint64_t>(*c.offset_index_offset) + static_cast<uint64_t>(*c.offset_index_length));
      }
      if (in_file(c.column_index_offset, c.column_index_length)) {
        lo = std::min(lo, static_cast<uint64_t>(*c.column_index_offset));
        hi =
            std::max(hi, static_cast<uint64_t>(*c.column_index_offset) + static_cast<uint64_t>(*c.column_index_length));
      }
    }
  // With no usable location, lo is still UINT64_MAX and hi still 0, and both index tables stay
  // empty.
  if (lo >= hi) return;
  // The indexes of a sound file take part of it, not more than all of it:
  // anything else is damage, and reading it would only cost time.
  uint64_t claimed = 0;
  for (const auto& g : f.row_groups)
    for (const auto& c : g.columns) {
      if (in_file(c.offset_index_offset, c.offset_index_length))
        claimed += static_cast<uint64_t>(*c.offset_index_length);
      if (in_file(c.column_index_offset, c.column_index_length))
        claimed += static_cast<uint64_t>(*c.column_index_length);
    }
  // Chunks pointing at the same bytes are each counted: 30 chunks sharing one 40-byte range claim
  // 1200 bytes, too much for a 1000-byte file.
  if (claimed > m.file_size) return;
  std::string span;
  bool have_span = false;
  // If the span is too large or its read fails, have_span stays false and fetch reads each index
  // separately.
  if (hi - lo <= kMaxPageIndexSize) {
    span.resize(static_cast<size_t>(hi - lo));
    have_span = static_cast<bool>(source.read_at(lo, hi - lo, reinterpret_cast<uint8_t*>(span.data())));
  }
  // Call this only after in_file has accepted the same location, since that guarantees the range
  // lies within lo and hi. With lo at 900, offset 940 and length 20 copy span bytes 40 to 59.
  auto fetch = [&](int64_t off, int32_t len, std::string& out) -> bool {
    if (have_span) {
      out.assign(span, static_cast<size_t>(static_cast<uint64_t>(off) - lo), static_cast<size_t>(len));
      return true;
    }
    out.resize(static_cast<size_t>(len));
    return static_cast<bool>(
        source.read_at(static_cast<uint64_t>(off), static_cast<uint64_t>(len), reinterpret_cast<uint8_t*>(out.data())));
  };
  f.offset_index.assign(f.row_groups.size(), std::vector<std::optional<OffsetIndex>>(leaves));
  f.column_index.assign(f.row_groups.size(), std::vector<std::optional<ColumnIndex>>(leaves));
  std::string bytes;
  for (size_t g = 0; g < f.row_groups.size(); ++g) {
    const auto& rg = f.row_groups[g];
    for (size_t c = 0; c < rg.columns.size() && c < leaves; ++c) {
      const auto& cc = rg.columns[c];
      if (in_file(cc.offset_index_offset, cc.offset_index_length) &&
          fetch(*cc.offset_index_offset, *cc.offset_index_length, bytes)) {
        auto idx = decode_offset_index(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (idx && offset_index_sane(*idx, rg.num_rows, m.file_size)) {
          f.offset_index[g][c] = std::move(*idx);
          m.has_offset_index = true;
        }
      }
      if (in_file(cc.column_index_offset, cc.column_index_length) &&
          fetch(*cc.column_index_offset, *cc.column_index_length, bytes)) {
        auto idx = decode_column_index(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (idx) {
          f.column_index[g][c] = std::move(*idx);
          m.has_column_index = true;
        }
      }
    }
  }
  // A table in which nothing was loaded goes back to empty instead of holding only nullopt
  // entries.
  if (!m.has_offset_index) f.offset_index.clear();
  if (!m.has_column_index) f.column_index.clear();
}

}  // namespace

Result<MetadataPtr> finish_metadata(FileMetaData file, uint64_t file_size) {
  if (file.encrypted) return fail("the file is encrypted, and encrypted Parquet files cannot be read here");
  auto m = std::make_shared<ParquetMetadata>();
  m->file_size = file_size;
  // Leaves out just the trailing length and magic, as the footer's size is unknown here;
  // read_metadata lowers it later.
  m->data_end = file_size >= 8 ? file_size - 8 : 0;
  // The schema must be built before the next line moves the file structure away.
  FW_TRY(m->schema, SchemaDescriptor::build(file.schema));
  m->file = std::move(file);
  const auto& leaves = m->schema->leaves();
  uint64_t claimed = 0;
  for (size_t g = 0; g < m->file.row_groups.size(); ++g) {
    const RowGroup& rg = m->file.row_groups[g];
    // Chunks are matched to leaves by position, so equal counts are what make leaves[c] valid
    // below.
    if (rg.columns.size() != leaves.size())
      return fail("row group " + std::to_string(g) + " has " + std::to_string(rg.columns.size()) +
                  " column chunks but the schema has " + std::to_string(leaves.size()) + " columns");
    for (size_t c = 0; c < rg.columns.size(); ++c) {
      const ColumnChunk& cc = rg.columns[c];
      if (cc.encrypted) return fail("the file has encrypted columns, which cannot be read here");
      if (!cc.meta_data) return fail("a column chunk has no metadata");
      if (cc.file_path) return fail("the file keeps column data in other files, which is not supported");
      if (cc.meta_data->type != leaves[c].type)
        return fail("the column '" + leaves[c].dotted_path + "' has chunks of another type than its schema");
      int64_t size = cc.meta_data->total_compressed_size;
      // Negative sizes are ignored and each chunk counts for at most one file size, so a single
      // absurd value cannot dominate the sum.
      if (size > 0) claimed += std::min<uint64_t>(static_cast<uint64_t>(size), file_size);
    }
  }
  // Column chunks share the file between them; far more than the file in
  // total means the sizes are damaged (and reading them would repeat work).
  if (claimed / 2 > file_size) return fail("the column chunks claim more bytes than the file holds");
  // Some writers put a wrong total in the footer (0 for a file with rows):
  // the row groups' own counts are what the reader walks, so they win.
  if (!m->file.row_groups.empty()) {
    int64_t sum = 0;
    // Negative counts and those that would overflow the sum are skipped: 100, -5 and 50 give 150.
    for (const auto& rg : m->file.row_groups)
      if (rg.num_rows > 0 && sum <= INT64_MAX - rg.num_rows) sum += rg.num_rows;
    m->file.num_rows = sum;
  }
  return MetadataPtr(m);
}

Result<MetadataPtr> read_metadata(ByteSource& source, bool load_page_index) {
  uint64_t size = source.size();
  // Twelve bytes are the leading magic, the footer length and the trailing magic; this also keeps
  // the size subtractions below from wrapping.
  if (size < 12) return fail("the file is too small to be a Parquet file");
  uint8_t tail[8];
  FW_TRY_STATUS(source.read_at(size - 8, 8, tail));
  if (std::memcmp(tail + 4, "PARE", 4) == 0)
    return fail("the file is encrypted, and encrypted Parquet files cannot be read here");
  if (std::memcmp(tail + 4, "PAR1", 4) != 0) return fail("the file does not end with the Parquet magic bytes");
  uint8_t head[4];
  FW_TRY_STATUS(source.read_at(0, 4, head));
  if (std::memcmp(head, "PAR1", 4) != 0) return fail("the file does not start with the Parquet magic bytes");
  uint32_t footer_len;
  std::memcpy(&footer_len, tail, 4);
  // A 1000-byte file allows a footer of at most 988 bytes, subject to the fixed cap.
  if (footer_len == 0 || footer_len > size - 12 || footer_len > kMaxFooterSize)
    return fail("the footer length " + std::to_string(footer_len) + " does not fit the file");
  std::string footer(footer_len, '\0');
  FW_TRY_STATUS(source.read_at(size - 8 - footer_len, footer_len, reinterpret_cast<uint8_t*>(footer.data())));
  auto file = decode_file_metadata(reinterpret_cast<const uint8_t*>(footer.data()), footer.size());
  if (!file) {
    // Passed on unchanged, since the prefix below would call a file that is merely too large
    // malformed.
    if (file.failed_with(ErrorKind::PastLimit)) return file.take_error();
    return fail("the footer is malformed: " + file.message());
  }
  FW_TRY(auto meta, finish_metadata(std::move(*file), size));
  // Casting away const is sound because finish_metadata created the object as non-const and nobody
  // else holds it yet.
  auto m = std::const_pointer_cast<ParquetMetadata>(meta);
  // Column data can extend only to where the footer begins: byte 792 for a 1000-byte file with a
  // 200-byte footer.
  m->data_end = size - 8 - footer_len;
  if (load_page_index) load_page_indexes(source, *m);
  return meta;
}

}  // namespace fw::parquet
