#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "parquet/writer.hpp"

namespace fw::parquet {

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
      return fail("write failed: " + errno_text());
    }
    done += static_cast<size_t>(n);
  }
  position_ += size;
  return {};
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
