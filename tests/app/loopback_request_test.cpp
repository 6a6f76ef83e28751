// The one loopback rule of the Host and Origin headers, over the forms a
// rebinding page, another local server or a careless parser would bring.
#include "app/loopback_request.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

struct Case {
  const char* value;
  bool own_or_none;  // accepted with LoopbackPort::OwnOrNone
  bool own;          // accepted with LoopbackPort::Own
};

// The server's port is 4000.
constexpr Case kHosts[] = {
    {"127.0.0.1", true, false},
    {"localhost", true, false},
    {"LocalHost", true, false},
    {"[::1]", true, false},
    {"127.0.0.1:4000", true, true},
    {"LOCALHOST:4000", true, true},
    {"[::1]:4000", true, true},
    // Another port of this computer is another server's page.
    {"127.0.0.1:4001", false, false},
    {"localhost:8080", false, false},
    {"[::1]:1", false, false},
    {"localhost:04000", true, true},
    {"localhost:40000", false, false},
    {"localhost:400000", false, false},
    {"localhost:4000 ", false, false},
    {"localhost:+4000", false, false},
    {"127.0.0.1:", false, false},
    {"[::1]:", false, false},
    // Names that only begin like a loopback name.
    {"localhost.", false, false},
    {"localhostx", false, false},
    {"localhost.evil.example", false, false},
    {"localhost.evil.example:4000", false, false},
    {"127.0.0.1.evil.example", false, false},
    {"127.0.0.10", false, false},
    {"127.0.0.1:4000.evil.example", false, false},
    {"[::1].evil.example", false, false},
    {"[::1]x", false, false},
    {"[::1", false, false},
    {"[evil]", false, false},
    {"[evil]:4000", false, false},
    {"[::2]:4000", false, false},
    {"[::]", false, false},
    {"[]", false, false},
    {"evil.example", false, false},
    {"evil.example:4000", false, false},
    {"", false, false},
};

constexpr Case kOrigins[] = {
    {"http://127.0.0.1:4000", true, true},
    {"HTTP://LOCALHOST:4000", true, true},
    {"http://[::1]:4000", true, true},
    {"http://127.0.0.1", true, false},
    {"http://127.0.0.1:4001", false, false},
    {"http://localhost:1", false, false},
    {"https://127.0.0.1:4000", false, false},
    {"ws://127.0.0.1:4000", false, false},
    {"http://127.0.0.1:4000/", false, false},
    {"http://127.0.0.1:4000.evil.example", false, false},
    {"http://evil.example", false, false},
    {"http://[evil]:4000", false, false},
    {"http://", false, false},
    {"null", false, false},
    {"", false, false},
};

TEST(LoopbackRequest, HostForms) {
  for (const auto& c : kHosts) {
    EXPECT_EQ(loopback_host_allowed(std::string_view(c.value), 4000), c.own_or_none) << c.value;
    EXPECT_EQ(loopback_host_allowed(std::string_view(c.value), 4000, LoopbackPort::Own), c.own) << c.value;
  }
  EXPECT_FALSE(loopback_host_allowed(std::nullopt, 4000));
}

TEST(LoopbackRequest, OriginForms) {
  for (const auto& c : kOrigins) {
    EXPECT_EQ(loopback_origin_allowed(std::string_view(c.value), 4000), c.own_or_none) << c.value;
    EXPECT_EQ(loopback_origin_allowed(std::string_view(c.value), 4000, LoopbackPort::Own), c.own) << c.value;
  }
  // A request a browser did not send across origins.
  EXPECT_TRUE(loopback_origin_allowed(std::nullopt, 4000));
  EXPECT_TRUE(loopback_origin_allowed(std::nullopt, 4000, LoopbackPort::Own));
}

}  // namespace
}  // namespace fw
