/*
 * Keeps one window per folder with a file lock and a Unix socket beside it. The first run takes
 * the lock in `acquire`, then binds the socket; a later run gets no lock and uses `ask_to_raise`
 * to send "raise" over the socket. The first run replies through `answer_one`, whose result tells
 * its caller to raise the window. The lock alone decides who is first; the socket only carries the
 * message.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/paths.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::instance {

namespace {

constexpr const char* kLockName = "window.lock";
constexpr const char* kSocketName = "window.sock";
constexpr int kAnswerMillis = 5000;

Result<sockaddr_un> socket_address(const std::filesystem::path& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir / kSocketName).string();
  // The terminating NUL must fit too, so a path as long as the array is already refused.
  if (path.size() >= sizeof address.sun_path)
    return fail("The folder " + dir.string() + " is too deep for the window's socket.");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Waits for `fd` to become readable (or writable) within `millis`.
bool wait_for(int fd, short events, int millis) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, millis);
  } while (n < 0 && errno == EINTR);
  // Also true when the peer has hung up; the `recv` that follows then reports it.
  return n == 1;
}

// Whether a run holds the lock in `dir` now.
bool lock_held(const std::filesystem::path& dir) {
  Fd fd(::open((dir / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  // A shared lock is refused only while another descriptor holds the exclusive one. If it is
  // granted, it goes again when `fd` closes.
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

// Serves at most one waiting connection. The listening socket does not block, so without a
// connection this returns false at once.
bool InstanceLock::answer_one() {
  Fd accepted(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.valid()) return false;
  const int peer = accepted.get();
  char request[16] = {};
  bool raise = false;
  // Bounded to a second, so that a peer that connects and sends nothing cannot hold up the caller
  // for long.
  if (wait_for(peer, POLLIN, 1000)) {
    ssize_t n = ::recv(peer, request, sizeof request - 1, 0);
    raise = n > 0 && std::string_view(request, static_cast<size_t>(n)) == "raise\n";
  }
  if (raise) (void)::send(peer, "raised\n", 7, MSG_NOSIGNAL);
  return raise;
}

// An empty optional means that another run holds the lock, which is no error. The order matters:
// only the holder of the lock may remove and bind the socket.
Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& dir) {
  FW_TRY_STATUS(paths::ensure_private_dir(dir));
  const std::filesystem::path lock_path = dir / kLockName;
  Fd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd.valid()) return fail("Cannot open " + lock_path.string() + ": " + errno_text() + ".");
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
    return fail("Cannot lock " + lock_path.string() + ": " + errno_text() + ".");
  }
  // The lock is ours, so a socket file left there belongs to a run that ended.
  FW_TRY(sockaddr_un address, socket_address(dir));
  ::unlink(address.sun_path);
  Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_fd.valid() || ::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd.get(), 8) != 0)
    return fail(std::string("Cannot listen on ") + address.sun_path + ": " + errno_text() + ".");
  // The lock lasts as long as its descriptor is open, so the returned object must be kept for the
  // whole run.
  return std::optional<InstanceLock>(InstanceLock(std::move(lock_fd), std::move(listen_fd)));
}

Status ask_to_raise(const std::filesystem::path& dir) {
  FW_TRY(sockaddr_un address, socket_address(dir));
  // The running window binds its socket right after taking the lock; a
  // launch in that moment tries again for a little while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMillis);
  for (;;) {
    // Each attempt uses a new socket, as one whose connect failed should not be used again.
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return fail("Cannot make a socket: " + errno_text() + ".");
    const int fd = sock.get();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char answer[16] = {};
      ssize_t n = -1;
      if (::send(fd, "raise\n", 6, MSG_NOSIGNAL) == 6 && wait_for(fd, POLLIN, kAnswerMillis))
        n = ::recv(fd, answer, sizeof answer - 1, 0);
      sock.close_now();
      if (n > 0 && std::string_view(answer, static_cast<size_t>(n)) == "raised\n") return {};
      return fail("The running Fennowick window did not answer.");
    }
    // Saved first, because closing the socket may change `errno`.
    const int error = errno;
    sock.close_now();
    // Only a missing socket file or a refused connection is worth another try, and only while some
    // run still holds the lock and the time is not up.
    if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline || !lock_held(dir))
      return fail("The running Fennowick window could not be reached: " + errno_text(error) + ".");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace fw::instance
