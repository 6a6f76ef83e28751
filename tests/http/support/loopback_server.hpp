#pragma once
// Loopback peers for the HTTP tests: an HTTP/1.1 server (plain or TLS, with
// or without a demand for a client certificate) whose handler writes raw
// response bytes at its own pace, a forward proxy with CONNECT tunnels, and a
// small PKI made with the openssl command line.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;
  std::string target;
  HeaderPairs headers;  // as received
  std::string body;
  bool client_certificate = false;  // a TLS client presented a certificate

  // The first value of a header (name compared without case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  int count_header(std::string_view name) const;
};

// The handler's side of one connection.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // Writes bytes; false once the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Ends the connection after this response.
  virtual void close() = 0;
  // Sleeps, waking early when the server stops. False when it stopped.
  virtual bool sleep_for(std::chrono::milliseconds ms) = 0;
};

using ServerHandler = std::function<void(const ServerRequest&, ServerConnection&)>;

// A complete response with Content-Length.
std::string http_response(int status, const HeaderPairs& headers = {}, std::string_view body = {},
                          std::string_view reason = "");

struct TlsFiles {
  std::filesystem::path cert;       // server chain (PEM)
  std::filesystem::path key;        // server key (PEM)
  std::filesystem::path client_ca;  // when set, a client certificate signed by it is required
  // Also serves plain HTTP on the same port: a connection that does not
  // open with a TLS handshake is answered without TLS.
  bool plain_too = false;
};

// A loopback port that refuses connections: bound (so no other process can
// take it while the test runs) but not listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class LoopbackServer {
 public:
  // Listens on `address` (a loopback address of either family).
  explicit LoopbackServer(ServerHandler handler, std::optional<TlsFiles> tls = std::nullopt,
                          std::string address = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}{path}" (https with TLS; the address it listens on).
  std::string url(std::string_view path = "/") const;
  // "127.0.0.1:{port}", "[::1]:{port}".
  std::string host() const;
  // Every request received so far.
  std::vector<ServerRequest> requests() const;
  int connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// An HTTP forward proxy: absolute-form requests are forwarded, CONNECT opens
// a tunnel. Answers 407 to requests without the expected Proxy-Authorization
// when credentials are set.
class LoopbackProxy {
 public:
  explicit LoopbackProxy(std::optional<std::pair<std::string, std::string>> credentials = std::nullopt);
  ~LoopbackProxy();
  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:{port}"
  // "CONNECT 127.0.0.1:443" or "GET http://…" per request seen.
  std::vector<std::string> seen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A CA, a server certificate for 127.0.0.1 and localhost, and a client
// certificate, all signed by the CA; made once per test process.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_cert, ca_key;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path client_cert, client_key;
  std::filesystem::path client_key_encrypted;  // the same key under a pass phrase
  std::filesystem::path other_ca_cert;         // a CA that signed nothing here
};
const TestPki& test_pki();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string gzip(std::string_view bytes);

}  // namespace fw::test
