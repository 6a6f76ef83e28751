#include "http/public_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "http/url.hpp"

namespace fw::http {

IpAddress IpAddress::v4_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string s(text);
  if (size_t zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof(buf));
  return buf;
}

namespace {

bool private_v4(const uint8_t* b) {
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return true;
  return b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
}

}  // namespace

bool is_private_address(const IpAddress& address) {
  const uint8_t* b = address.bytes.data();
  if (!address.v6) return private_v4(b);
  bool zero_first_15 = std::all_of(b, b + 15, [](uint8_t x) { return x == 0; });
  if (zero_first_15 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xfc || b[0] == 0xfd) return true;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
  bool mapped = std::all_of(b, b + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
  return mapped && private_v4(b + 12);
}

std::string resolver_failure_text(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
    case EAI_FAIL:
      return "no address is known for that name. Check how it is spelled.";
    case EAI_AGAIN:
      return "the name server did not answer. Check the network connection and try again.";
    case EAI_MEMORY:
      return "the system ran short of memory while looking the name up. Try again.";
    default:
      return "the name could not be looked up. Check the network connection and try again.";
  }
}

Result<std::vector<IpAddress>> resolve_host(const std::string& host, uint16_t port) {
  if (auto literal = IpAddress::parse(host)) return std::vector<IpAddress>{*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(resolver_failure_text(rc));
  std::vector<IpAddress> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    IpAddress ip;
    if (a->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::none_of(out.begin(), out.end(), [&](const IpAddress& o) { return o.v6 == ip.v6 && o.bytes == ip.bytes; }))
      out.push_back(ip);
  }
  freeaddrinfo(list);
  return out;
}

Result<std::vector<std::string>> public_hop_addresses(const Url& url, const Resolver& resolve,
                                                      const AddressRefusal& refused, std::string_view done) {
  if (!url.username().empty() || !url.password().empty())
    return fail("Remove the user name and password from the URL.");
  const std::string host = url.hostname();
  if (host.empty()) return fail("The URL has no host.");
  auto addresses = resolve ? resolve(host, url.port_or_default()) : resolve_host(host, url.port_or_default());
  if (!addresses) return fail("Cannot find " + std::string(url.host()) + ": " + addresses.message());
  if (addresses->empty() || std::any_of(addresses->begin(), addresses->end(), refused))
    return fail(std::string(url.host()) + " is a local or private address. Only public URLs can be " +
                std::string(done) + ".");
  std::vector<std::string> out;
  for (const IpAddress& a : *addresses) out.push_back(a.text());
  return out;
}

}  // namespace fw::http
