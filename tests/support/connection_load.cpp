#include "support/connection_load.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace fw::test {

namespace {

// A connection started without waiting for it to complete: the load must
// never stall on a full listen queue.
int open_connection(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr std::string_view kSlowHead =
    "POST /v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

}  // namespace

ConnectionLoad::ConnectionLoad(Kind kind, uint16_t port, size_t count)
    : kind_(kind), port_(port), count_(count), thread_([this] { run(); }) {}

ConnectionLoad::~ConnectionLoad() {
  stop_ = true;
  thread_.join();
}

// Waits by itself rather than through wait_until, so that the benchmarks
// that load a server the same way link it without the test framework.
bool ConnectionLoad::wait_established() {
  const auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  auto established = [&] { return kind_ == Kind::Storm ? rounds_.load() >= 3 : opened_.load() >= count_; };
  while (!established()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ConnectionLoad::run() {
  struct Conn {
    int fd = -1;
    size_t sent = 0;  // bytes of the slow head written
  };
  std::vector<Conn> conns(count_);
  auto open = [&](Conn& c) {
    c.fd = open_connection(port_);
    c.sent = 0;
    if (c.fd >= 0) opened_.fetch_add(1);
  };
  auto drop = [](Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  };
  auto next_byte = std::chrono::steady_clock::now();
  bool first_round = true;
  while (!stop_) {
    if (kind_ == Kind::Storm) {
      for (auto& c : conns) open(c);
      // Each connection reaches the server before it is dropped.
      std::vector<pollfd> polls;
      for (auto& c : conns)
        if (c.fd >= 0) polls.push_back({c.fd, POLLOUT, 0});
      (void)::poll(polls.data(), polls.size(), 100);
      for (auto& c : conns) drop(c);
      rounds_.fetch_add(1);
      continue;
    }
    for (auto& c : conns)
      if (c.fd < 0 && (first_round || kind_ != Kind::Held)) open(c);
    first_round = false;
    // The server closed some: open them again (unless held once).
    std::vector<pollfd> polls;
    for (auto& c : conns) polls.push_back({c.fd, POLLIN | POLLRDHUP, 0});
    (void)::poll(polls.data(), polls.size(), 20);
    for (size_t i = 0; i < conns.size(); ++i) {
      if (!(polls[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      char sink[512];
      if (::recv(conns[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0 && !(polls[i].revents & (POLLHUP | POLLERR)))
        continue;
      drop(conns[i]);
    }
    if (kind_ == Kind::Slowloris && std::chrono::steady_clock::now() >= next_byte) {
      next_byte = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      for (auto& c : conns) {
        if (c.fd < 0 || c.sent >= kSlowHead.size()) continue;
        if (::send(c.fd, kSlowHead.data() + c.sent, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) ++c.sent;
      }
    }
  }
  for (auto& c : conns) drop(c);
}

}  // namespace fw::test
