#include "jsonlarge/jl_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fw::jsonlarge {

std::string sys_error_text(int err) { return std::error_code(err, std::system_category()).message(); }

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (ns < 0) ns = 0;
  uint64_t u = static_cast<uint64_t>(ns);
  return (u / 1000000000ULL) * 1000ULL + (u % 1000000000ULL) / 1000000ULL;
}

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or the negative length
// of its maximal invalid subpart (1 to 3).
int utf8_step(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) return -i;
    unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    const auto* run = p;
    while (p < end && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p >= end) break;
    int step = utf8_step(p, end);
    if (step > 0) {
      out.append(reinterpret_cast<const char*>(p), step);
      p += step;
    } else {
      out += "\xEF\xBF\xBD";
      p += -step;
    }
  }
  return out;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int step = utf8_step(p, end);
    if (step < 0) return false;
    p += step;
  }
  return true;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view utf8_prefix(std::string_view text, size_t n) {
  size_t i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() { close(); }

void Fd::close() {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = -1;
}

Fd Fd::open_read(const fs::path& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

Fd Fd::create(const fs::path& path, int mode) {
  return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

long Fd::read_some(void* buf, size_t n) const {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

BufferedWriter::BufferedWriter(int fd, size_t capacity) : fd_(fd), buf_(capacity) {}

bool BufferedWriter::write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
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
    if (buf_.size() < n) buf_.resize(n);
  }
  return buf_.data() + len_;
}

bool BufferedWriter::flush() {
  if (err_) return false;
  if (len_ == 0) return true;
  bool ok = write_all(buf_.data(), len_);
  len_ = 0;
  return ok;
}

}  // namespace fw::jsonlarge
