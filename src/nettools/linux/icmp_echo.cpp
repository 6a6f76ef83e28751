/*
 * Measures one ICMP echo round trip to a fixed target over IPv4 or IPv6. Opening a client picks
 * the socket kind, and that choice decides how the later exchange works: on a ping socket the
 * identifier is the bound port, on a raw socket the code matches it itself. The exchange builds
 * the packet by hand, sends it, then polls until a matching reply arrives or the deadline passes.
 * Packets that do not match are dropped without extending the wait.
 */
#include "nettools/linux/icmp_echo.hpp"

#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace fw::nettools::sys {

namespace {

// The Internet checksum: adds big-endian 16-bit words, pads an odd last byte with a zero low byte,
// folds the carries back in and inverts. The words 0800, 0000, 1234, 0001 add up to 1A35, so the
// result is E5CA. Folding must loop, since one fold can carry again: 1FFFE gives 10000, then 1.
uint16_t checksum(const unsigned char* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (len & 1) sum += data[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

socklen_t addr_len(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Ports are left out of the comparison, because ICMP has none and ping sockets use that field for
// the identifier.
bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

Result<IcmpClient> IcmpClient::open(const sockaddr_storage& target) {
  const bool v6 = target.ss_family == AF_INET6;
  const int proto = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  const int domain = v6 ? AF_INET6 : AF_INET;
  Fd fd(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, proto));
  if (fd.valid()) return IcmpClient(std::move(fd), false, target);
  // Saved before the second socket() call can overwrite errno; when both kinds fail, the caller
  // gets the ping socket's reason.
  const int dgram_error = errno;
  fd.reset(::socket(domain, SOCK_RAW | SOCK_CLOEXEC, proto));
  if (!fd.valid()) return fail(errno_text(dgram_error));
  // A raw ICMPv6 socket would otherwise also receive neighbour discovery and other ICMPv6 traffic.
  // The result is not checked because the receive loop tests the type again.
  if (v6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(fd.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  return IcmpClient(std::move(fd), true, target);
}

Result<std::chrono::microseconds> IcmpClient::ping(uint16_t identifier, uint16_t sequence, std::string_view payload,
                                                   std::chrono::milliseconds limit) {
  const bool v6 = target_.ss_family == AF_INET6;
  uint16_t expected_id = identifier;
  if (!raw_) {
    // A ping socket carries its bound port as the identifier; the kernel
    // delivers only the replies that carry it.
    sockaddr_storage local{};
    local.ss_family = target_.ss_family;
    if (v6)
      reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(identifier);
    else
      reinterpret_cast<sockaddr_in&>(local).sin_port = htons(identifier);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), addr_len(local)) != 0) {
      // Taken by another ping socket: let the system choose.
      local = {};
      local.ss_family = target_.ss_family;
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), addr_len(local)) != 0) return fail(errno_text());
    }
    sockaddr_storage bound{};
    socklen_t bl = sizeof bound;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &bl);
    // Read back because the system may have chosen another port than the one asked for; the packet
    // must carry the identifier the socket really has.
    expected_id =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }

  // The 8-byte echo header: type, code 0, checksum, identifier, sequence, each number high byte
  // first. Sequence 258 becomes the bytes 1 and 2.
  std::string packet(8, '\0');
  packet[0] = static_cast<char>(v6 ? static_cast<int>(ICMP6_ECHO_REQUEST) : static_cast<int>(ICMP_ECHO));
  packet[4] = static_cast<char>(expected_id >> 8);
  packet[5] = static_cast<char>(expected_id & 0xFF);
  packet[6] = static_cast<char>(sequence >> 8);
  packet[7] = static_cast<char>(sequence & 0xFF);
  packet.append(payload);
  if (!v6) {
    // The kernel fills the ICMPv6 checksum itself (and that of ping sockets).
    uint16_t sum = checksum(reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    // Stored only now, since the sum has to be taken while these two bytes are still zero.
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xFF);
  }

  const auto sent_at = std::chrono::steady_clock::now();
  if (::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target_),
               addr_len(target_)) < 0)
    return fail(errno_text());
  const auto deadline = sent_at + limit;

  unsigned char buf[2048];
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail("no reply within " + std::to_string(limit.count()) + " ms");
    // Rounded up by one: with 0.4 ms left the cast gives 0, and poll would return at once and spin
    // until the deadline.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd p{fd_.get(), POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(wait));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    // The check at the top of the loop then reports the timeout.
    if (pr == 0) continue;
    sockaddr_storage from{};
    socklen_t fl = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(errno_text());
    }
    const auto received_at = std::chrono::steady_clock::now();
    size_t off = 0;
    if (raw_ && !v6) {
      if (n < 1) continue;
      // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes to skip.
      off = static_cast<size_t>(buf[0] & 0x0F) * 4;  // the IPv4 header comes first on raw sockets
    }
    if (static_cast<size_t>(n) < off + 8) continue;
    const unsigned char* icmp = buf + off;
    const int reply_type = v6 ? static_cast<int>(ICMP6_ECHO_REPLY) : static_cast<int>(ICMP_ECHOREPLY);
    // A raw IPv4 socket pinging its own host also sees the outgoing request, which this drops.
    if (icmp[0] != reply_type) continue;
    if (!same_address(from, target_)) continue;
    uint16_t id = static_cast<uint16_t>((icmp[4] << 8) | icmp[5]);
    uint16_t seq = static_cast<uint16_t>((icmp[6] << 8) | icmp[7]);
    if (seq != sequence) continue;
    // Raw sockets receive the replies to other programs' pings too, so the identifier must be
    // compared here.
    if (raw_ && id != expected_id) continue;
    return std::chrono::duration_cast<std::chrono::microseconds>(received_at - sent_at);
  }
}

}  // namespace fw::nettools::sys
