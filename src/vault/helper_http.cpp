/*
 * Answers two questions without keeping state: whether a request target names the served path, and
 * whether something accepts connections on a loopback port.
 */
#include "vault/helper_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd.hpp"

namespace fw::vault {

bool helper_path_ok(std::string_view target) {
  size_t query = target.find('?');
  // Without a '?' the position is npos and the whole target is compared: "/v1?x=1" passes, "/v1/"
  // does not.
  return target.substr(0, query) == "/v1";
}

bool loopback_port_answers(uint16_t port, std::chrono::milliseconds limit) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return false;
  const int fd = sock.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A refused connection also wakes the poll, so SO_ERROR tells success from failure.
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  return ok;
}

}  // namespace fw::vault
