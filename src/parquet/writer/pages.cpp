// Page encoding: the dictionary page and the data pages of a column chunk.
#include <algorithm>
#include <cstring>

#include "parquet/codec.hpp"
#include "parquet/column_reader.hpp"
#include "parquet/writer/internal.hpp"

namespace fw::parquet {

using detail::Chunk;

namespace {

void put_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Levels in the RLE / bit-packed hybrid behind their 4-byte length.
// `all_same`: every level is levels[0], which then makes one run.
void put_levels(std::string& out, const int16_t* levels, size_t n, int max_level, bool all_same) {
  const size_t at = out.size();
  put_u32(out, 0);
  const int width = bit_width_for(max_level);
  if (all_same && n >= 8) {
    // The run the encoder would write: its length, then the level in
    // whole bytes.
    for (uint64_t x = static_cast<uint64_t>(n) << 1;; x >>= 7) {
      if (x < 0x80) {
        out.push_back(static_cast<char>(x));
        break;
      }
      out.push_back(static_cast<char>((x & 0x7f) | 0x80));
    }
    for (int k = 0; k < (width + 7) / 8; ++k) out.push_back(static_cast<char>((levels[0] >> (8 * k)) & 0xff));
  } else {
    RleEncoder::encode(levels, n, width, out);
  }
  const uint32_t size = static_cast<uint32_t>(out.size() - at - 4);
  std::memcpy(out.data() + at, &size, 4);
}

void plain_range(const ValueBuffer& v, int64_t begin, int64_t end, PhysicalType type, std::string& out) {
  if (type == PhysicalType::BOOLEAN) {
    std::string bits(static_cast<size_t>((end - begin + 7) / 8), '\0');
    for (int64_t i = begin; i < end; ++i)
      if (v.fixed[static_cast<size_t>(i)])
        bits[static_cast<size_t>((i - begin) >> 3)] |= static_cast<char>(1 << ((i - begin) & 7));
    out += bits;
    return;
  }
  if (type == PhysicalType::BYTE_ARRAY) {
    out.reserve(out.size() + static_cast<size_t>(v.offsets[static_cast<size_t>(end)] -
                                                 v.offsets[static_cast<size_t>(begin)] + 4 * (end - begin)));
    for (int64_t i = begin; i < end; ++i) {
      std::string_view s = v.bytes_at(i);
      put_u32(out, static_cast<uint32_t>(s.size()));
      out.append(s);
    }
    return;
  }
  out.append(reinterpret_cast<const char*>(v.fixed.data()) + begin * v.width,
             static_cast<size_t>((end - begin) * v.width));
}

// Appends one page to the chunk; `compressed` is the buffer the body is
// compressed into, reused from page to page.
Status write_page(Chunk& chunk, PageHeader header, std::string_view body, const ColumnCodec& codec, bool compress_body,
                  std::string& compressed) {
  std::string_view payload = body;
  if (compress_body) {
    FW_TRY(size_t n, compress_into(codec.codec, body, codec.level, compressed));
    payload = std::string_view(compressed.data(), n);
  }
  if (payload.size() > INT32_MAX || body.size() > INT32_MAX) return fail("a page is too large to write");
  header.uncompressed_page_size = static_cast<int32_t>(body.size());
  header.compressed_page_size = static_cast<int32_t>(payload.size());
  std::string h = encode_page_header(header);
  chunk.uncompressed += static_cast<int64_t>(h.size() + body.size());
  chunk.bytes += h;
  chunk.bytes += payload;
  return {};
}

}  // namespace

// Encodes the buffered values of one leaf as a column chunk: the
// dictionary page when it pays, the data pages, and the statistics. Leaves
// are independent, so the chunks of a row group are encoded in parallel.
Status ParquetWriter::encode_leaf(LeafWriter& w, EncodeScratch& scratch, EncodedChunk& out) const {
  const ValueBuffer& v = w.values;
  Chunk& chunk = out.chunk;
  // Dictionary: worth it when the distinct values fit one page.
  std::vector<uint32_t>& indices = scratch.indices;
  indices.clear();
  ValueBuffer dict;
  dict.width = v.width;
  bool& use_dict = out.use_dict;
  const size_t leaf_number = static_cast<size_t>(w.leaf);
  const bool dictionary_allowed =
      options_.dictionary && w.column.type != PhysicalType::BOOLEAN && v.count > 0 &&
      (leaf_number >= options_.leaf_dictionary.size() || options_.leaf_dictionary[leaf_number] != false);
  if (dictionary_allowed) {
    use_dict =
        detail::build_dictionary(v, options_.dictionary_page_bytes, dict, indices, scratch.slots, w.dictionary_slots);
    // Only where it is smaller: a dictionary of mostly distinct values
    // costs the values once and their indices on top.
    if (use_dict) use_dict = detail::dictionary_pays(v, dict, w.column.type);
    if (!use_dict) indices.clear();
  }
  bool compress_pages = w.codec.codec != Codec::UNCOMPRESSED;
  std::string& body = scratch.body;
  int dict_bits = use_dict ? std::max(1, bit_width_for(static_cast<int>(std::max<int64_t>(dict.count - 1, 1)))) : 0;
  // The chunk's room, taken once: its values written plainly (or its
  // dictionary and packed indices) and its levels, which a page codec
  // seldom makes larger.
  {
    auto plain_bytes = [&](const ValueBuffer& b) {
      return w.column.type == PhysicalType::BYTE_ARRAY ? b.bytes.size() + 4 * static_cast<size_t>(b.count)
                                                       : b.fixed.size();
    };
    const size_t values =
        use_dict ? plain_bytes(dict) + indices.size() * static_cast<size_t>(dict_bits) / 8 : plain_bytes(v);
    const size_t levels = (w.column.max_def > 0) + (w.column.max_rep > 0);
    chunk.bytes.reserve(values + levels * static_cast<size_t>(w.entries) / 4 + 4096);
  }
  if (use_dict) {
    body.clear();
    plain_range(dict, 0, dict.count, w.column.type, body);
    PageHeader h;
    h.type = PageType::DICTIONARY_PAGE;
    DictionaryPageHeader dh;
    dh.num_values = static_cast<int32_t>(dict.count);
    dh.encoding = Encoding::PLAIN;
    h.dictionary_page_header = dh;
    FW_TRY_STATUS(write_page(chunk, h, body, w.codec, compress_pages, scratch.compressed));
    chunk.dictionary_size = static_cast<int64_t>(chunk.bytes.size());
  }
  // Pages of whole rows, about data_page_bytes of values each.
  double avg = v.count > 0 ? static_cast<double>(v.fixed.size() + v.bytes.size()) / static_cast<double>(v.count) : 1.0;
  if (use_dict) avg = 4;
  int64_t per_page =
      std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(options_.data_page_bytes) / std::max(avg, 1.0)));
  int64_t e = 0, value_pos = 0, row = 0;
  int64_t& nulls = out.nulls;
  // A flat column with as many values as entries has no nulls: every
  // definition level is the maximum.
  const bool no_nulls = w.column.max_rep == 0 && v.count == w.entries;
  if (options_.statistics && options_.column_index) chunk.column_index.emplace();
  // A plain chunk's least and greatest values are among its pages' own,
  // so that its statistics need no second pass over every value.
  std::vector<int64_t>& page_extremes = scratch.page_extremes;
  page_extremes.clear();
  while (e < w.entries) {
    int64_t start = e;
    int64_t page_rows = 0;
    // Extend to at least per_page entries, then to the end of the row.
    do {
      ++e;
      if (w.column.max_rep == 0 || e >= w.entries || w.rep[static_cast<size_t>(e)] == 0) ++page_rows;
    } while (e < w.entries && ((e - start) < per_page || (w.column.max_rep > 0 && w.rep[static_cast<size_t>(e)] != 0)));
    int64_t n = e - start;
    int64_t present = n;
    if (w.column.max_def > 0 && !no_nulls) {
      present = 0;
      for (int64_t k = start; k < e; ++k) present += w.def[static_cast<size_t>(k)] == w.column.max_def;
    }
    nulls += n - present;
    body.clear();
    if (w.column.max_rep > 0) put_levels(body, w.rep.data() + start, static_cast<size_t>(n), w.column.max_rep, false);
    // Levels all at the maximum (no nulls in the page) make one run.
    if (w.column.max_def > 0)
      put_levels(body, w.def.data() + start, static_cast<size_t>(n), w.column.max_def, present == n);
    if (use_dict) {
      body.push_back(static_cast<char>(dict_bits));
      RleEncoder::encode(indices.data() + value_pos, static_cast<size_t>(present), dict_bits, body);
    } else {
      plain_range(v, value_pos, value_pos + present, w.column.type, body);
    }
    if (chunk.column_index) {
      ColumnIndex& ci = *chunk.column_index;
      ci.null_pages.push_back(present == 0);
      ci.null_counts.push_back(n - present);
      if (present == 0) {
        ci.min_values.emplace_back();
        ci.max_values.emplace_back();
      } else if (std::pair<int64_t, int64_t> at{-1, -1};
                 auto bounds = detail::page_bounds(w.column, *w.element, v, value_pos, value_pos + present, &at)) {
        ci.min_values.push_back(std::move(bounds->first));
        ci.max_values.push_back(std::move(bounds->second));
        page_extremes.push_back(std::min(at.first, at.second));
        page_extremes.push_back(std::max(at.first, at.second));
      } else {
        chunk.column_index.reset();
      }
    }
    value_pos += present;
    PageHeader h;
    h.type = PageType::DATA_PAGE;
    DataPageHeader dp;
    dp.num_values = static_cast<int32_t>(n);
    dp.encoding = use_dict ? Encoding::RLE_DICTIONARY : Encoding::PLAIN;
    h.data_page_header = dp;
    PageLocation loc;
    loc.offset = static_cast<int64_t>(chunk.bytes.size());
    loc.first_row_index = row;
    FW_TRY_STATUS(write_page(chunk, h, body, w.codec, compress_pages, scratch.compressed));
    loc.compressed_page_size = static_cast<int32_t>(static_cast<int64_t>(chunk.bytes.size()) - loc.offset);
    chunk.pages.push_back(loc);
    row += page_rows;
  }
  // Every value of the chunk is one of the dictionary's, so its extremes
  // are those of the dictionary; the first of equal values is the same
  // since the dictionary keeps the order of first appearance.
  // Without a dictionary, the pages' extremes serve when every page with a
  // value had them (a column index kept whole).
  if (options_.statistics) {
    if (!use_dict && chunk.column_index)
      out.statistics = detail::chunk_statistics_among(w.column, *w.element, v, nulls, page_extremes);
    else
      out.statistics = detail::chunk_statistics(w.column, *w.element, use_dict ? dict : v, nulls);
  }
  return {};
}

}  // namespace fw::parquet
