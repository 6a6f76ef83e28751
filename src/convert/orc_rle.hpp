#pragma once
// Reading ORC streams: the chunked compression undone one chunk at a time
// as values are read, and the run-length decoders of bytes, booleans, and
// integers in the first and second versions of the integer encoding. Each
// fails with a sentence when its stream ends early or holds a run it
// cannot hold.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/result.hpp"
#include "convert/orc_avro_common.hpp"

namespace fw::convert::orc {

// The codec of a compression kind of the file's postscript.
detail::Codec orc_codec(uint32_t compression);

// The bytes of one stream. A compressed stream is a series of chunks, each
// with a three-byte header holding its length and whether it is stored as
// is; only the chunk being read is kept decompressed.
class StreamReader {
 public:
  StreamReader() = default;
  StreamReader(std::string_view raw, uint32_t compression, uint64_t block_size)
      : raw_(raw), compression_(compression), block_size_(block_size) {
    if (compression == 0) {
      chunk_ = raw;
      raw_ = {};
    }
  }

  Result<uint8_t> byte() {
    while (pos_ == chunk_.size()) FW_TRY_STATUS(next_chunk());
    return static_cast<uint8_t>(chunk_[pos_++]);
  }
  // `n` bytes, valid until the next read.
  Result<std::string_view> take(uint64_t n);
  Result<uint64_t> uvarint();
  Result<int64_t> svarint();
  // Every byte left, failing once they pass `limit`.
  Result<std::string> rest(uint64_t limit);

 private:
  Status next_chunk();

  std::string_view raw_;  // compressed chunks not yet read
  uint32_t compression_ = 0;
  uint64_t block_size_ = 0;
  std::string owned_;  // the current chunk, decompressed
  std::string_view chunk_;
  size_t pos_ = 0;
  std::string scratch_;  // a value that spans chunks
};

using ByteReader = StreamReader;

class ByteRleDecoder {
 public:
  ByteRleDecoder() = default;
  explicit ByteRleDecoder(StreamReader in) : in_(std::move(in)) {}
  Status next(uint8_t* out, int64_t n);

 private:
  ByteReader in_;
  int64_t left_ = 0;
  bool repeat_ = false;
  uint8_t value_ = 0;
};

// Booleans packed most significant bit first over a byte run-length stream.
class BoolRleDecoder {
 public:
  BoolRleDecoder() = default;
  explicit BoolRleDecoder(StreamReader in) : bytes_(std::move(in)) {}
  Result<bool> next();

 private:
  ByteRleDecoder bytes_;
  uint8_t current_ = 0;
  int bits_left_ = 0;
};

class IntRleDecoder {
 public:
  IntRleDecoder() = default;
  IntRleDecoder(StreamReader in, bool v2, bool is_signed) : in_(std::move(in)), v2_(v2), signed_(is_signed) {}
  Status next(int64_t* out, int64_t n);

 private:
  Status refill();
  Status refill_v1();
  Status refill_v2();
  Result<uint64_t> read_be(int bytes);
  Status unpack(int width, int64_t count, int64_t* out);
  // One base-128 value, zigzag-decoded when the column is signed.
  Result<int64_t> value_varint();

  ByteReader in_;
  bool v2_ = false;
  bool signed_ = false;
  // The decoded values of the current run.
  int64_t run_[512];
  int64_t run_size_ = 0;
  int64_t run_pos_ = 0;
};

}  // namespace fw::convert::orc
