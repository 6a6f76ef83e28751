#pragma once
// A buffered reader of one file that knows the absolute offset of its next
// byte and, while counting is on, the line it stands on (line feeds passed).
// Every reader of the inspector that walks a file by position uses it; each
// lives for one operation on one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

class PositionReader {
 public:
  // Opens `path` at `offset`; the line counter starts at `first_line`,
  // counting on. Fails with "Cannot read {}: {}" when the file cannot be
  // opened and with the system's error text when it cannot be positioned;
  // without `name_file`, an open failure is the system's error text alone.
  static Result<PositionReader> open(const fs::path& path, uint64_t offset, uint64_t first_line = 0,
                                     size_t buffer_bytes = kBlockBytes, bool name_file = true);

  // Whether unread bytes are buffered (false at the end of the file);
  // refills only when the buffer is used up. A failed read: its error text.
  Result<bool> fill();
  const char* data() const { return buf_.get() + pos_; }
  size_t available() const { return len_ - pos_; }
  // Moves over n buffered bytes (n ≤ available()).
  void consume(size_t n);
  // The next byte, consumed; -1 at the end of the file.
  Result<int> next();
  // The next byte without consuming it; -1 at the end of the file.
  Result<int> peek();

  uint64_t offset() const { return offset_; }
  uint64_t line() const { return line_; }
  void set_counting(bool on) { counting_ = on; }
  void set_line(uint64_t line) { line_ = line; }

 private:
  Fd fd_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, pos_ = 0, len_ = 0;
  uint64_t offset_ = 0, line_ = 0;
  bool counting_ = true;
};

// Moves over tab, line feed, form feed, carriage return and space; stops
// before any other byte or at the end of the file.
Status skip_whitespace(PositionReader& reader);

// Reads the rest of the current line (up to the next line feed or the end
// of the file) and consumes its line feed, keeping in `out` only the line's
// bytes at positions skip to skip + limit − 1. Answers none at the end of the
// file (nothing left to read), else the line's length without the line feed.
// Memory stays bounded by `limit` whatever the line's length.
Result<std::optional<uint64_t>> read_line_window(PositionReader& reader, uint64_t skip, uint64_t limit,
                                                 std::string& out);

// Moves past `count` line feeds without keeping any byte; stops early at the
// end of the file. Answers the number of lines passed.
Result<uint64_t> skip_lines(PositionReader& reader, uint64_t count);

}  // namespace fw::jsonlarge
