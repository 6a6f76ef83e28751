/*
 * Measures elapsed time, opens and reads files, and collects small writes in a buffer. The writer
 * flushes before it writes around the buffer, which keeps the bytes in order, and its first error
 * blocks later writes. It has no destructor that flushes, so its user must call flush() last and
 * check the answer.
 */
#include "jsonlarge/jl_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw::jsonlarge {

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (ns < 0) ns = 0;
  uint64_t u = static_cast<uint64_t>(ns);
  // Rounds down: 2,345,678,901 ns gives 2 × 1000 + 345 = 2345 ms.
  return (u / 1000000000ULL) * 1000ULL + (u % 1000000000ULL) / 1000000ULL;
}

void Fd::close() {
  // Closing may change errno, which a caller's error path may still need to read.
  const int saved = errno;
  close_now();
  errno = saved;
}

Fd Fd::open_read(const fs::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

Fd Fd::create(const fs::path& path, int mode) {
  return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

long Fd::read_some(void* buf, size_t n) const {
  for (;;) {
    ssize_t r = ::read(get(), buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

BufferedWriter::BufferedWriter(int fd, size_t capacity) : fd_(fd), buf_(capacity) {}

bool BufferedWriter::write_all(const char* p, size_t n) {
  if (int err = fw::write_all(fd_, std::string_view(p, n)); err != 0) {
    err_ = err;
    return false;
  }
  return true;
}

bool BufferedWriter::write(const void* data, size_t n) {
  if (err_) return false;
  const char* p = static_cast<const char*>(data);
  if (n <= buf_.size() - len_) {
    std::memcpy(buf_.data() + len_, p, n);
    len_ += n;
    written_ += n;
    return true;
  }
  if (!flush()) return false;
  // With a capacity of 8 and 6 bytes held, a write of 3 flushes the 6 and is buffered; a write of
  // 8 goes straight to the file.
  if (n < buf_.size()) {
    std::memcpy(buf_.data(), p, n);
    len_ = n;
  } else if (!write_all(p, n)) {
    return false;
  }
  written_ += n;
  return true;
}

char* BufferedWriter::reserve(size_t n) {
  if (err_) return nullptr;
  if (buf_.size() - len_ < n) {
    if (!flush()) return nullptr;
    // Resizing only happens on an emptied buffer. The pointer holds until the next write, and the
    // bytes count only after commit().
    if (buf_.size() < n) buf_.resize(n);
  }
  return buf_.data() + len_;
}

bool BufferedWriter::flush() {
  if (err_) return false;
  if (len_ == 0) return true;
  bool ok = write_all(buf_.data(), len_);
  // Cleared on failure too; the recorded error keeps later writes from leaving a gap.
  len_ = 0;
  return ok;
}

}  // namespace fw::jsonlarge
