#pragma once
// One window per user: the first window run holds a lock in the private
// runtime folder and listens on a socket beside it; a later launch finds the
// lock taken, asks the running window to come to the front and exits, so two
// windows never write over each other's settings.
//
//   <private temporary folder>/window.lock   flock(2), held for the whole run
//   <private temporary folder>/window.sock   Unix socket: "raise\n" → "raised\n"
#include <filesystem>
#include <optional>

#include "app/result.hpp"

namespace fw::instance {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

  // The listening socket; readable when a later launch knocks.
  int listen_fd() const { return listen_fd_; }
  // Accepts one knock and answers it; true when it asked for the window to
  // be raised. Never blocks for long on a peer that says nothing.
  bool answer_one();

 private:
  friend Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& dir);
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// The lock of the window run in `dir` (created private when missing), or
// nothing when another run holds it.
Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& dir);

// Asks the run that holds the lock in `dir` to raise its window; waits a few
// seconds at most for it to answer.
Status ask_to_raise(const std::filesystem::path& dir);

}  // namespace fw::instance
