#pragma once
// A file descriptor closed when it goes out of scope, and writing all of a
// text to a descriptor or reading all of one.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; answers 0 or the error number of close.
  int close_now();
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, again after an interruption. Answers 0, or the error
// number of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, std::string_view bytes);

// What read_all brought: the bytes, and 0 or the error number of the read
// that failed (the bytes before it are kept). EFBIG when the descriptor held
// more than the limit: reading stopped once more than `limit` bytes came.
struct ReadAll {
  std::string bytes;
  int error = 0;
};
// For a caller whose size check comes elsewhere (a regular file it measured).
inline constexpr size_t kNoReadLimit = static_cast<size_t>(-1);

// Reads from `fd` up to its end, again after an interruption.
ReadAll read_all(int fd, size_t limit);

}  // namespace fw
