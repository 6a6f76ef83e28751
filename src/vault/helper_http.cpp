#include "vault/helper_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/ascii.hpp"
#include "base/fd.hpp"

namespace fw::vault {

bool tokens_equal(std::string_view given, std::string_view expected) {
  const size_t longest = given.size() > expected.size() ? given.size() : expected.size();
  size_t diff = given.size() ^ expected.size();
  for (size_t i = 0; i < longest; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0xA5;
    unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0x5A;
    diff |= static_cast<size_t>(a ^ b);
  }
  return diff == 0;
}

bool authorization_ok(std::optional<std::string_view> header, std::string_view expected_token) {
  if (!header || expected_token.empty()) return false;
  for (unsigned char c : *header)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  constexpr std::string_view kScheme = "Bearer ";
  if (header->size() <= 6 || !header->starts_with(kScheme)) return false;
  return tokens_equal(header->substr(kScheme.size()), expected_token);
}

namespace {

// "host" or "host:port" naming the loopback, with the port (when given)
// being the server's.
bool loopback_authority(std::string_view authority, uint16_t port) {
  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
      if (port_text.empty()) return false;
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    if (port_text.empty()) return false;
  }
  if (!(host == "127.0.0.1" || ascii_iequal(host, "localhost") || host == "[::1]")) return false;
  if (port_text.empty()) return true;
  if (port_text.size() > 5) return false;
  unsigned value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value == port;
}

}  // namespace

bool loopback_host(std::optional<std::string_view> host, uint16_t port) {
  return host && loopback_authority(*host, port);
}

bool loopback_origin(std::optional<std::string_view> origin, uint16_t port) {
  if (!origin) return true;
  constexpr std::string_view kScheme = "http://";
  if (origin->size() <= kScheme.size() || !ascii_iequal(origin->substr(0, kScheme.size()), kScheme)) return false;
  return loopback_authority(origin->substr(kScheme.size()), port);
}

bool helper_path_ok(std::string_view target) {
  size_t query = target.find('?');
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
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  return ok;
}

}  // namespace fw::vault
