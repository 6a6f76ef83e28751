#pragma once
// Addresses a request to a user's URL may reach: literal IPv4 and IPv6
// addresses, the test for local and private ones, and the system resolver.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::http {

class Url;

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Parses a literal IPv4 or IPv6 address (without brackets).
  static std::optional<IpAddress> parse(std::string_view text);
  std::string text() const;
};

// Local, private, link-local, loopback, unspecified and broadcast addresses,
// and IPv4-mapped IPv6 forms of them.
bool is_private_address(const IpAddress& address);

// The system resolver; literal addresses are taken as they are. A failure
// is a reason clause of our own (resolver_failure_text), which callers put
// after the host they name.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, uint16_t port);

// The reason for a getaddrinfo error code, in our words, such as "no address
// is known for that name. Check how it is spelled.".
std::string resolver_failure_text(int code);

// Host (without brackets) and port → addresses, or a reason clause.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, uint16_t port)>;
using AddressRefusal = std::function<bool(const IpAddress&)>;

// The public-address rule for one hop of a user's URL, the one every
// feature that fetches such a URL applies (as the HTTP client's address
// guard, so each redirect hop is held to it too): no user name or password,
// a host, and a host whose addresses (`resolve`, the system resolver when
// empty) are all allowed by `refused`. Answers those addresses as text, for
// the hop to be pinned to. Refusals: "Remove the user name and password from
// the URL.", "The URL has no host.", "Cannot find {host}: {reason}" and
// "{host} is a local or private address. Only public URLs can be {done}."
Result<std::vector<std::string>> public_hop_addresses(const Url& url, const Resolver& resolve,
                                                      const AddressRefusal& refused, std::string_view done);

}  // namespace fw::http
