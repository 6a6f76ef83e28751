// The Host check of the MCP endpoint against names that only begin like a
// loopback name, and bracketed addresses other than the loopback's: a DNS
// name under an attacker's control must never pass for this machine,
// whatever its letter case.
#include <gtest/gtest.h>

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
    {"127.0.0.1:65535", true},
    {"[::1]", true},
    {"[::1]:1", true},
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
  for (const auto& c : kHosts) EXPECT_EQ(http::is_loopback_host(c.host), c.accepted) << c.host;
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

}  // namespace
}  // namespace fw::mcp
