#pragma once
// What the ORC and Avro readers share: a read-only file with bounded reads,
// and the block decompressors both formats name. Every size that comes from
// the file is checked against the bytes that are really there and against a
// cap before anything is allocated for it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::convert::detail {

// The most bytes one decompressed block, stream or stripe may grow to.
inline constexpr uint64_t kMaxInflatedBlock = uint64_t{1} << 30;

class InputFile {
 public:
  // The system's error text alone when the file cannot be opened.
  static Result<std::unique_ptr<InputFile>> open(const std::filesystem::path& path);

  uint64_t size() const { return size_; }
  // Exactly `length` bytes at `offset`; a range past the end fails.
  Result<std::string> read(uint64_t offset, uint64_t length) const;

 private:
  InputFile(Fd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  Fd fd_;
  uint64_t size_;
};

// The bytes of one decompressed stream or block with a read position.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return p_ >= end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  Result<uint8_t> byte();
  Result<std::string_view> take(uint64_t n);
  // Base-128 varints, the signed form zigzag-encoded.
  Result<uint64_t> uvarint();
  Result<int64_t> svarint();

 private:
  const char* p_ = nullptr;
  const char* end_ = nullptr;
};

enum class Codec { None, Deflate, Snappy, Zstd, Lz4Block, Lzo, Xz, Bzip2 };

// Decompresses one block; the output never exceeds `cap` bytes (LZ4 and LZO
// blocks, which declare no size, take a buffer of `cap` bytes: keep it small).
Result<std::string> decompress(Codec codec, std::string_view in, uint64_t cap);

// "12 MB" (or "256 KB") for sentences.
std::string megabytes(uint64_t bytes);

}  // namespace fw::convert::detail
