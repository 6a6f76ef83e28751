/*
 * Walks a file through one buffer while keeping the absolute offset and line number in step with
 * the bytes passed. Callers loop over fill, look at the buffered bytes, then consume what they
 * used; the helpers for whitespace, line windows and line skipping all work this way, so a run or
 * line may cross any number of refills.
 */
#include "jsonlarge/position_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jsonlarge/scan.hpp"

namespace fw::jsonlarge {

namespace {}  // namespace

Result<PositionReader> PositionReader::open(const fs::path& path, uint64_t offset, uint64_t first_line,
                                            size_t buffer_bytes, bool name_file) {
  PositionReader r;
  r.fd_ = Fd::open_read(path);
  if (!r.fd_) {
    if (!name_file) return fail(errno_text(errno));
    return fail("Cannot read " + path_text(path) + ": " + errno_text(errno));
  }
  if (offset > 0 && ::lseek(r.fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_text(errno));
  r.cap_ = buffer_bytes;
  r.buf_.reset(new char[buffer_bytes]);
  r.offset_ = offset;
  r.line_ = first_line;
  return r;
}

Result<bool> PositionReader::fill() {
  if (pos_ < len_) return true;
  long n = fd_.read_some(buf_.get(), cap_);
  // A failed read returns before the positions change. A successful one overwrites the buffer, so
  // pointers from data() do not outlive a refill.
  if (n < 0) return fail(errno_text(errno));
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return n > 0;
}

void PositionReader::consume(size_t n) {
  // Must run before pos_ moves, since it counts the line feeds in the very bytes being passed.
  if (counting_) line_ += count_line_feeds(buf_.get() + pos_, n);
  pos_ += n;
  offset_ += n;
}

Result<int> PositionReader::next() {
  FW_TRY(bool more, fill());
  if (!more) return -1;
  // Going through unsigned char keeps byte 0xFF as 255, distinct from the -1 that marks the end.
  unsigned char c = static_cast<unsigned char>(buf_[pos_]);
  consume(1);
  return static_cast<int>(c);
}

Result<int> PositionReader::peek() {
  FW_TRY(bool more, fill());
  if (!more) return -1;
  return static_cast<int>(static_cast<unsigned char>(buf_[pos_]));
}

Status skip_whitespace(PositionReader& reader) {
  for (;;) {
    FW_TRY(bool more, reader.fill());
    if (!more) return {};
    const char* p = reader.data();
    size_t n = reader.available(), i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\t' || p[i] == '\r' || p[i] == '\f')) ++i;
    reader.consume(i);
    if (i < n) return {};
  }
}

Result<std::optional<uint64_t>> read_line_window(PositionReader& reader, uint64_t skip, uint64_t limit,
                                                 std::string& out) {
  out.clear();
  // Tells the end of the file (none) from an empty line, which has a line feed to consume and
  // answers 0.
  FW_TRY(bool any, reader.fill());
  if (!any) return std::optional<uint64_t>();
  uint64_t length = 0;
  for (;;) {
    FW_TRY(bool more, reader.fill());
    if (!more) return std::optional<uint64_t>(length);
    const char* p = reader.data();
    size_t n = reader.available();
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    size_t chunk = lf ? static_cast<size_t>(lf - p) : n;
    // The part of [length, length + chunk) that falls in [skip, skip + limit).
    uint64_t want_end = limit > UINT64_MAX - skip ? UINT64_MAX : skip + limit;
    // `length` is the line position of p[0]. With skip 5 and limit 4, a first piece of 7 bytes
    // gives positions 5 and 6, and the next piece gives 7 and 8; later pieces only add to the
    // length.
    uint64_t from = std::max(length, skip), to = std::min(length + chunk, want_end);
    if (from < to) out.append(p + (from - length), static_cast<size_t>(to - from));
    length += chunk;
    reader.consume(lf ? chunk + 1 : chunk);
    if (lf) return std::optional<uint64_t>(length);
  }
}

Result<uint64_t> skip_lines(PositionReader& reader, uint64_t count) {
  uint64_t passed = 0;
  while (passed < count) {
    FW_TRY(bool more, reader.fill());
    if (!more) break;
    const char* p = reader.data();
    size_t n = reader.available(), i = 0;
    while (passed < count) {
      const void* hit = std::memchr(p + i, '\n', n - i);
      if (!hit) {
        // The rest of the buffer holds no line feed: it is consumed but not counted, so skipping 3
        // lines in "a\nb" answers 1 and ends at the end of the file.
        i = n;
        break;
      }
      i = static_cast<size_t>(static_cast<const char*>(hit) - p) + 1;
      ++passed;
    }
    reader.consume(i);
  }
  return passed;
}

}  // namespace fw::jsonlarge
