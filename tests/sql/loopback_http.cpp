/*
 * Accepts loopback connections on one thread and answers each on a worker thread of its own, one
 * request per connection. A worker reads up to the blank line after the headers, records the
 * parsed request, then sends whatever bytes the handler returns. The mutex guards the worker list
 * and the recorded requests, while an atomic stop flag ends the polling loops so that destruction
 * can join the threads.
 */
#include "sql/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace fw::test {

// Header names match without regard to case, and the first match wins when a name is repeated.
std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size(); ++i)
      same =
          same && std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The port stays zero, so the system picks a free one; getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("cannot listen on a loopback port");
  socklen_t len = sizeof(addr);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop notice the stop flag even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  // The acceptor must end first, so that no worker is added after the list is taken.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Workers are joined outside the lock because serve() takes the same mutex to record its
    // request; joining under it could deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string LoopbackHttpServer::response(int status, const std::string& reason,
                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                         const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    // A length given by the handler is kept, even if it differs from the body's size.
    if (k == "Content-Length") has_length = true;
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + body;
  return out;
}

void LoopbackHttpServer::serve(int fd) {
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }
  HttpRequest req;
  size_t line_end = in.find("\r\n");
  std::string first = in.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from index
  // 4.
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t pos = line_end + 2; pos < end;) {
    size_t next = in.find("\r\n", pos);
    std::string line = in.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = next + 2;
  }
  {
    // Recorded before the handler runs, so a request left in silence is still listed. The handler
    // is called without the lock and may run on several workers at once.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  std::string answer = handler_(req);
  if (answer == kSilence) {
    while (!stopping_) ::usleep(20'000);
  } else {
    for (size_t sent = 0; sent < answer.size();) {
      // send may take only part of the data, hence the loop; MSG_NOSIGNAL keeps a client that hung
      // up from killing the process with SIGPIPE.
      ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace fw::test
