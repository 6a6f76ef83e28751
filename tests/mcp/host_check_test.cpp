// The Host check of the MCP endpoint against names that only begin like a
// loopback name, bracketed addresses other than the loopback's and other
// ports: a DNS name under an attacker's control must never pass for this
// machine, whatever its letter case, nor a page served on another port.
#include <gtest/gtest.h>

#include "app/loopback_request.hpp"
#include "mcp/http/checks.hpp"
#include "mcp_test_util.hpp"

namespace fw::mcp {
namespace {

namespace tu = test_util;

struct HostCase {
  const char* host;
  bool accepted;
};

constexpr HostCase kHosts[] = {
    {"localhost", true},
    {"LOCALHOST:8080", true},
    {"127.0.0.1:8080", true},
    {"[::1]", true},
    {"[::1]:8080", true},
    // Another port of this computer is another server.
    {"127.0.0.1:65535", false},
    {"localhost:8081", false},
    {"[::1]:1", false},
    {"localhost.evil.example", false},
    {"LOCALHOST.evil", false},
    {"localhost.evil.example:8080", false},
    {"localhostx", false},
    {"127.0.0.1.evil.example", false},
    {"127.0.0.10", false},
    {"[::1].evil.example", false},
    // Only the loopback address passes in brackets, not any bracketed name.
    {"[evil]", false},
    {"[evil]:8080", false},
    {"[::2]", false},
    {"[::2]:8080", false},
    {"[::]", false},
    {"[]", false},
    {"[::1", false},
    {"[::1]x", false},
    {"[::1]:", false},
    {"[::1]:65536", false},
    {"[::1]:123456", false},
    {"evil.example", false},
    {"", false},
};

TEST(McpHostCheck, OnlyLoopbackNamesPass) {
  for (const auto& c : kHosts) EXPECT_EQ(loopback_host_allowed(std::string_view(c.host), 8080), c.accepted) << c.host;
}

TEST(McpHostCheck, TheEndpointRefusesLookAlikeHosts) {
  App& app = test::headless_app();
  const uint16_t port = tu::start(app)["port"].get<uint16_t>();
  const std::string body = tu::initialize_body();
  for (const auto& c : kHosts) {
    if (c.accepted || !*c.host) continue;
    std::string request = tu::post(port, body);
    request.replace(request.find("127.0.0.1:" + std::to_string(port)), ("127.0.0.1:" + std::to_string(port)).size(),
                    c.host);
    tu::RawClient client(port);
    tu::Reply reply = client.exchange(request);
    EXPECT_EQ(reply.status, 403) << c.host;
    EXPECT_EQ(reply.body, http::kHostRefusedText) << c.host;
  }
  tu::stop(app);
}

// The endpoint's own port, or none, and no other.
TEST(McpHostCheck, TheEndpointAcceptsOnlyItsOwnPort) {
  App& app = test::headless_app();
  const uint16_t port = tu::start(app)["port"].get<uint16_t>();
  const std::string own = std::to_string(port);
  const std::string other = std::to_string(port == 65535 ? 1 : port + 1);
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"localhost:" + own, 200},   {"[::1]:" + own, 200},   {"localhost", 200},   {"localhost:" + other, 403},
      {"127.0.0.1:" + other, 403}, {"[::1]:" + other, 403}, {"LOCALHOST:1", 403},
  };
  const std::string body = tu::initialize_body();
  for (const auto& c : cases) {
    std::string request = tu::post(port, body);
    request.replace(request.find("127.0.0.1:" + own), ("127.0.0.1:" + own).size(), c.host);
    tu::RawClient client(port);
    EXPECT_EQ(client.exchange(request).status, c.status) << c.host;
  }
  tu::stop(app);
}

}  // namespace
}  // namespace fw::mcp
