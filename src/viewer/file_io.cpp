#include "viewer/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/helpers.hpp"

namespace fw::viewer {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string errno_text() { return std::strerror(errno); }

// Length of the valid UTF-8 sequence at `p` (1–4), or 0 when the bytes there
// do not start one; `max_prefix` is set to the length of the longest valid
// prefix, which is replaced by a single U+FFFD.
size_t utf8_sequence(const unsigned char* p, size_t left, size_t& max_prefix) {
  const unsigned char c = p[0];
  max_prefix = 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    const unsigned char x = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    max_prefix = i + 1;
  }
  return need;
}

size_t ascii_prefix(const char* data, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string file_not_open_error() { return "That file is no longer open"; }

Result<std::string> read_file_head(const std::filesystem::path& path, size_t n) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail(errno_text());
  std::string out(n, '\0');
  ssize_t got;
  do {
    got = ::read(f.fd, out.data(), n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(errno_text());
  out.resize(static_cast<size_t>(got));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = ascii_prefix(bytes.data(), bytes.size());
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      i += 1 + ascii_prefix(bytes.data() + i + 1, bytes.size() - i - 1);
      continue;
    }
    size_t prefix;
    const size_t len = utf8_sequence(p + i, bytes.size() - i, prefix);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t ascii = ascii_prefix(bytes.data() + i, bytes.size() - i);
    size_t j = i + ascii;
    // Extend over valid multi-byte sequences too, so valid text is copied in
    // one piece.
    size_t prefix = 0;
    while (j < bytes.size()) {
      if (p[j] < 0x80) {
        ++j;
        continue;
      }
      const size_t len = utf8_sequence(p + j, bytes.size() - j, prefix);
      if (len == 0) break;
      j += len;
    }
    out.append(bytes.data() + i, j - i);
    if (j >= bytes.size()) break;
    out.append("\xEF\xBF\xBD");
    i = j + prefix;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string strip_bom_lossy(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return utf8_lossy(bytes);
}

Result<size_t> read_range_into(const std::filesystem::path& path, uint64_t start, uint64_t end, std::string& buffer) {
  if (start >= end) return size_t{0};
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return fail("Cannot open file: " + errno_text());
  const size_t want = static_cast<size_t>(end - start);
  if (buffer.size() < want) buffer.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(f.fd, buffer.data() + got, want - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read failed: " + errno_text());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<std::string> read_range_bytes(const std::filesystem::path& path, uint64_t start, uint64_t end) {
  std::string out;
  FW_TRY(size_t got, read_range_into(path, start, end, out));
  out.resize(got);
  return out;
}

namespace {
uint64_t mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}
}  // namespace

uint64_t file_mtime_ms(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return mtime_of(st);
}

Result<FileStat> stat_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text());
  return FileStat{static_cast<uint64_t>(st.st_size), mtime_of(st)};
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const auto tmp = fw::temp_sibling_name(target);
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (f.fd < 0) return fail(fw::write_failed_message(errno_text()));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = fw::write_failed_message(errno_text());
      ::unlink(tmp.c_str());
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0 || ::close(f.fd) != 0) {
    f.fd = -1;
    std::string err = fw::write_failed_message(errno_text());
    ::unlink(tmp.c_str());
    return fail(err);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string err = fw::write_failed_message(errno_text());
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}

}  // namespace fw::viewer
