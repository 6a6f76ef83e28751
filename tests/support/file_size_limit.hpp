#pragma once
// A full disk for a test to meet without filling one: while a FileSizeLimit
// lives, a write of this process past `bytes` into any file fails with EFBIG
// (kFileSizeLimitText), as a write to a full disk fails, instead of raising
// SIGXFSZ. Only for single-threaded stretches of a test.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace fw::test {

// How a write past the limit is told (base/os_error.hpp).
inline constexpr const char* kFileSizeLimitText =
    "the file would grow past the file-size limit this program runs under; raise the limit (ulimit -f) or write a "
    "smaller file";

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  struct rlimit before_ {};
  sighandler_t previous_handler_ = SIG_DFL;
};

}  // namespace fw::test
