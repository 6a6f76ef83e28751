/*
 * Reads one leaf column of one row group as a forward stream of rows. next_page() walks the page
 * headers from pos_, loads dictionaries on the way and hands data pages to start_data_page(),
 * which unpacks the body and sets up the level and value decoders. advance() then draws levels,
 * counts the entries that hold a value and decodes that many values; read() and skip() are both
 * built on it. entries_left_, the staged levels and current_row_ carry the position between calls,
 * so they have to change together. Buffers are reused from page to page, and a reader keeps its
 * state without any locking.
 */
#include "parquet/column_reader.hpp"

#include <algorithm>
#include <cstring>

#include "parquet/codec.hpp"

namespace fw::parquet {

// The smallest width whose values reach max_level: 0 needs 0 bits, 1 needs 1, 3 needs 2 and 4
// needs 3.
int bit_width_for(int max_level) {
  int w = 0;
  while ((1 << w) <= max_level) ++w;
  return w;
}

// Keeps the pointer without copying, so the page buffer must stay unchanged while levels are still
// being read.
void LevelDecoder::init_bit_packed(const uint8_t* data, size_t size, int bit_width) {
  mode_ = Mode::BitPacked;
  data_ = data;
  size_ = size;
  bit_width_ = bit_width;
  bit_ = 0;
}

// Fills exactly n levels or fails. A page can be read in several calls, as each mode continues
// where the last call stopped.
Status LevelDecoder::get(int16_t* out, int64_t n) {
  switch (mode_) {
    case Mode::Zero:
      // A column whose maximum level is 0 stores no levels, and every entry has level 0.
      std::fill(out, out + n, 0);
      return {};
    case Mode::Rle:
      if (rle_.get(out, n) != n) return fail("a page holds fewer levels than it announces");
      return {};
    case Mode::BitPacked: {
      // The deprecated BIT_PACKED levels are packed from the most significant bit.
      uint64_t need = static_cast<uint64_t>(n) * static_cast<uint64_t>(bit_width_);
      // Checked once for the whole request, so the bit loop below needs no bounds test.
      if (bit_ + need > static_cast<uint64_t>(size_) * 8) return fail("a page holds fewer levels than it announces");
      for (int64_t i = 0; i < n; ++i) {
        int v = 0;
        for (int b = 0; b < bit_width_; ++b, ++bit_) {
          // With a width of 2, the byte 0x1b (00 01 10 11) gives the levels 0, 1, 2, 3.
          int bitv = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1;
          v = (v << 1) | bitv;
        }
        out[i] = static_cast<int16_t>(v);
      }
      return {};
    }
  }
  return {};
}

// Prepares a reader without touching the source; the first page header is read by a later call.
// The two indexes are used unchecked, and the chunk's meta_data must be present.
Result<std::unique_ptr<ColumnChunkReader>> ColumnChunkReader::open(std::shared_ptr<ByteSource> source, MetadataPtr meta,
                                                                   int row_group, int leaf) {
  auto r = std::unique_ptr<ColumnChunkReader>(new ColumnChunkReader);
  const RowGroup& rg = meta->file.row_groups[static_cast<size_t>(row_group)];
  const ColumnChunk& cc = rg.columns[static_cast<size_t>(leaf)];
  const ColumnMetaData& md = *cc.meta_data;
  r->leaf_ = meta->schema->leaves()[static_cast<size_t>(leaf)];
  r->row_group_ = row_group;
  r->codec_ = md.codec;
  if (!codec_supported(md.codec)) {
    if (md.codec == Codec::LZO)
      return fail("the column '" + r->leaf_.dotted_path + "' uses LZO compression, which is not supported");
    return fail("the column '" + r->leaf_.dotted_path + "' uses an unknown compression codec");
  }
  r->width_ = physical_width(r->leaf_.type, r->leaf_.type_length);
  r->def_bits_ = bit_width_for(r->leaf_.max_def);
  r->rep_bits_ = bit_width_for(r->leaf_.max_rep);
  // The chunk starts at its dictionary page when it has one. Some writers
  // store 0 for an absent offset, so only offsets inside the file count.
  int64_t start = md.data_page_offset;
  if (md.dictionary_page_offset && *md.dictionary_page_offset >= 4 && (start < 4 || *md.dictionary_page_offset < start))
    start = *md.dictionary_page_offset;
  uint64_t size = meta->file_size;
  // The first four bytes of a Parquet file are its magic, so no page can start there.
  if (start < 4 || static_cast<uint64_t>(start) >= size)
    return fail("the column '" + r->leaf_.dotted_path + "' starts outside the file");
  if (md.total_compressed_size < 0) return fail("the column '" + r->leaf_.dotted_path + "' has a negative size");
  // Both terms are known to be non-negative int64 values here, so their unsigned sum cannot wrap.
  uint64_t end = static_cast<uint64_t>(start) + static_cast<uint64_t>(md.total_compressed_size);
  r->chunk_start_ = static_cast<uint64_t>(start);
  // Pages may reach past the announced chunk size (some writers left the
  // dictionary page out of it), but never into the footer.
  r->chunk_end_ = std::min(end, meta->data_end);
  // The two limits play different parts: chunk_end_ bounds where another page may begin, data_end_
  // how far its header and body may extend.
  r->data_end_ = meta->data_end;
  r->pos_ = r->chunk_start_;
  // Without an offset index the pointer stays unset, and skip() finds its way through the page
  // headers alone.
  if (auto idx = meta->offset_index(static_cast<size_t>(row_group), static_cast<size_t>(leaf)))
    r->offset_index_ = &**idx;
  r->source_ = std::move(source);
  r->meta_ = std::move(meta);
  return r;
}

// Decodes the header at offset and reports its encoded length, which callers add to the offset to
// find the page body. The length is not known beforehand, so it reads a guess and enlarges it if
// the header was cut off.
Status ColumnChunkReader::read_header(uint64_t offset, PageHeader* header, size_t* header_size) {
  if (offset >= data_end_) return fail("a page header of column '" + leaf_.dotted_path + "' lies outside the file");
  uint64_t max_len = std::min<uint64_t>(data_end_ - offset, kMaxPageHeaderSize);
  // 256 is just a first guess at the length.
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
    // Grows 256 to 4096 to 65536 and so on, up to max_len. The whole header is read again from its
    // start, since the decoder keeps nothing from the failed try.
    n = std::min<uint64_t>(max_len, n * 16);
  }
}

namespace {

// A declared uncompressed size is believed only within bounds: no page
// above kMaxPageSize, and beyond kFreePageExpansion no more than
// kMaxPageExpansion times its compressed size.
Status check_page_sizes(const PageHeader& h, const std::string& column) {
  // Runs before the buffers are sized, so that a few damaged bytes in a header cannot demand a
  // huge allocation. The signs come first because the casts below would turn negative sizes into
  // enormous ones.
  if (h.uncompressed_page_size < 0 || h.compressed_page_size < 0)
    return fail("a page of column '" + column + "' has a negative size");
  uint64_t u = static_cast<uint64_t>(h.uncompressed_page_size);
  uint64_t c = static_cast<uint64_t>(h.compressed_page_size);
  // Dividing u avoids a product of c and the factor.
  if (u > kMaxPageSize || (u > kFreePageExpansion && u / kMaxPageExpansion > c))
    return fail("a page of column '" + column + "' declares an implausible size of " + std::to_string(u) + " bytes");
  return {};
}

}  // namespace

// Reads and decodes the dictionary page whose body starts at body, replacing any earlier
// dictionary. Callers have already checked that the compressed size is not negative and ends
// before data_end_.
Status ColumnChunkReader::load_dictionary(const PageHeader& h, uint64_t body) {
  if (!h.dictionary_page_header) return fail("a dictionary page has no dictionary header");
  const auto& d = *h.dictionary_page_header;
  if (d.num_values < 0) return fail("a dictionary page has a negative value count");
  if (d.encoding != Encoding::PLAIN && d.encoding != Encoding::PLAIN_DICTIONARY)
    return fail("a dictionary page uses an unsupported encoding");
  FW_TRY_STATUS(check_page_sizes(h, leaf_.dotted_path));
  if (d.num_values > kMaxPageValues) return fail("a dictionary page holds too many values");
  comp_buf_.resize(static_cast<size_t>(h.compressed_page_size));
  FW_TRY_STATUS(source_->read_at(body, comp_buf_.size(), comp_buf_.data()));
  std::vector<uint8_t> plain(static_cast<size_t>(h.uncompressed_page_size));
  if (codec_ == Codec::UNCOMPRESSED)
    plain.assign(comp_buf_.data(), comp_buf_.data() + comp_buf_.size());
  else
    FW_TRY_STATUS(decompress(codec_, comp_buf_.data(), comp_buf_.size(), plain.data(), plain.size()));
  // PLAIN is passed whatever the header said: PLAIN_DICTIONARY on a dictionary page is an older
  // label for plain values.
  auto dec = make_value_decoder(Encoding::PLAIN, leaf_.type, leaf_.type_length, plain.data(), plain.size(), nullptr);
  if (!dec) return dec.take_error();
  dictionary_.clear();
  dictionary_.width = width_;
  FW_TRY_STATUS((*dec)->decode(d.num_values, dictionary_));
  dict_loaded_ = true;
  // Remembering which page this dictionary came from lets next_page() pass over the same page
  // without decoding it again.
  dictionary_offset_ = body;
  // Tells a holder of something built from the dictionary, such as a batch reader's dictionary
  // array, that it is out of date.
  ++dictionary_version_;
  return {};
}

// Looks ahead over the chunk's headers to see whether one dictionary serves all its data pages. It
// walks with its own offset and leaves pos_ alone, so reading still starts where it would have.
// The dictionary it meets stays loaded, even if the answer turns out to be false.
Result<bool> ColumnChunkReader::every_page_uses_dictionary() {
  bool dictionary = false;
  for (uint64_t at = chunk_start_; at < chunk_end_;) {
    PageHeader h;
    size_t hs;
    FW_TRY_STATUS(read_header(at, &h, &hs));
    const uint64_t body = at + hs;
    if (h.compressed_page_size < 0 || body > data_end_ ||
        static_cast<uint64_t>(h.compressed_page_size) > data_end_ - body)
      return fail("a page of column '" + leaf_.dotted_path + "' runs past the end of its chunk");
    at = body + static_cast<uint64_t>(h.compressed_page_size);
    if (h.type == PageType::DICTIONARY_PAGE) {
      // Indices before and after it would refer to different dictionaries, so one shared array
      // could not represent the chunk.
      if (dictionary) return false;  // a second dictionary
      if (!dict_loaded_ || dictionary_offset_ != body) FW_TRY_STATUS(load_dictionary(h, body));
      dictionary = true;
      continue;
    }
    if (h.type != PageType::DATA_PAGE && h.type != PageType::DATA_PAGE_V2) continue;  // no values
    Encoding e;
    if (h.type == PageType::DATA_PAGE && h.data_page_header)
      e = h.data_page_header->encoding;
    else if (h.type == PageType::DATA_PAGE_V2 && h.data_page_header_v2)
      e = h.data_page_header_v2->encoding;
    else
      return false;  // malformed: the read proper reports it
    if (e != Encoding::PLAIN_DICTIONARY && e != Encoding::RLE_DICTIONARY) return false;
  }
  // Still false if the chunk had no dictionary page at all.
  return dictionary;
}

// Loads the dictionary ahead of a jump in skip(), which moves pos_ past the page that holds it.
// Without this, the page jumped to would fail for want of a dictionary.
Status ColumnChunkReader::ensure_dictionary() {
  if (dict_loaded_ || !offset_index_) return {};
  uint64_t first = static_cast<uint64_t>(offset_index_->page_locations.front().offset);
  // The index lists data pages; a gap between the chunk's start and the first of them is where a
  // dictionary page can be.
  if (chunk_start_ >= first) return {};
  PageHeader h;
  size_t hs;
  FW_TRY_STATUS(read_header(chunk_start_, &h, &hs));
  if (h.type != PageType::DICTIONARY_PAGE) return {};
  uint64_t body = chunk_start_ + hs;
  if (h.compressed_page_size < 0 || body > data_end_ ||
      static_cast<uint64_t>(h.compressed_page_size) > data_end_ - body)
    return fail("a page of column '" + leaf_.dotted_path + "' runs past the end of its chunk");
  return load_dictionary(h, body);
}

// Makes the data page at body the current one: unpacks it into page_buf_, points the level
// decoders at their sections and creates the value decoder. next_page() has checked the compressed
// size against the file. The page versions differ in that V1 compresses levels and values
// together, while V2 stores the levels uncompressed and gives their sizes in the header.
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
      // Swapping saves a copy, and comp_buf_ gets the old page's memory to reuse.
      page_buf_.swap(comp_buf_);
    } else {
      page_buf_.resize(uncomp);
      FW_TRY_STATUS(decompress(codec_, comp_buf_.data(), comp, page_buf_.data(), uncomp));
    }
    const uint8_t* p = page_buf_.data();
    const uint8_t* end = p + page_buf_.size();
    // Sets up one level decoder at p and moves p past its bytes. Repetition levels are stored
    // before definition levels, so the two calls below must keep that order.
    auto levels = [&](Encoding enc, int bits, LevelDecoder& dec) -> Status {
      if (enc == Encoding::RLE) {
        if (end - p < 4) return fail("a data page is cut short in its levels");
        uint32_t len;
        // The length prefix may lie at any address, so it is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&len, p, 4);
        p += 4;
        if (len > static_cast<uint64_t>(end - p)) return fail("a data page's levels run past its end");
        dec.init_rle(p, len, bits);
        p += len;
        return {};
      }
      if (enc == Encoding::BIT_PACKED) {
        // BIT_PACKED levels have no length prefix; the size follows from the count. Ten levels of
        // 3 bits take (30 + 7) / 8 = 4 bytes.
        uint64_t len = (static_cast<uint64_t>(num_values) * static_cast<uint64_t>(bits) + 7) / 8;
        if (len > static_cast<uint64_t>(end - p)) return fail("a data page's levels run past its end");
        dec.init_bit_packed(p, static_cast<size_t>(len), bits);
        p += len;
        return {};
      }
      return fail(std::string("levels encoded as ") + encoding_name(enc) + " are not supported");
    };
    if (leaf_.max_rep > 0)
      FW_TRY_STATUS(levels(d.repetition_level_encoding, rep_bits_, rep_dec_));
    else
      rep_dec_.init_zero();
    if (leaf_.max_def > 0)
      FW_TRY_STATUS(levels(d.definition_level_encoding, def_bits_, def_dec_));
    else
      def_dec_.init_zero();
    // Whatever the levels left over belongs to the values.
    values_data = p;
    values_size = static_cast<size_t>(end - p);
  } else {
    if (!h.data_page_header_v2) return fail("a data page has no data page header");
    const auto& d = *h.data_page_header_v2;
    num_values = d.num_values;
    encoding = d.encoding;
    if (num_values < 0 || num_values > kMaxPageValues || d.num_rows < 0 || d.num_nulls < 0)
      return fail("a data page has an implausible count");
    if (d.definition_levels_byte_length < 0 || d.repetition_levels_byte_length < 0)
      return fail("a data page has negative level sizes");
    size_t lv =
        static_cast<size_t>(d.definition_levels_byte_length) + static_cast<size_t>(d.repetition_levels_byte_length);
    // Keeps the subtractions of lv below from wrapping.
    if (lv > comp || lv > uncomp) return fail("a data page's levels are larger than the page");
    comp_buf_.resize(comp);
    FW_TRY_STATUS(source_->read_at(body, comp, comp_buf_.data()));
    bool compressed = d.is_compressed && codec_ != Codec::UNCOMPRESSED;
    // The page sizes include the levels. With uncomp 1000, comp 420 and lv 20, the 400 bytes after
    // the levels expand to 980.
    size_t vsize = compressed ? uncomp - lv : comp - lv;
    page_buf_.resize(lv + vsize);
    if (lv) std::memcpy(page_buf_.data(), comp_buf_.data(), lv);
    // A page of nothing but nulls may have no value bytes at all; then there is no compressed
    // stream to hand to the codec.
    if (compressed && (comp > lv || vsize > 0)) {
      FW_TRY_STATUS(decompress(codec_, comp_buf_.data() + lv, comp - lv, page_buf_.data() + lv, vsize));
    } else if (vsize) {
      std::memcpy(page_buf_.data() + lv, comp_buf_.data() + lv, vsize);
    }
    const uint8_t* p = page_buf_.data();
    size_t rl = static_cast<size_t>(d.repetition_levels_byte_length);
    size_t dl = static_cast<size_t>(d.definition_levels_byte_length);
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
  if ((encoding == Encoding::PLAIN_DICTIONARY || encoding == Encoding::RLE_DICTIONARY) && !dict_loaded_)
    return fail("the column '" + leaf_.dotted_path + "' has dictionary-encoded pages without a dictionary page");
  if (indices_only_) {
    if (encoding != Encoding::PLAIN_DICTIONARY && encoding != Encoding::RLE_DICTIONARY) {
      // Set before failing so that this case can be told from real damage and the read repeated
      // without dictionary arrays.
      met_plain_page_ = true;
      return fail("the column '" + leaf_.dotted_path + "' has pages that are not dictionary-encoded");
    }
    values_ = make_dictionary_index_decoder(values_data, values_size, dictionary_.count);
    // Counts entries, nulls included, and not stored values.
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

// Moves to the next data page that has entries and answers false at the end of the chunk. Rows of
// pages passed over whole are added to *skipped; a budget of 0 loads the very next data page.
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
    // Advanced before the page is handled, so each continue below moves on to the following page.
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
      // -1 stands for unknown. A V1 page of a repeated column counts its entries, which says
      // nothing about rows.
      int64_t rows = -1;
      if (h.type == PageType::DATA_PAGE_V2 && h.data_page_header_v2)
        rows = h.data_page_header_v2->num_rows;
      else if (h.type == PageType::DATA_PAGE && h.data_page_header && leaf_.max_rep == 0)
        rows = h.data_page_header->num_values;
      // With a budget of 250 and pages of 100 rows, two pages are passed over and the third is
      // loaded, leaving 50 rows for skip() to decode. A budget used up exactly still loads the
      // page after.
      if (rows >= 0 && rows <= skip_budget) {
        *skipped += rows;
        skip_budget -= rows;
        current_row_ += rows;
        continue;
      }
    }
    FW_TRY_STATUS(start_data_page(h, body));
    // An empty page is passed over, so true promises at least one entry.
    if (entries_left_ == 0) continue;
    return true;
  }
}

// n counts the values actually stored, that is the entries at the maximum definition level.
// Without out the values are still consumed, to keep the decoder in step with the levels.
Status ColumnChunkReader::decode_values(int64_t n, LeafData* out) {
  if (n == 0) return {};
  if (out) {
    // Dictionary indices take 4 bytes each, whatever the width of the column's own type.
    out->values.width = indices_only_ ? 4 : width_;
    return values_->decode(n, out->values);
  }
  scratch_.width = width_;
  return values_->skip(n, scratch_);
}

// A result below n means that the chunk ended.
Result<int64_t> ColumnChunkReader::read(int64_t n, LeafData& out) { return advance(n, &out); }

// Passes over n rows by the cheapest means available: a jump through the offset index, then whole
// pages by their headers, then decoding and discarding. Returns fewer than n if the chunk ends
// first.
Result<int64_t> ColumnChunkReader::skip(int64_t n) {
  int64_t skipped = 0;
  // With an offset index, jump straight to the page that holds the target
  // row when it lies beyond the pages already read.
  if (offset_index_ && n > 0) {
    const auto& locs = offset_index_->page_locations;
    int64_t target = current_row_ + n;
    // Ends at the last page that starts at or before the target. With pages starting at rows 0,
    // 1000 and 2000, current_row_ 100 and n 2150, the target is 2250: it jumps to row 2000, counts
    // 1900 rows as skipped and leaves 250 to the loop below.
    size_t p = 0;
    while (p + 1 < locs.size() && locs[p + 1].first_row_index <= target) ++p;
    // A jump goes forward only; if the target lies in the page being read, that page starts at or
    // before current_row_ and the test fails.
    if (locs[p].first_row_index > current_row_ && static_cast<uint64_t>(locs[p].offset) >= pos_ &&
        static_cast<uint64_t>(locs[p].offset) < chunk_end_) {
      FW_TRY_STATUS(ensure_dictionary());
      skipped = locs[p].first_row_index - current_row_;
      current_row_ = locs[p].first_row_index;
      pos_ = static_cast<uint64_t>(locs[p].offset);
      // Drops what was left of the old page, levels and values alike, so that the loop loads the
      // page at the new position.
      entries_left_ = 0;
      stage_pos_ = stage_len_ = 0;
      values_.reset();
    }
  }
  while (skipped < n) {
    // Whole pages can be passed over only when nothing of the current page is pending, neither
    // undecoded entries nor staged levels.
    if (entries_left_ == 0 && stage_pos_ == stage_len_) {
      int64_t passed = 0;
      FW_TRY(bool got, next_page(n - skipped, &passed));
      skipped += passed;
      if (!got) break;
      continue;
    }
    // Small steps bound the memory used for values that are thrown away.
    int64_t step = std::min<int64_t>(n - skipped, 4096);
    FW_TRY(int64_t k, advance(step, nullptr));
    if (k == 0) break;
    skipped += k;
  }
  return skipped;
}

// Consumes up to n rows, appending them to out or dropping them if out is null, and returns how
// many there were. Flat columns have one entry per row and can be cut anywhere; repeated ones need
// their levels examined to find where rows end.
Result<int64_t> ColumnChunkReader::advance(int64_t n, LeafData* out) {
  int64_t done = 0;
  if (leaf_.max_rep == 0) {
    while (done < n) {
      if (entries_left_ == 0) {
        int64_t unused = 0;
        FW_TRY(bool got, next_page(0, &unused));
        if (!got) break;
      }
      int64_t k = std::min(n - done, entries_left_);
      if (!out) k = std::min<int64_t>(k, 4096);
      int64_t nonnull = k;
      const int16_t maxd = leaf_.max_def;
      // Entries all defined so far leave `def` empty; it is filled in at
      // the first entry that is not.
      const bool all_defined_so_far = !out || out->def.empty();
      // If take_run() accounts for the next k levels as one run of the maximum, no level is
      // written out and nonnull keeps its value of k.
      if (maxd > 0 && !(all_defined_so_far && def_dec_.take_run(maxd, k))) {
        int16_t* dst;
        if (out && !all_defined_so_far) {
          size_t base = out->def.size();
          out->def.resize(base + static_cast<size_t>(k));
          dst = out->def.data() + base;
        } else {
          // Levels go to a side buffer when they are being skipped, or when they may turn out to
          // be all defined and not needed in out.
          tmp_def_.resize(static_cast<size_t>(k));
          dst = tmp_def_.data();
        }
        FW_TRY_STATUS(def_dec_.get(dst, k));
        nonnull = 0;
        bool over = false;
        for (int64_t i = 0; i < k; ++i) {
          nonnull += dst[i] == maxd;
          over |= dst[i] > maxd;
        }
        if (over) return fail("the column '" + leaf_.dotted_path + "' has levels above its maximum");
        // The first null makes the levels explicit: after 5000 defined entries, a step of 100 with
        // 3 nulls gives 5000 copies of maxd followed by the 100 real levels. This relies on
        // out->entries still excluding the current step.
        if (out && all_defined_so_far && nonnull != k) {
          out->def.reserve(static_cast<size_t>(out->entries + k));
          out->def.assign(static_cast<size_t>(out->entries), maxd);
          out->def.insert(out->def.end(), dst, dst + k);
        }
      }
      FW_TRY_STATUS(decode_values(nonnull, out));
      if (out) {
        out->entries += k;
        out->rows += k;
      }
      entries_left_ -= k;
      done += k;
      current_row_ += k;
    }
    return done;
  }
  // Repeated: a row starts at each repetition level 0.
  bool first = true;
  for (;;) {
    if (stage_pos_ == stage_len_) {
      if (entries_left_ == 0) {
        int64_t unused = 0;
        FW_TRY(bool got, next_page(0, &unused));
        if (!got) break;
      }
      // Levels are staged in batches because the end of a row shows only when the next one begins,
      // and that entry must remain available to the next call.
      size_t m = static_cast<size_t>(std::min<int64_t>(entries_left_, 1024));
      stage_rep_.resize(m);
      stage_def_.resize(m);
      FW_TRY_STATUS(rep_dec_.get(stage_rep_.data(), static_cast<int64_t>(m)));
      FW_TRY_STATUS(def_dec_.get(stage_def_.data(), static_cast<int64_t>(m)));
      stage_pos_ = 0;
      stage_len_ = m;
      // Staged entries no longer count here, which is why skip() looks at the stage as well.
      entries_left_ -= static_cast<int64_t>(m);
    }
    size_t a = stage_pos_;
    size_t b = a;
    bool stop = false;
    for (; b < stage_len_; ++b) {
      int16_t r = stage_rep_[b];
      if (r == 0) {
        // The level 0 after the n-th row belongs to the next row. For n = 2 and repetition levels
        // 0 1 1 0 1 0, five entries are taken and the sixth stays staged.
        if (done == n) {
          stop = true;
          break;
        }
        ++done;
      } else if (first && done == 0) {
        // The first entry of a call must open a row: earlier calls stop in front of a 0, and a
        // chunk cannot begin in the middle of a row.
        return fail("the column '" + leaf_.dotted_path + "' has repetition levels that do not start a row");
      }
      first = false;
      if (r > leaf_.max_rep || stage_def_[b] > leaf_.max_def)
        return fail("the column '" + leaf_.dotted_path + "' has levels above its maximum");
    }
    int64_t nonnull = 0;
    // Entries below the maximum definition level are nulls or empty lists and have no stored
    // value.
    for (size_t e = a; e < b; ++e) nonnull += stage_def_[e] == leaf_.max_def;
    FW_TRY_STATUS(decode_values(nonnull, out));
    if (out) {
      // A single row can hold any number of entries, so limiting the rows would not limit the
      // memory.
      if (out->entries + static_cast<int64_t>(b - a) > kMaxReadEntries)
        return fail("the column '" + leaf_.dotted_path + "' holds too many values to read at once");
      out->rep.insert(out->rep.end(), stage_rep_.begin() + static_cast<long>(a),
                      stage_rep_.begin() + static_cast<long>(b));
      out->def.insert(out->def.end(), stage_def_.begin() + static_cast<long>(a),
                      stage_def_.begin() + static_cast<long>(b));
      out->entries += static_cast<int64_t>(b - a);
    }
    // Without a stop the stage is used up, and the row may continue in the next batch or even the
    // next page.
    stage_pos_ = b;
    if (stop) break;
  }
  // Rows are added once at the end, because one row can span several rounds of the loop.
  if (out) out->rows += done;
  current_row_ += done;
  return done;
}

}  // namespace fw::parquet
