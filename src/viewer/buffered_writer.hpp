#pragma once
// Writes to an open file descriptor through one buffer (1 MiB by default),
// for the viewers' saves and exports that stream many small lines. Errors
// carry only the system's description, so each caller words its own
// sentence ("Write failed: {}", "Flush failed: {}").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::viewer {

class BufferedFileWriter {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 20;
  explicit BufferedFileWriter(int fd, size_t capacity = kDefaultCapacity);

  // Adds the bytes; a full buffer is written out first (the failure of
  // that write is this call's error).
  Status write(std::string_view bytes);
  Status put(char c) { return write(std::string_view(&c, 1)); }
  // Writes out whatever is buffered.
  Status flush();
  // Bytes handed to write() so far.
  uint64_t written() const { return written_; }

 private:
  Status write_out(const char* data, size_t size);

  int fd_;
  size_t capacity_;
  std::string buffer_;
  uint64_t written_ = 0;
};

}  // namespace fw::viewer
