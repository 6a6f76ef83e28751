// `api_send` leaves no copy of a secret value it sent: after the exchange
// the value is nowhere in the process's memory (the call's arguments, the
// request records, the HTTP layer's and libcurl's buffers). The peer reads
// the request into a buffer it clears.
#include "base/secret_memory.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "app/json_reader.hpp"
#include "support/memory_scan.hpp"
#include "support/test_support.hpp"

namespace fw::apiclient {
namespace {

// Answers one request with 200 and notes whether the secret reached it;
// with `echo`, its answer's body is the secret (written from a buffer it
// clears), as a server that reflects what it got.
class OneRequestPeer {
 public:
  explicit OneRequestPeer(const test::MaskedSecret& secret, bool echo = false) : secret_(secret), echo_(echo) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneRequestPeer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  bool received() const { return received_; }

 private:
  void serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    static std::array<char, 1 << 16> buffer;
    size_t used = 0;
    while (used < buffer.size()) {
      ssize_t n = ::recv(fd, buffer.data() + used, buffer.size() - used, 0);
      if (n <= 0) break;
      used += static_cast<size_t>(n);
      if (std::string_view(buffer.data(), used).find("\r\n\r\n") != std::string_view::npos) break;
    }
    received_ = secret_.occurs_in(std::string_view(buffer.data(), used));
    wipe_bytes(buffer.data(), buffer.size());
    if (echo_) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(test::MaskedSecret::kLength) + "\r\nConnection: close\r\n\r\n";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      std::string value = secret_.reveal();
      ::send(fd, value.data(), value.size(), MSG_NOSIGNAL);
      wipe(value);
    } else {
      const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
  }

  const test::MaskedSecret& secret_;
  const bool echo_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> received_{false};
  std::thread thread_;
};

TEST(ApiSendSecrets, ASentSecretLeavesNoCopyBehind) {
  test::MaskedSecret secret;
  struct Case {
    const char* where;
    std::string path, head, tail;
    bool echo = false;
  };
  const Case cases[] = {
      {"header", "/x", R"("headers":[["Authorization","Bearer )", R"("]])"},
      {"body", "/x", R"("headers":[["Content-Type","text/plain"]],"body":")", R"(")"},
      // In the address, the URL objects of the request, its hops and its
      // answer hold it; in an echoed body, the body's pieces and events do.
      {"path", "/items/", "", R"(?q=1","headers":[])", false},
      {"echoed body", "/x", R"("headers":[],"body":")", R"(")", true},
  };
  for (const auto& c : cases) {
    bool received = false;
    {
      OneRequestPeer peer(secret, c.echo);
      // The arguments' text, written into secret pages so the test leaves
      // no copy of its own.
      SecretString args;
      args.reserve(1024);
      args += R"({"id":"s","onEvent":"__CHANNEL__:7","request":{"method":"POST","url":"http://127.0.0.1:)";
      args += std::to_string(peer.port());
      args += c.path;
      if (c.path == "/x") args += R"(",)";
      args += c.head;
      std::string value = secret.reveal();
      args += value;
      wipe(value);
      args += c.tail;
      args += "}}";
      std::string text(args.data(), args.size());
      auto out = test::invoke(test::headless_app(), "api_send", text, true);
      wipe(text);
      EXPECT_TRUE(out.ok) << c.where << ": " << out.value.dump();
      received = peer.received();
      // What the window got, handed on and then wiped, as a transport does.
      bool echoed = false;
      for (auto& m : out.messages) {
        if (m.message.is_object() && m.message.value("type", "") == "chunk")
          echoed = echoed || secret.occurs_in(m.message["text"].get_ref<const std::string&>());
        json::wipe_strings(m.message);
      }
      EXPECT_EQ(echoed, c.echo) << c.where;
    }
    EXPECT_TRUE(received) << c.where;
    EXPECT_FALSE(secret.in_process_memory()) << c.where;
  }
}

}  // namespace
}  // namespace fw::apiclient
