/*
 * Reads heads and byte ranges of files, cleans up text and reports size and modification time. The
 * range reads all end in the descriptor form of read_range_into, reached through a shared
 * descriptor or through a path opened for that one read. System failures come back as error
 * results carrying the system's text.
 */
#include "viewer/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/helpers.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::viewer {

std::string file_not_open_error() { return "That file is no longer open"; }

Result<std::string> read_file_head(const std::filesystem::path& path, size_t n) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail(errno_text());
  std::string out(n, '\0');
  ssize_t got;
  do {
    // Only an interrupted call is repeated; a short read is accepted as it is, and an empty file
    // gives an empty string.
    got = ::read(f.get(), out.data(), n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(errno_text());
  out.resize(static_cast<size_t>(got));
  return out;
}

std::string strip_bom_lossy(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return utf8_lossy(bytes);
}

Result<size_t> read_range_into(int fd, uint64_t start, uint64_t end, std::string& buffer) {
  if (start >= end) return size_t{0};
  const size_t want = static_cast<size_t>(end - start);
  // A larger buffer keeps its size and its old bytes past the count returned, so callers must use
  // that count and not `buffer.size()`.
  if (buffer.size() < want) buffer.resize(want);
  size_t got = 0;
  while (got < want) {
    // Positioned reads leave the descriptor's file offset alone, so readers sharing it do not
    // disturb each other. If 10 bytes are wanted and 6 arrive, the next call asks for 4 at `start
    // + 6`.
    ssize_t n = ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read failed: " + errno_text());
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Result<size_t> read_range_into(const std::filesystem::path& path, uint64_t start, uint64_t end, std::string& buffer) {
  if (start >= end) return size_t{0};
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail("Cannot open file: " + errno_text());
  return read_range_into(f.get(), start, end, buffer);
}

Result<SharedFd> open_shared(const std::filesystem::path& path) {
  auto f = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f->valid()) return fail("Cannot open file: " + errno_text());
  return SharedFd(std::move(f));
}

Result<SharedFd> RangeSource::descriptor() const {
  if (fd_) return fd_;
  return open_shared(path_);
}

Result<size_t> RangeSource::read_into(uint64_t start, uint64_t end, std::string& buffer) const {
  if (fd_) return read_range_into(fd_->get(), start, end, buffer);
  // Without a descriptor each read opens the path anew, so two reads may see different files if
  // the path was replaced in between.
  return read_range_into(path_, start, end, buffer);
}

Result<std::string> read_range_bytes(const std::filesystem::path& path, uint64_t start, uint64_t end) {
  std::string out;
  FW_TRY(size_t got, read_range_into(path, start, end, out));
  out.resize(got);
  return out;
}

namespace {
uint64_t mtime_of(const struct stat& st) {
  // A time before 1970 becomes 0, since the cast to unsigned would wrap. Otherwise 12 s and
  // 345,678,901 ns give 12345 ms.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}
}  // namespace

Result<FileStat> stat_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text());
  return FileStat{static_cast<uint64_t>(st.st_size), mtime_of(st)};
}

}  // namespace fw::viewer
