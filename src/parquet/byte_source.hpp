#pragma once
// Where the bytes of a Parquet file come from. The reader asks for ranges by
// offset; a local file answers with pread, a remote file through its byte
// cache. Implementations are safe to read from several threads at once.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::parquet {

using ByteRange = std::pair<uint64_t, uint64_t>;  // [start, end)

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset` into `out`; a range past the end
  // of the file fails.
  virtual Status read_at(uint64_t offset, uint64_t length, uint8_t* out) = 0;
  // Announces the ranges the next reads will touch, so that a source with
  // costly reads can fetch them together. Local sources ignore it.
  virtual Status prefetch(const std::vector<ByteRange>& ranges) {
    (void)ranges;
    return {};
  }
};

// A local file read with pread; the descriptor is closed with the object.
class LocalFileSource : public ByteSource {
 public:
  // Errors: "Cannot open '{path}': {system error}".
  static Result<std::shared_ptr<LocalFileSource>> open(const std::string& path);
  ~LocalFileSource() override;
  uint64_t size() const override { return size_; }
  Status read_at(uint64_t offset, uint64_t length, uint8_t* out) override;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  uint64_t size_ = 0;
};

// Bytes already in memory (tests, the fuzz target, footer caches).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Status read_at(uint64_t offset, uint64_t length, uint8_t* out) override;

 private:
  std::string bytes_;
};

}  // namespace fw::parquet
