// Dictionary pages and the values and indices of dictionary-encoded pages.
#include <algorithm>
#include <cstring>

#include "parquet/codec.hpp"
#include "parquet/column_reader.hpp"
#include "parquet/decoder/bit_reading.hpp"
#include "parquet/decoder/pages.hpp"
#include "parquet/decoder/value_decoders.hpp"

namespace fw::parquet {

using decoder::kDecodeBudget;

namespace {

// The index section of a dictionary-encoded page: the indices' bit width in
// one byte, then the RLE / bit-packed hybrid.
class IndexStream {
 public:
  // A zero-length section has no width byte to read, and no index is wider than 32 bits. The
  // constructor cannot return a Status, so it sets bad_ and the first get() or skip() reports it.
  // With 11 bytes that start with 5, the other 10 are read as runs of 5-bit indices.
  IndexStream(const uint8_t* data, size_t size) {
    if (size == 0 || data[0] > 32) {
      bad_ = true;
      return;
    }
    rle_.reset(data + 1, size - 1, data[0]);
  }
  Status get(uint32_t* out, int64_t n) {
    if (bad_) return fail("dictionary indices are malformed");
    if (rle_.get(out, n) != n) return fail("a page holds fewer dictionary indices than its levels need");
    return {};
  }
  // Skipping decodes into scratch_ and drops the result, so a short page is still noticed. Skipped
  // indices are not compared with the dictionary's size.
  Status skip(int64_t n) {
    scratch_.resize(static_cast<size_t>(n));
    return get(scratch_.data(), n);
  }

 private:
  RleDecoder rle_;
  std::vector<uint32_t> scratch_;
  bool bad_ = false;
};

// Turns indices into copies of dictionary entries. The entries come in two layouts: a positive
// width means they lie side by side in `fixed`, and width 0 means entry k is the stretch of
// `bytes` from offsets[k] to offsets[k + 1].
class DictDecoder : public ValueDecoder {
 public:
  DictDecoder(const ValueBuffer* dict, const uint8_t* data, size_t size) : dict_(dict), indices_(data, size) {}

  Status decode(int64_t n, ValueBuffer& out) override {
    // The code below reads idx[n - 1] and casts n - 1 to unsigned, so it needs at least one value.
    if (n <= 0) return {};
    idx_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(indices_.get(idx_.data(), n));
    const uint32_t* idx = idx_.data();
    // One check of the largest index covers the whole batch and keeps the copy loops free of
    // tests. With 3 entries, index 2 passes and 3 fails; with an empty dictionary even index 0
    // fails.
    uint32_t worst = 0;
    for (int64_t i = 0; i < n; ++i) worst = std::max(worst, idx[i]);
    if (worst >= static_cast<uint64_t>(dict_->count)) return fail("a dictionary index points past the dictionary");
    // The values are looked up in one pass into room made once; a read
    // fails once what it added before its last value passes the budget.
    const size_t w = static_cast<size_t>(dict_->width);
    if (w > 0) {
      // Counting n - 1 values lets a single value through whatever its width.
      if (static_cast<uint64_t>(n - 1) * w > kDecodeBudget) return fail("the values of one read are too large");
      const size_t at = out.fixed.size();
      out.fixed.resize(at + static_cast<size_t>(n) * w);
      uint8_t* dst = out.fixed.data() + at;
      const uint8_t* src = dict_->fixed.data();
      // A constant size lets the compiler turn each memcpy into one load and store, which a size
      // known only at run time prevents.
      if (w == 4) {
        for (int64_t i = 0; i < n; ++i) std::memcpy(dst + i * 4, src + static_cast<size_t>(idx[i]) * 4, 4);
      } else if (w == 8) {
        for (int64_t i = 0; i < n; ++i) std::memcpy(dst + i * 8, src + static_cast<size_t>(idx[i]) * 8, 8);
      } else {
        for (int64_t i = 0; i < n; ++i)
          std::memcpy(dst + static_cast<size_t>(i) * w, src + static_cast<size_t>(idx[i]) * w, w);
      }
      out.count += n;
      return {};
    }
    const int64_t* off = dict_->offsets.data();
    uint64_t total = 0;
    // The last value's length is added only after the budget check. Lengths 3, 5 and 2 are checked
    // as 8, then room is made for 10.
    for (int64_t i = 0; i + 1 < n; ++i) total += static_cast<uint64_t>(off[idx[i] + 1] - off[idx[i]]);
    if (total > kDecodeBudget) return fail("the values of one read are too large");
    total += static_cast<uint64_t>(off[idx[n - 1] + 1] - off[idx[n - 1]]);
    size_t pos = out.bytes.size();
    out.bytes.resize(pos + total);
    const size_t first = out.offsets.size();
    out.offsets.resize(first + static_cast<size_t>(n));
    uint8_t* bytes = out.bytes.data();
    int64_t* offsets = out.offsets.data() + first;
    const uint8_t* src = dict_->bytes.data();
    for (int64_t i = 0; i < n; ++i) {
      const size_t len = static_cast<size_t>(off[idx[i] + 1] - off[idx[i]]);
      // An empty value copies nothing, and when no entry has bytes src may be null, which memcpy
      // does not allow even for length 0.
      if (len) std::memcpy(bytes + pos, src + off[idx[i]], len);
      pos += len;
      // Each stored offset is the end of its value, which is also the start of the next. From pos
      // 0, lengths 3, 0 and 2 store 3, 3 and 5.
      offsets[i] = static_cast<int64_t>(pos);
    }
    out.count += n;
    return {};
  }

  Status skip(int64_t n, ValueBuffer&) override { return indices_.skip(n); }

 private:
  // Borrowed: start_data_page passes the reader's own dictionary_, so this decoder sees any later
  // change to it.
  const ValueBuffer* dict_;
  IndexStream indices_;
  std::vector<uint32_t> idx_;
};

// Delivers the indices themselves as 4-byte integers in out.fixed, for a reader in indices_only_
// mode. It needs the dictionary's size but none of its values.
class DictIndexDecoder : public ValueDecoder {
 public:
  DictIndexDecoder(const uint8_t* data, size_t size, int64_t count) : count_(count), indices_(data, size) {}

  Status decode(int64_t n, ValueBuffer& out) override {
    const size_t at = out.fixed.size();
    out.fixed.resize(at + static_cast<size_t>(n) * 4);
    // The indices are decoded straight into the output, without a buffer in between.
    auto* idx = reinterpret_cast<uint32_t*>(out.fixed.data() + at);
    FW_TRY_STATUS(indices_.get(idx, n));
    uint32_t worst = 0;
    for (int64_t i = 0; i < n; ++i) worst = std::max(worst, idx[i]);
    // With n == 0 `worst` stays 0, which would wrongly fail against an empty dictionary; hence the
    // test of n.
    if (n > 0 && worst >= static_cast<uint64_t>(count_)) return fail("a dictionary index points past the dictionary");
    out.count += n;
    return {};
  }

  Status skip(int64_t n, ValueBuffer&) override { return indices_.skip(n); }

 private:
  int64_t count_;
  IndexStream indices_;
};

}  // namespace

std::unique_ptr<ValueDecoder> make_dictionary_index_decoder(const uint8_t* data, size_t size,
                                                            int64_t dictionary_count) {
  return std::make_unique<DictIndexDecoder>(data, size, dictionary_count);
}

namespace decoder {

std::unique_ptr<ValueDecoder> make_dictionary_decoder(const ValueBuffer* dictionary, const uint8_t* data, size_t size) {
  return std::make_unique<DictDecoder>(dictionary, data, size);
}

}  // namespace decoder

using decoder::check_page_sizes;

// Reads, decompresses and decodes the dictionary page whose bytes start at file offset `body`,
// just past its header. The loaded flag, offset and version are set last, so a first load that
// fails leaves dict_loaded_ false.
Status ColumnChunkReader::load_dictionary(const PageHeader& h, uint64_t body) {
  if (!h.dictionary_page_header) return fail("a dictionary page has no dictionary header");
  const auto& d = *h.dictionary_page_header;
  if (d.num_values < 0) return fail("a dictionary page has a negative value count");
  // In a dictionary page PLAIN_DICTIONARY is the older name for plain values, so both are decoded
  // as PLAIN below.
  if (d.encoding != Encoding::PLAIN && d.encoding != Encoding::PLAIN_DICTIONARY)
    return fail("a dictionary page uses an unsupported encoding");
  // This must come before the resizes: a negative size cast to size_t would ask for an enormous
  // buffer.
  FW_TRY_STATUS(check_page_sizes(h, leaf_.dotted_path));
  if (d.num_values > kMaxPageValues) return fail("a dictionary page holds too many values");
  comp_buf_.resize(static_cast<size_t>(h.compressed_page_size));
  FW_TRY_STATUS(source_->read_at(body, comp_buf_.size(), comp_buf_.data()));
  std::vector<uint8_t> plain(static_cast<size_t>(h.uncompressed_page_size));
  if (codec_ == Codec::UNCOMPRESSED)
    plain.assign(comp_buf_.data(), comp_buf_.data() + comp_buf_.size());
  else
    FW_TRY_STATUS(decompress(codec_, comp_buf_.data(), comp_buf_.size(), plain.data(), plain.size()));
  // The decoder keeps pointers into `plain`, so `plain` has to live until decode() has filled
  // dictionary_.
  auto dec = make_value_decoder(Encoding::PLAIN, leaf_.type, leaf_.type_length, plain.data(), plain.size(), nullptr);
  if (!dec) return dec.take_error();
  dictionary_.clear();
  dictionary_.width = width_;
  FW_TRY_STATUS((*dec)->decode(d.num_values, dictionary_));
  dict_loaded_ = true;
  // The body offset identifies the loaded page, so next_page and every_page_uses_dictionary can
  // tell when they meet it again and need not load it twice.
  dictionary_offset_ = body;
  ++dictionary_version_;
  return {};
}

// Walks the chunk's page headers with its own cursor, leaving pos_ alone, and stops at the first
// data page in another encoding. Data page bodies are not read, but a dictionary page met on the
// way is loaded. A chunk without a dictionary page answers false.
Result<bool> ColumnChunkReader::every_page_uses_dictionary() {
  bool dictionary = false;
  for (uint64_t at = chunk_start_; at < chunk_end_;) {
    PageHeader h;
    size_t hs;
    FW_TRY_STATUS(read_header(at, &h, &hs));
    const uint64_t body = at + hs;
    // Comparing with what is left after `body` avoids a sum that could wrap, and testing body
    // first keeps the subtraction from going below zero. With data_end_ at 1000 and body at 990, a
    // size of 20 fails because only 10 bytes remain.
    if (h.compressed_page_size < 0 || body > data_end_ ||
        static_cast<uint64_t>(h.compressed_page_size) > data_end_ - body)
      return fail("a page of column '" + leaf_.dotted_path + "' runs past the end of its chunk");
    at = body + static_cast<uint64_t>(h.compressed_page_size);
    if (h.type == PageType::DICTIONARY_PAGE) {
      // The same index could stand for different values under two dictionaries.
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
  return dictionary;
}

// With an offset index, the first listed data page may start after the chunk does, and the
// dictionary page sits in that gap. It is loaded from there, for reads that do not walk the chunk
// from its start. page_locations must not be empty here.
Status ColumnChunkReader::ensure_dictionary() {
  if (dict_loaded_ || !offset_index_) return {};
  uint64_t first = static_cast<uint64_t>(offset_index_->page_locations.front().offset);
  if (chunk_start_ >= first) return {};
  PageHeader h;
  size_t hs;
  FW_TRY_STATUS(read_header(chunk_start_, &h, &hs));
  // Another kind of page in the gap is no error here; a dictionary-encoded page met later without
  // a dictionary fails in start_data_page.
  if (h.type != PageType::DICTIONARY_PAGE) return {};
  uint64_t body = chunk_start_ + hs;
  if (h.compressed_page_size < 0 || body > data_end_ ||
      static_cast<uint64_t>(h.compressed_page_size) > data_end_ - body)
    return fail("a page of column '" + leaf_.dotted_path + "' runs past the end of its chunk");
  return load_dictionary(h, body);
}

}  // namespace fw::parquet
