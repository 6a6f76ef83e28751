#pragma once
// A small HTTP/1.1 server on a loopback port for the SQL workspace's tests:
// each connection gets the handler's raw answer, or silence until the server
// stops. Every request is recorded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fw::test {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;
};

class LoopbackHttpServer {
 public:
  // The raw bytes to answer, or kSilence to keep the connection open
  // without a word.
  using Handler = std::function<std::string(const HttpRequest&)>;
  static inline const std::string kSilence = "\x01silence";

  explicit LoopbackHttpServer(Handler handler, const std::string& address = "127.0.0.1");
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<HttpRequest> requests() const;

  // A whole response with Content-Length and Connection: close.
  static std::string response(int status, const std::string& reason,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              const std::string& body = "");

 private:
  void serve(int fd);

  Handler handler_;
  std::string address_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

}  // namespace fw::test
