#pragma once
// The one rule by which the loopback servers (the MCP endpoint, terminal
// access, the development transport) know that a request comes from this
// computer: its Host names the loopback, and its Origin, when a browser sent
// one, is a page of that server. A web page whose name an attacker rebinds
// to 127.0.0.1 still sends its own name in both, and a page served on
// another port of this computer sends that port.
//
// A loopback name is 127.0.0.1, localhost (any letter case) or [::1]. Its
// port, when written, is the server's own: up to five digits, nothing else.
// Pure functions, safe on any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fw {

enum class LoopbackPort {
  // "localhost" or "localhost:<own port>".
  OwnOrNone,
  // Only "localhost:<own port>": for a server only browsers reach, which
  // always name a port other than 80.
  Own,
};

// The Host header (absent: nullopt) names the loopback.
bool loopback_host_allowed(std::optional<std::string_view> host, uint16_t port,
                           LoopbackPort form = LoopbackPort::OwnOrNone);

// No Origin header (not a browser's cross-origin request), or "http://" and
// a loopback name as for the Host. "null", another scheme, a path or
// another port are refused. A server no browser page may call refuses any
// Origin instead.
bool loopback_origin_allowed(std::optional<std::string_view> origin, uint16_t port,
                             LoopbackPort form = LoopbackPort::OwnOrNone);

}  // namespace fw
