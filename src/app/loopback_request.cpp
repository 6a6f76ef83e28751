/*
 * Decides from the text of a request's Host and Origin whether it names this server on the
 * loopback. Both checks end in one parser, which splits the name from an optional port and
 * compares each. They differ on an absent header: a missing Host is refused, a missing Origin
 * accepted.
 */
#include "app/loopback_request.hpp"

#include "base/ascii.hpp"

namespace fw {

namespace {

// "name" or "name:port", the name a loopback one and the port the server's.
bool loopback_authority(std::string_view authority, uint16_t port, LoopbackPort form) {
  std::string_view name = authority;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in the name: "[::1]:8080" splits into "[::1]" and ":8080".
    name = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    rest = authority.substr(colon);
  }
  if (!(name == "127.0.0.1" || name == "[::1]" || ascii_iequal(name, "localhost"))) return false;
  if (rest.empty()) return form == LoopbackPort::OwnOrNone;
  const std::string_view digits = rest.substr(1);
  // Five digits keep the value at 99999 or less, and comparing in 32 bits keeps 65616 from
  // wrapping round to port 80.
  if (rest[0] != ':' || digits.empty() || digits.size() > 5) return false;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value == port;
}

}  // namespace

bool loopback_host_allowed(std::optional<std::string_view> host, uint16_t port, LoopbackPort form) {
  return host && loopback_authority(*host, port, form);
}

bool loopback_origin_allowed(std::optional<std::string_view> origin, uint16_t port, LoopbackPort form) {
  if (!origin) return true;
  constexpr std::string_view kScheme = "http://";
  if (origin->size() <= kScheme.size() || !ascii_iequal(origin->substr(0, kScheme.size()), kScheme)) return false;
  return loopback_authority(origin->substr(kScheme.size()), port, form);
}

}  // namespace fw
