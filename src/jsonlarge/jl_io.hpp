#pragma once
// Small file and text helpers shared by the inspector's readers and writers:
// an owned file descriptor with buffered writing, the system's error text,
// lossy UTF-8 decoding and the millisecond counts the records carry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_index.hpp"

namespace fw::jsonlarge {

namespace fs = std::filesystem;

// Progress of one background job: what it has done, what it runs towards
// (0 when unknown) and the flag that asks it to stop. Written by the job,
// read by the status poll without a lock. The line index (shared with the
// JSONL viewer) reports through the same record.
using JobProgress = fw::jsonl::ScanProgress;
using fw::jsonl::Block;
using fw::jsonl::block_for_line;
using fw::jsonl::block_for_offset;
using fw::jsonl::jsonl_index_build;
using fw::jsonl::kBlockLines;
using fw::jsonl::kBlockSpan;
using fw::jsonl::kParallelIndexBytes;
using fw::jsonl::LineIndex;

inline constexpr size_t kBlockBytes = 1 << 20;  // every job reads and writes 1 MiB at a time
inline constexpr const char* kCancelled = "Cancelled";

// Whole seconds × 1000 plus the sub-second nanoseconds ÷ 1,000,000.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

// The base descriptor owner with the opening and reading this folder's
// jobs use.
class Fd : public fw::Fd {
 public:
  using fw::Fd::Fd;
  Fd() = default;

  explicit operator bool() const { return valid(); }
  // Closes now; errno is kept.
  void close();

  // Opens for reading; on failure the result is closed and errno is kept.
  static Fd open_read(const fs::path& path);
  // Creates or truncates for writing with the given mode (before the umask);
  // on failure the result is closed and errno is kept.
  static Fd create(const fs::path& path, int mode = 0666);

  // Reads up to n bytes, retrying on EINTR; 0 at the end of the file. A
  // failure answers -1 with errno kept.
  long read_some(void* buf, size_t n) const;
};

// Writes through a buffer of a fixed size: small writes collect in the
// buffer, a write that does not fit goes straight to the file after it.
class BufferedWriter {
 public:
  BufferedWriter(int fd, size_t capacity);
  // The failure is the errno value of the write; nothing more is written after one.
  bool write(const void* data, size_t n);
  bool put(char c) {
    if (len_ < buf_.size()) {
      buf_[len_++] = c;
      ++written_;
      return true;
    }
    return write(&c, 1);
  }
  bool flush();
  int error() const { return err_; }
  uint64_t written() const { return written_; }
  // Room for direct appends into the buffer (the formatter's hot path).
  char* reserve(size_t n);
  void commit(size_t n) {
    len_ += n;
    written_ += n;
  }

 private:
  bool write_all(const char* p, size_t n);
  int fd_;
  std::vector<char> buf_;
  size_t len_ = 0;
  uint64_t written_ = 0;
  int err_ = 0;
};

}  // namespace fw::jsonlarge
