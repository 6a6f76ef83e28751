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
#include <utility>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::instance {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) = delete;

  // The listening socket; readable when a later launch knocks.
  int listen_fd() const { return listen_fd_.get(); }
  // Accepts one knock and answers it; true when it asked for the window to
  // be raised. Never blocks for long on a peer that says nothing.
  bool answer_one();

 private:
  friend Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& dir);
  InstanceLock(Fd lock_fd, Fd listen_fd) : lock_fd_(std::move(lock_fd)), listen_fd_(std::move(listen_fd)) {}
  // The socket closes before the lock is let go.
  Fd lock_fd_;
  Fd listen_fd_;
};

// The lock of the window run in `dir` (created private when missing), or
// nothing when another run holds it.
Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& dir);

// Asks the run that holds the lock in `dir` to raise its window; waits a few
// seconds at most for it to answer.
Status ask_to_raise(const std::filesystem::path& dir);

}  // namespace fw::instance
