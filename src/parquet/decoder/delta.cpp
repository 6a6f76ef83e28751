// DELTA_BINARY_PACKED and the byte-array encodings built on it.
#include <algorithm>
#include <cstring>

#include "parquet/decoder/bit_reading.hpp"
#include "parquet/decoder/value_decoders.hpp"
#include "parquet/encoding.hpp"

namespace fw::parquet {

using decoder::kDecodeBudget;
using decoder::read_bits;
using decoder::read_uleb;
using decoder::read_zigzag;

// ---- DELTA_BINARY_PACKED ---------------------------------------------------------

Status DeltaBitPackDecoder::init(const uint8_t* data, size_t size) {
  // Parses the header and sets up state so that the first delta triggers loading of a block. The
  // data is not copied, so it must outlive the decoder.
  begin_ = p_ = data;
  end_ = data + size;
  uint64_t total;
  if (!read_uleb(p_, end_, &block_size_) || !read_uleb(p_, end_, &miniblocks_) || !read_uleb(p_, end_, &total) ||
      !read_zigzag(p_, end_, &last_))
    return fail("a delta-encoded header is cut short");
  // These limits make per_mini_ a non-zero multiple of 32, so a miniblock of any bit width fills
  // whole bytes. A block of 128 with 4 miniblocks gives 32 values each. The cap of 1048576 also
  // holds widths_ to at most 32768 entries.
  if (block_size_ == 0 || block_size_ % 128 != 0 || block_size_ > (1u << 20) || miniblocks_ == 0 ||
      block_size_ % miniblocks_ != 0 || (block_size_ / miniblocks_) % 32 != 0)
    return fail("a delta-encoded header is malformed");
  if (total > static_cast<uint64_t>(INT64_MAX)) return fail("a delta-encoded header is malformed");
  per_mini_ = block_size_ / miniblocks_;
  remaining_ = static_cast<int64_t>(total);
  // The first value sits in the header itself and has no delta, so get must hand it out before
  // touching a block.
  first_pending_ = total > 0;
  // Marks the current block as used up, which makes next_miniblock read a block header first.
  mini_index_ = miniblocks_;
  mini_left_ = 0;
  header_size_ = static_cast<size_t>(p_ - begin_);
  widths_.assign(static_cast<size_t>(miniblocks_), 0);
  return {};
}

// A block opens with its minimum delta, followed by one width byte per miniblock; the packed
// deltas come after these.
Status DeltaBitPackDecoder::next_block() {
  if (!read_zigzag(p_, end_, &min_delta_)) return fail("delta-encoded data is cut short");
  if (static_cast<uint64_t>(end_ - p_) < miniblocks_) return fail("delta-encoded data is cut short");
  std::memcpy(widths_.data(), p_, static_cast<size_t>(miniblocks_));
  p_ += miniblocks_;
  mini_index_ = 0;
  return {};
}

// Selects the next miniblock and moves p_ past its packed bytes, loading a new block when the
// current one has no miniblocks left.
Status DeltaBitPackDecoder::next_miniblock() {
  if (mini_index_ >= miniblocks_) FW_TRY_STATUS(next_block());
  int w = widths_[static_cast<size_t>(mini_index_++)];
  if (w > 64) return fail("delta-encoded data has a bit width above 64");
  mini_width_ = w;
  uint64_t bytes = per_mini_ * static_cast<uint64_t>(w) / 8;
  uint64_t avail = static_cast<uint64_t>(end_ - p_);
  uint64_t values = per_mini_;
  // The last miniblock may lack its padding, so only the values that fit count. With 32 values of
  // 5 bits, 20 bytes are expected; if 10 remain, 16 values are usable.
  if (bytes > avail) {
    values = w ? avail * 8 / static_cast<uint64_t>(w) : per_mini_;
    bytes = avail;
  }
  mini_data_ = p_;
  mini_bit_ = 0;
  mini_left_ = values;
  p_ += bytes;
  if (values == 0) return fail("delta-encoded data is cut short");
  return {};
}

// Rebuilds values by adding the block's minimum delta and the packed remainder to the previous
// value. The running state carries over, so a page can be read in several calls.
Status DeltaBitPackDecoder::get(int64_t* out, int64_t n, bool width32) {
  if (n > remaining_) return fail("a page holds fewer delta-encoded values than its levels need");
  for (int64_t i = 0; i < n; ++i) {
    if (first_pending_) {
      first_pending_ = false;
      out[i] = width32 ? static_cast<int32_t>(last_) : last_;
      continue;
    }
    // Loaded only when a delta is needed, so nothing is read beyond the last value.
    if (mini_left_ == 0) FW_TRY_STATUS(next_miniblock());
    // p_ already stands at the end of this miniblock, so the difference is its size and keeps
    // read_bits inside it.
    size_t size = static_cast<size_t>(p_ - mini_data_);
    uint64_t packed = read_bits(mini_data_, size, mini_bit_, mini_width_);
    mini_bit_ += static_cast<uint64_t>(mini_width_);
    --mini_left_;
    // The sum is unsigned because wrapping is part of the encoding and signed overflow would be
    // undefined. With width32 it wraps at 32 bits: 2147483647 plus 1 becomes -2147483648.
    uint64_t v = static_cast<uint64_t>(last_) + static_cast<uint64_t>(min_delta_) + packed;
    last_ = width32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
    out[i] = last_;
  }
  remaining_ -= n;
  return {};
}

// Finds where the encoded run ends by hopping over block headers and widths without unpacking,
// leaving the decoder's own position alone. The byte-array decoders need this to locate the data
// that follows.
Result<size_t> DeltaBitPackDecoder::total_size() const {
  const uint8_t* p = begin_ + header_size_;
  uint64_t total = static_cast<uint64_t>(remaining_) + (first_pending_ ? 0 : 1);
  // total_size is asked right after init, when nothing was read yet.
  uint64_t deltas = total > 0 ? total - 1 : 0;
  while (deltas > 0) {
    int64_t md;
    if (!read_zigzag(p, end_, &md)) return fail("delta-encoded data is cut short");
    if (static_cast<uint64_t>(end_ - p) < miniblocks_) return fail("delta-encoded data is cut short");
    const uint8_t* widths = p;
    p += miniblocks_;
    // Stops at the last miniblock in use. For 200 values in blocks of 128 with 4 miniblocks there
    // are 199 deltas: the first block leaves 71, and the second needs three miniblocks. A partly
    // used miniblock still counts with its full bytes.
    for (uint64_t m = 0; m < miniblocks_ && deltas > 0; ++m) {
      uint64_t bytes = per_mini_ * widths[m] / 8;
      uint64_t avail = static_cast<uint64_t>(end_ - p);
      p += std::min(bytes, avail);
      deltas -= std::min(deltas, per_mini_);
    }
  }
  return static_cast<size_t>(p - begin_);
}

namespace {

// Unpacks into 64-bit integers and appends each as 4 or 8 bytes in the host's byte order.
class DeltaIntDecoder : public ValueDecoder {
 public:
  DeltaIntDecoder(bool width32) : width32_(width32) {}
  Status init(const uint8_t* data, size_t size) { return d_.init(data, size); }
  Status decode(int64_t n, ValueBuffer& out) override {
    vals_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(d_.get(vals_.data(), n, width32_));
    for (int64_t v : vals_) {
      if (width32_) {
        int32_t x = static_cast<int32_t>(v);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&x);
        out.fixed.insert(out.fixed.end(), b, b + 4);
      } else {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        out.fixed.insert(out.fixed.end(), b, b + 8);
      }
    }
    out.count += n;
    return {};
  }

 private:
  bool width32_;
  DeltaBitPackDecoder d_;
  std::vector<int64_t> vals_;
};

// The page holds all lengths as one delta run, then the bytes of the values back to back. p_ moves
// through those bytes in step with the lengths.
class DeltaLengthDecoder : public ValueDecoder {
 public:
  Status init(const uint8_t* data, size_t size) {
    FW_TRY_STATUS(lengths_.init(data, size));
    // Asked before any length is taken, as total_size requires.
    FW_TRY(size_t off, lengths_.total_size());
    p_ = data + off;
    end_ = data + size;
    return {};
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    lens_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(lengths_.get(lens_.data(), n, true));
    for (int64_t len : lens_) {
      // Checked against what is left after earlier values, so p_ never passes end_. Lengths are
      // read as 32-bit integers and can come out negative.
      if (len < 0 || static_cast<uint64_t>(len) > static_cast<uint64_t>(end_ - p_))
        return fail("a byte array runs past the end of its page");
      out.append_bytes(p_, static_cast<size_t>(len));
      p_ += len;
    }
    return {};
  }
  const uint8_t* end_of_data() const { return p_; }

 private:
  DeltaBitPackDecoder lengths_;
  std::vector<int64_t> lens_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Each value is a prefix of the previous value plus a stored suffix. After "apple", prefix length
// 3 and suffix "ly" give "apply". The prefix lengths come first, followed by the suffixes in the
// layout DeltaLengthDecoder reads.
class DeltaByteArrayDecoder : public ValueDecoder {
 public:
  explicit DeltaByteArrayDecoder(int fixed_width) : fixed_width_(fixed_width) {}
  Status init(const uint8_t* data, size_t size) {
    FW_TRY_STATUS(prefixes_.init(data, size));
    FW_TRY(size_t off, prefixes_.total_size());
    return suffixes_.init(data + off, size - off);
  }
  Status decode(int64_t n, ValueBuffer& out) override {
    pre_.resize(static_cast<size_t>(n));
    FW_TRY_STATUS(prefixes_.get(pre_.data(), n, true));
    // Emptied for each batch so that bytes_at(i) below matches the i-th prefix of this call.
    scratch_.clear();
    FW_TRY_STATUS(suffixes_.decode(n, scratch_));
    for (int64_t i = 0; i < n; ++i) {
      int64_t pre = pre_[static_cast<size_t>(i)];
      // last_ starts empty, so the first value must have prefix length 0. It survives between
      // calls, because the first value of a batch may build on the last one of the batch before.
      if (pre < 0 || static_cast<size_t>(pre) > last_.size())
        return fail("a delta byte array prefix is longer than the previous value");
      last_.resize(static_cast<size_t>(pre));
      std::string_view suffix = scratch_.bytes_at(i);
      last_.append(suffix);
      if (last_.size() > (1u << 30)) return fail("a byte array is too large");
      // Tested per value, as shared prefixes let a small page expand into far more bytes than it
      // holds.
      if (out.fixed.size() + out.bytes.size() > kDecodeBudget) return fail("the values of one read are too large");
      if (fixed_width_ > 0) {
        if (static_cast<int>(last_.size()) != fixed_width_) return fail("a fixed-length value has the wrong length");
        out.fixed.insert(out.fixed.end(), last_.begin(), last_.end());
        ++out.count;
      } else {
        out.append_bytes(reinterpret_cast<const uint8_t*>(last_.data()), last_.size());
      }
    }
    return {};
  }

 private:
  int fixed_width_;
  DeltaBitPackDecoder prefixes_;
  DeltaLengthDecoder suffixes_;
  std::vector<int64_t> pre_;
  ValueBuffer scratch_;
  std::string last_;
};

}  // namespace

namespace decoder {

// The factories return a decoder only after its init succeeded. It keeps pointers into `data`, so
// the page buffer must stay alive and unchanged while the decoder is in use.
Result<std::unique_ptr<ValueDecoder>> make_delta_int_decoder(bool width32, const uint8_t* data, size_t size) {
  auto d = std::make_unique<DeltaIntDecoder>(width32);
  FW_TRY_STATUS(d->init(data, size));
  return std::unique_ptr<ValueDecoder>(std::move(d));
}

Result<std::unique_ptr<ValueDecoder>> make_delta_length_decoder(const uint8_t* data, size_t size) {
  auto d = std::make_unique<DeltaLengthDecoder>();
  FW_TRY_STATUS(d->init(data, size));
  return std::unique_ptr<ValueDecoder>(std::move(d));
}

Result<std::unique_ptr<ValueDecoder>> make_delta_byte_array_decoder(int fixed_width, const uint8_t* data, size_t size) {
  auto d = std::make_unique<DeltaByteArrayDecoder>(fixed_width);
  FW_TRY_STATUS(d->init(data, size));
  return std::unique_ptr<ValueDecoder>(std::move(d));
}

}  // namespace decoder

}  // namespace fw::parquet
