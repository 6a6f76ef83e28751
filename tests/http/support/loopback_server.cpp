#include "http/support/loopback_server.hpp"

#include <sys/socket.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

namespace fw::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Sockets of live connections, so that stopping can wake blocked reads.
class SocketSet {
 public:
  void add(int fd) {
    std::lock_guard lock(mutex_);
    fds_.insert(fd);
  }
  void remove(int fd) {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
  }
  void shutdown_all() {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex mutex_;
  std::set<int> fds_;
};

// Accepts on a loopback address and runs `serve` for each connection on a thread.
class Acceptor {
 public:
  // `serve` is handed the acceptor itself: a connection may be served
  // before its owner has stored the pointer to it.
  explicit Acceptor(std::function<void(tcp::socket&, Acceptor&)> serve, const std::string& address = "127.0.0.1")
      : serve_(std::move(serve)), address_(asio::ip::make_address(address)) {
    acceptor_.open(address_.is_v6() ? tcp::v6() : tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(address_, 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { loop(); });
  }

  ~Acceptor() { stop(); }

  void stop() {
    if (stopping_.exchange(true)) return;
    {
      std::lock_guard lock(sleep_mutex_);
      sleep_cv_.notify_all();
    }
    // Wake the blocked accept with one last connection.
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(address_, port_), ec);
    thread_.join();
    sockets_.shutdown_all();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  bool stopping() const { return stopping_.load(); }

  bool sleep_for(std::chrono::milliseconds ms) {
    std::unique_lock lock(sleep_mutex_);
    return !sleep_cv_.wait_for(lock, ms, [this] { return stopping_.load(); });
  }

 private:
  void loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (stopping_) return;
      if (ec) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, socket] {
        int fd = socket->native_handle();
        sockets_.add(fd);
        try {
          serve_(*socket, *this);
        } catch (const std::exception&) {
        }
        sockets_.remove(fd);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::function<void(tcp::socket&, Acceptor&)> serve_;
  asio::ip::address address_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  SocketSet sockets_;
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
};

template <class Stream>
class StreamConnection : public ServerConnection {
 public:
  StreamConnection(Stream& stream, Acceptor& acceptor) : stream_(stream), acceptor_(acceptor) {}
  bool write(std::string_view bytes) override {
    boost::system::error_code ec;
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void close() override { closed = true; }
  bool sleep_for(std::chrono::milliseconds ms) override { return acceptor_.sleep_for(ms); }
  bool closed = false;

 private:
  Stream& stream_;
  Acceptor& acceptor_;
};

ServerRequest to_request(const bhttp::request<bhttp::string_body>& req) {
  ServerRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = req.body();
  return r;
}

}  // namespace

std::string ServerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return "";
}
bool ServerRequest::has_header(std::string_view name) const { return count_header(name) > 0; }
int ServerRequest::count_header(std::string_view name) const {
  int n = 0;
  for (const auto& [k, v] : headers) n += iequal(k, name) ? 1 : 0;
  return n;
}

std::string http_response(int status, const HeaderPairs& headers, std::string_view body, std::string_view reason) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.empty() ? "Whatever" : reason) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    has_length = has_length || iequal(k, "content-length");
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

struct LoopbackServer::Impl {
  ServerHandler handler;
  std::optional<asio::ssl::context> tls;
  bool plain_too = false;
  mutable std::mutex mutex;
  std::vector<ServerRequest> requests;
  std::string address;
  std::unique_ptr<Acceptor> acceptor;

  // A TLS connection opens with a handshake record (content type 22).
  static bool opens_with_tls(tcp::socket& socket) {
    unsigned char first = 0;
    boost::system::error_code ec;
    socket.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    return !ec && first == 22;
  }

  template <class Stream>
  void serve(Stream& stream, bool client_cert, Acceptor& listener) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      bhttp::read(stream, buffer, parser, ec);
      if (ec) return;
      ServerRequest r = to_request(parser.get());
      r.client_certificate = client_cert;
      {
        std::lock_guard lock(mutex);
        requests.push_back(r);
      }
      StreamConnection<Stream> conn(stream, listener);
      handler(r, conn);
      if (conn.closed || !parser.get().keep_alive() || listener.stopping()) return;
    }
  }

  void serve_socket(tcp::socket& socket, Acceptor& listener) {
    if (!tls || (plain_too && !opens_with_tls(socket))) {
      serve(socket, false, listener);
      return;
    }
    asio::ssl::stream<tcp::socket&> stream(socket, *tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    X509* peer = SSL_get1_peer_certificate(stream.native_handle());
    bool has_cert = peer != nullptr;
    X509_free(peer);
    serve(stream, has_cert, listener);
    stream.shutdown(ec);
  }
};

LoopbackServer::LoopbackServer(ServerHandler handler, std::optional<TlsFiles> tls, std::string address)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = address;
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->plain_too = tls->plain_too;
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert.string());
    impl_->tls->use_private_key_file(tls->key.string(), asio::ssl::context::pem);
    if (!tls->client_ca.empty()) {
      impl_->tls->load_verify_file(tls->client_ca.string());
      impl_->tls->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
  }
  impl_->acceptor = std::make_unique<Acceptor>(
      [impl = impl_.get()](tcp::socket& s, Acceptor& a) { impl->serve_socket(s, a); }, address);
}

LoopbackServer::~LoopbackServer() { impl_->acceptor->stop(); }

uint16_t LoopbackServer::port() const { return impl_->acceptor->port(); }

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://" + host() + std::string(path);
}

std::string LoopbackServer::host() const {
  const std::string& a = impl_->address;
  return (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(port());
}

std::vector<ServerRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int LoopbackServer::connections() const { return impl_->acceptor->connections(); }

// ---- proxy ------------------------------------------------------------------

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

void relay(tcp::socket& from, tcp::socket& to) {
  char buf[16384];
  for (;;) {
    boost::system::error_code ec;
    size_t n = from.read_some(asio::buffer(buf), ec);
    if (n > 0) asio::write(to, asio::buffer(buf, n), ec);
    if (ec) break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct LoopbackProxy::Impl {
  std::optional<std::pair<std::string, std::string>> credentials;
  mutable std::mutex mutex;
  std::vector<std::string> seen;
  std::unique_ptr<Acceptor> acceptor;
  asio::io_context io;

  void serve(tcp::socket& client) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    boost::system::error_code ec;
    bhttp::read(client, buffer, parser, ec);
    if (ec) return;
    auto& req = parser.get();
    std::string method(req.method_string());
    std::string target(req.target());
    {
      std::lock_guard lock(mutex);
      seen.push_back(method + " " + target);
    }
    if (credentials) {
      std::string expected = "Basic " + base64(credentials->first + ":" + credentials->second);
      if (std::string(req[bhttp::field::proxy_authorization]) != expected) {
        std::string r = http_response(407, {{"Proxy-Authenticate", "Basic realm=\"test\""}, {"Connection", "close"}},
                                      "", "Proxy Authentication Required");
        asio::write(client, asio::buffer(r), ec);
        return;
      }
    }
    std::string host, port, path = "/";
    if (method == "CONNECT") {
      size_t colon = target.rfind(':');
      host = target.substr(0, colon);
      port = target.substr(colon + 1);
    } else {
      // http://host:port/path
      std::string rest = target.substr(target.find("://") + 3);
      size_t slash = rest.find('/');
      std::string authority = rest.substr(0, slash);
      path = slash == std::string::npos ? "/" : rest.substr(slash);
      size_t colon = authority.rfind(':');
      host = authority.substr(0, colon);
      port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    }
    tcp::socket upstream(io);
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, port, ec);
    if (!ec) asio::connect(upstream, endpoints, ec);
    if (ec) {
      std::string r = http_response(502, {{"Connection", "close"}}, "", "Bad Gateway");
      asio::write(client, asio::buffer(r), ec);
      return;
    }
    if (method == "CONNECT") {
      std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      asio::write(client, asio::buffer(ok), ec);
      std::thread up([&] { relay(client, upstream); });
      relay(upstream, client);
      up.join();
      return;
    }
    req.target(path);
    req.erase(bhttp::field::proxy_authorization);
    req.erase("Proxy-Connection");
    req.set(bhttp::field::connection, "close");
    bhttp::write(upstream, req, ec);
    relay(upstream, client);
  }
};

LoopbackProxy::LoopbackProxy(std::optional<std::pair<std::string, std::string>> credentials)
    : impl_(std::make_unique<Impl>()) {
  impl_->credentials = std::move(credentials);
  impl_->acceptor = std::make_unique<Acceptor>([impl = impl_.get()](tcp::socket& s, Acceptor&) { impl->serve(s); });
}

LoopbackProxy::~LoopbackProxy() { impl_->acceptor->stop(); }
uint16_t LoopbackProxy::port() const { return impl_->acceptor->port(); }
std::string LoopbackProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::vector<std::string> LoopbackProxy::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// ---- files and PKI ------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

void run(const std::string& command) {
  std::string full = command + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace

const TestPki& test_pki() {
  static TestPki pki = [] {
    TestPki p;
    p.dir = fresh_dir("pki");
    auto f = [&](const char* name) { return p.dir / name; };
    p.ca_cert = f("ca.pem");
    p.ca_key = f("ca.key");
    p.server_cert = f("server.pem");
    p.server_key = f("server.key");
    p.client_cert = f("client.pem");
    p.client_key = f("client.key");
    p.client_key_encrypted = f("client-encrypted.key");
    p.other_ca_cert = f("other-ca.pem");
    const std::string d = p.dir.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 3 -subj '/CN=Fennowick Test CA' -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req -x509 " + ec + " -keyout " + d + "/other-ca.key -out " + d +
        "/other-ca.pem -days 3 -subj '/CN=Fennowick Other CA' -addext basicConstraints=critical,CA:TRUE");
    write_file(f("server.ext"),
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    write_file(f("client.ext"), "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n");
    for (std::string who : {"server", "client"}) {
      run("openssl req " + ec + " -keyout " + d + "/" + who + ".key -out " + d + "/" + who + ".csr -subj '/CN=" + who +
          "'");
      run("openssl x509 -req -in " + d + "/" + who + ".csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -days 3 -out " + d + "/" + who + ".pem -extfile " + d + "/" + who + ".ext");
    }
    run("openssl pkey -in " + d + "/client.key -aes256 -passout pass:secret -out " + d + "/client-encrypted.key");
    return p;
  }();
  return pki;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind failed");
  }
  port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fw::test
