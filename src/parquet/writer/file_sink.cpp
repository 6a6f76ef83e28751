#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.hpp"
#include "parquet/writer.hpp"

namespace fw::parquet {

namespace {

// Every this many bytes, the range written since is handed to the disk.
constexpr uint64_t kHandOverBytes = 16u << 20;

}  // namespace

Result<std::unique_ptr<FileSink>> FileSink::create(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail("Cannot create '" + path + "': " + errno_text());
  auto s = std::unique_ptr<FileSink>(new FileSink);
  s->fd_ = std::move(fd);
  return s;
}

FileSink::~FileSink() = default;

Status FileSink::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_.get(), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    done += static_cast<size_t>(n);
  }
  position_ += size;
  hand_to_disk();
  return {};
}

Status FileSink::write_pieces(const std::vector<std::string_view>& pieces) {
  std::vector<iovec> io;
  io.reserve(pieces.size());
  uint64_t total = 0;
  for (std::string_view p : pieces) {
    if (p.empty()) continue;
    io.push_back(iovec{const_cast<char*>(p.data()), p.size()});
    total += p.size();
  }
  size_t first = 0;
  while (first < io.size()) {
    const int count = static_cast<int>(std::min<size_t>(io.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd_.get(), io.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    // Past the pieces written whole; a piece written in part goes on from
    // where it stopped.
    size_t left = static_cast<size_t>(n);
    while (first < io.size() && left >= io[first].iov_len) left -= io[first++].iov_len;
    if (left > 0) {
      io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
      io[first].iov_len -= left;
    }
  }
  position_ += total;
  hand_to_disk();
  return {};
}

void FileSink::hand_to_disk() {
  if (position_ - handed_ < kHandOverBytes) return;
#ifdef __linux__
  // Starts the write-back of the range and returns; a failure here shows
  // again in the closing sync, which is what reports it.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(handed_), static_cast<off_t>(position_ - handed_),
                          SYNC_FILE_RANGE_WRITE);
#endif
  handed_ = position_;
}

Status FileSink::sync() {
  if (::fsync(fd_.get()) != 0) return fail(errno_text());
  return {};
}

Status FileSink::close() {
  if (int err = fd_.close_now(); err != 0) return fail(errno_text(err));
  return {};
}

}  // namespace fw::parquet
