/*
 * Serves byte ranges from a file descriptor or a memory string; both sources check a range against
 * the known size first, then fill the caller's buffer completely or fail.
 */
#include "parquet/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace fw::parquet {

Result<std::shared_ptr<LocalFileSource>> LocalFileSource::open(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("Cannot open '" + path + "': " + errno_text());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail("Cannot open '" + path + "': " + errno_text());
  auto s = std::shared_ptr<LocalFileSource>(new LocalFileSource);
  s->fd_ = std::move(fd);
  // The size is taken once here, and read_at() measures ranges against it from then on.
  s->size_ = static_cast<uint64_t>(st.st_size);
  return s;
}

LocalFileSource::~LocalFileSource() = default;

Status LocalFileSource::read_at(uint64_t offset, uint64_t length, uint8_t* out) {
  // Subtracting after the first test avoids offset + length, which could wrap around.
  if (offset > size_ || length > size_ - offset) return fail("a read reaches past the end of the file");
  uint64_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, hence the loop; it moves no shared file position,
    // so threads can share the descriptor.
    ssize_t n = ::pread(fd_.get(), out + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read error: " + errno_text());
    }
    if (n == 0) return fail("the file ended early (was it changed while open?)");
    done += static_cast<uint64_t>(n);
  }
  return {};
}

Status MemorySource::read_at(uint64_t offset, uint64_t length, uint8_t* out) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) return fail("a read reaches past the end of the file");
  if (length == 0) return {};
  std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(length));
  return {};
}

}  // namespace fw::parquet
