/*
 * Collects small writes in memory and passes them to the descriptor in large pieces. The owner
 * must end with flush(), since destruction does not write out the rest.
 */
#include "viewer/buffered_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::viewer {

BufferedFileWriter::BufferedFileWriter(int fd, size_t capacity) : fd_(fd), capacity_(capacity ? capacity : 1) {
  buffer_.reserve(capacity_);
}

Status BufferedFileWriter::write_out(const char* data, size_t size) {
  if (int err = write_all(fd_, std::string_view(data, size)); err != 0) return fail(errno_text(err));
  return {};
}

Status BufferedFileWriter::write(std::string_view bytes) {
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_.append(bytes);
    return {};
  }
  // What is buffered goes out first, so the file keeps the order of the calls.
  FW_TRY_STATUS(flush());
  // Bytes as many as the buffer holds go straight to the file.
  if (bytes.size() >= capacity_) return write_out(bytes.data(), bytes.size());
  buffer_.append(bytes);
  return {};
}

Status BufferedFileWriter::flush() {
  if (buffer_.empty()) return {};
  Status s = write_out(buffer_.data(), buffer_.size());
  // Cleared after a failure too, so a later flush does not repeat these bytes.
  buffer_.clear();
  return s;
}

}  // namespace fw::viewer
