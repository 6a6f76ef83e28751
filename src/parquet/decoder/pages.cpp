// Page headers and data pages of a column chunk: reading a header, loading
// a data page (v1 and v2) with its levels and value decoder, and finding the
// next one.
#include "parquet/decoder/pages.hpp"

#include <algorithm>
#include <cstring>

#include "parquet/codec.hpp"
#include "parquet/column_reader.hpp"

namespace fw::parquet {

namespace decoder {

// Runs before the page buffers are sized from these numbers, so a damaged header cannot cause a
// huge allocation or a negative size.
Status check_page_sizes(const PageHeader& h, const std::string& column) {
  if (h.uncompressed_page_size < 0 || h.compressed_page_size < 0)
    return fail("a page of column '" + column + "' has a negative size");
  uint64_t u = static_cast<uint64_t>(h.uncompressed_page_size);
  uint64_t c = static_cast<uint64_t>(h.compressed_page_size);
  if (u > kMaxPageSize)
    return fail("a page of column '" + column + "' holds " + std::to_string(u) +
                " bytes, more than the 1 GiB one page may hold here; write the file again with smaller pages (a "
                "smaller page or row group size) to open it");
  // The division rounds down, so the limit is slightly generous. Were the ratio 1000, 10
  // compressed bytes could claim up to 10999 bytes, and 11000 would fail.
  if (u > kFreePageExpansion && u / kMaxPageExpansion > c)
    return fail("a page of column '" + column + "' claims " + std::to_string(u) + " bytes from " + std::to_string(c) +
                " compressed bytes, more than any real page grows; the file is damaged, so write it again from its "
                "source");
  return {};
}

}  // namespace decoder

using decoder::check_page_sizes;

// Decodes the header at `offset` and sets *header_size to its encoded length, which callers add to
// the offset to find the page body. A header's length is not known beforehand, so the read starts
// small and grows.
Status ColumnChunkReader::read_header(uint64_t offset, PageHeader* header, size_t* header_size) {
  if (offset >= data_end_) return fail("a page header of column '" + leaf_.dotted_path + "' lies outside the file");
  uint64_t max_len = std::min<uint64_t>(data_end_ - offset, kMaxPageHeaderSize);
  uint64_t n = std::min<uint64_t>(max_len, 256);
  // A first try stays inside the chunk, so a source that fetched the chunk
  // serves it without another read; a longer header is read again whole.
  if (offset < chunk_end_) n = std::min(n, chunk_end_ - offset);
  for (;;) {
    header_buf_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(source_->read_at(offset, n, header_buf_.data()));
    bool truncated = false;
    auto h = decode_page_header(header_buf_.data(), header_buf_.size(), header_size, &truncated);
    if (h) {
      *header = std::move(*h);
      return {};
    }
    // Read further only when the header ran past the bytes read so far.
    if (!truncated || n >= max_len)
      return fail("a page header of column '" + leaf_.dotted_path + "' is malformed: " + h.message());
    // A 300-byte header is first tried with 256 bytes, then with 4096. The cap at max_len ends the
    // loop, because a header still truncated at that length is reported as malformed.
    n = std::min<uint64_t>(max_len, n * 16);
  }
}

// Loads one data page and points the level decoders and values_ at its bytes. They refer to
// page_buf_ without copying it, so the buffer must stay unchanged while they are in use. The
// caller has already made sure that the compressed size is not negative and that the page ends by
// data_end_.
Status ColumnChunkReader::start_data_page(const PageHeader& h, uint64_t body) {
  size_t comp = static_cast<size_t>(h.compressed_page_size);
  FW_TRY_STATUS(check_page_sizes(h, leaf_.dotted_path));
  size_t uncomp = static_cast<size_t>(h.uncompressed_page_size);
  const uint8_t* values_data = nullptr;
  size_t values_size = 0;
  Encoding encoding;
  int64_t num_values;
  if (h.type == PageType::DATA_PAGE) {
    if (!h.data_page_header) return fail("a data page has no data page header");
    const auto& d = *h.data_page_header;
    num_values = d.num_values;
    encoding = d.encoding;
    if (num_values < 0 || num_values > kMaxPageValues) return fail("a data page has an implausible value count");
    comp_buf_.resize(comp);
    FW_TRY_STATUS(source_->read_at(body, comp, comp_buf_.data()));
    if (codec_ == Codec::UNCOMPRESSED) {
      // The bytes are taken over without a copy, and comp_buf_ receives the old buffer for reuse.
      // The page's length is then its compressed size.
      page_buf_.swap(comp_buf_);
    } else {
      page_buf_.resize(uncomp);
      FW_TRY_STATUS(decompress(codec_, comp_buf_.data(), comp, page_buf_.data(), uncomp));
    }
    const uint8_t* p = page_buf_.data();
    const uint8_t* end = p + page_buf_.size();
    // Sets up one kind of level and moves p past its bytes. RLE levels carry a 4-byte length in
    // front; BIT_PACKED levels carry none, so their length follows from the value count.
    auto levels = [&](Encoding enc, int bits, LevelDecoder& dec) -> Status {
      if (enc == Encoding::RLE) {
        if (end - p < 4) return fail("a data page is cut short in its levels");
        uint32_t len;
        std::memcpy(&len, p, 4);
        p += 4;
        if (len > static_cast<uint64_t>(end - p)) return fail("a data page's levels run past its end");
        dec.init_rle(p, len, bits);
        p += len;
        return {};
      }
      if (enc == Encoding::BIT_PACKED) {
        // Rounded up to whole bytes: 10 levels of 3 bits are 30 bits and take 4 bytes.
        uint64_t len = (static_cast<uint64_t>(num_values) * static_cast<uint64_t>(bits) + 7) / 8;
        if (len > static_cast<uint64_t>(end - p)) return fail("a data page's levels run past its end");
        dec.init_bit_packed(p, static_cast<size_t>(len), bits);
        p += len;
        return {};
      }
      return fail(std::string("levels encoded as ") + encoding_name(enc) + " are not supported");
    };
    // Repetition levels come first, then definition levels, then values, so these calls must keep
    // their order. A column whose maximum level is 0 stores no such levels, and p does not move.
    if (leaf_.max_rep > 0)
      FW_TRY_STATUS(levels(d.repetition_level_encoding, rep_bits_, rep_dec_));
    else
      rep_dec_.init_zero();
    if (leaf_.max_def > 0)
      FW_TRY_STATUS(levels(d.definition_level_encoding, def_bits_, def_dec_));
    else
      def_dec_.init_zero();
    values_data = p;
    values_size = static_cast<size_t>(end - p);
  } else {
    if (!h.data_page_header_v2) return fail("a data page has no data page header");
    const auto& d = *h.data_page_header_v2;
    num_values = d.num_values;
    encoding = d.encoding;
    if (num_values < 0 || num_values > kMaxPageValues || d.num_rows < 0 || d.num_nulls < 0)
      return fail("a data page has an implausible count");
    // Both lengths are cast to size_t next, where a negative one would become huge.
    if (d.definition_levels_byte_length < 0 || d.repetition_levels_byte_length < 0)
      return fail("a data page has negative level sizes");
    size_t lv =
        static_cast<size_t>(d.definition_levels_byte_length) + static_cast<size_t>(d.repetition_levels_byte_length);
    // Keeps the subtractions of lv below from wrapping around.
    if (lv > comp || lv > uncomp) return fail("a data page's levels are larger than the page");
    comp_buf_.resize(comp);
    FW_TRY_STATUS(source_->read_at(body, comp, comp_buf_.data()));
    bool compressed = d.is_compressed && codec_ != Codec::UNCOMPRESSED;
    // In a v2 page the levels lie uncompressed before the values, and both page sizes include
    // them. With 100 bytes compressed, 400 uncompressed and 20 of levels, 80 bytes are
    // decompressed into 380.
    size_t vsize = compressed ? uncomp - lv : comp - lv;
    page_buf_.resize(lv + vsize);
    if (lv) std::memcpy(page_buf_.data(), comp_buf_.data(), lv);
    // When there are neither compressed bytes nor values to produce, as in a page of nulls, the
    // codec is not called on empty input.
    if (compressed && (comp > lv || vsize > 0)) {
      FW_TRY_STATUS(decompress(codec_, comp_buf_.data() + lv, comp - lv, page_buf_.data() + lv, vsize));
    } else if (vsize) {
      std::memcpy(page_buf_.data() + lv, comp_buf_.data() + lv, vsize);
    }
    const uint8_t* p = page_buf_.data();
    size_t rl = static_cast<size_t>(d.repetition_levels_byte_length);
    size_t dl = static_cast<size_t>(d.definition_levels_byte_length);
    // The lengths come from the header here, so the levels have no 4-byte prefix as in v1.
    if (leaf_.max_rep > 0)
      rep_dec_.init_rle(p, rl, rep_bits_);
    else
      rep_dec_.init_zero();
    if (leaf_.max_def > 0)
      def_dec_.init_rle(p + rl, dl, def_bits_);
    else
      def_dec_.init_zero();
    values_data = page_buf_.data() + lv;
    values_size = vsize;
  }
  // This stands before the split below because indices-only reading also needs the dictionary, for
  // its count.
  if ((encoding == Encoding::PLAIN_DICTIONARY || encoding == Encoding::RLE_DICTIONARY) && !dict_loaded_)
    return fail("the column '" + leaf_.dotted_path + "' has dictionary-encoded pages without a dictionary page");
  if (indices_only_) {
    if (encoding != Encoding::PLAIN_DICTIONARY && encoding != Encoding::RLE_DICTIONARY) {
      // The flag sets this failure apart from the others here, which return without setting it.
      met_plain_page_ = true;
      return fail("the column '" + leaf_.dotted_path + "' has pages that are not dictionary-encoded");
    }
    values_ = make_dictionary_index_decoder(values_data, values_size, dictionary_.count);
    // Counts level entries, nulls included, so it can exceed the number of values stored in the
    // page.
    entries_left_ = num_values;
    stage_pos_ = stage_len_ = 0;
    return {};
  }
  auto dec = make_value_decoder(encoding, leaf_.type, leaf_.type_length, values_data, values_size,
                                dict_loaded_ ? &dictionary_ : nullptr);
  if (!dec) return fail("column '" + leaf_.dotted_path + "': " + dec.message());
  values_ = std::move(*dec);
  entries_left_ = num_values;
  stage_pos_ = stage_len_ = 0;
  return {};
}

// Moves to the next data page that has entries and loads it, taking in dictionary pages on the
// way; false means the chunk is finished. Passed-over rows are added to *skipped, so the caller
// must have set it beforehand.
Result<bool> ColumnChunkReader::next_page(int64_t skip_budget, int64_t* skipped) {
  for (;;) {
    if (pos_ >= chunk_end_) return false;
    PageHeader h;
    size_t hs;
    FW_TRY_STATUS(read_header(pos_, &h, &hs));
    uint64_t body = pos_ + hs;
    if (h.compressed_page_size < 0 || body > data_end_ ||
        static_cast<uint64_t>(h.compressed_page_size) > data_end_ - body)
      return fail("a page of column '" + leaf_.dotted_path + "' runs past the end of its chunk");
    // pos_ moves past the page before it is loaded or skipped, so each `continue` and the next
    // call start at the following header.
    pos_ = body + static_cast<uint64_t>(h.compressed_page_size);
    if (h.type == PageType::DICTIONARY_PAGE) {
      // A dictionary already loaded from this page (every_page_uses_dictionary) stays.
      if (!dict_loaded_ || dictionary_offset_ != body) FW_TRY_STATUS(load_dictionary(h, body));
      continue;
    }
    if (h.type != PageType::DATA_PAGE && h.type != PageType::DATA_PAGE_V2) continue;
    // Whole pages inside the skip budget are passed over unread when their
    // row count is known from the header alone.
    if (skip_budget > 0) {
      int64_t rows = -1;
      // A v2 header states its rows. A v1 header counts level entries, which equal rows only when
      // nothing repeats; otherwise rows stays -1 and the page is loaded.
      if (h.type == PageType::DATA_PAGE_V2 && h.data_page_header_v2)
        rows = h.data_page_header_v2->num_rows;
      else if (h.type == PageType::DATA_PAGE && h.data_page_header && leaf_.max_rep == 0)
        rows = h.data_page_header->num_values;
      // A page is skipped whole or not at all. With a budget of 250 and pages of 100 rows, two are
      // skipped and the third is loaded, leaving 50 rows for the caller to pass over.
      if (rows >= 0 && rows <= skip_budget) {
        *skipped += rows;
        skip_budget -= rows;
        current_row_ += rows;
        continue;
      }
    }
    FW_TRY_STATUS(start_data_page(h, body));
    // A page without entries would give the caller nothing to read, so the search goes on.
    if (entries_left_ == 0) continue;
    return true;
  }
}

}  // namespace fw::parquet
