#pragma once
// A file descriptor closed when it goes out of scope, and writing all of a
// text to a descriptor.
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

}  // namespace fw
