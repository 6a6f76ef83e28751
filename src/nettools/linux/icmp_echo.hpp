#pragma once
// ICMP echo over Linux sockets: an unprivileged ping socket (SOCK_DGRAM with
// IPPROTO_ICMP / IPPROTO_ICMPV6) where the system allows it, else a raw
// socket (which needs root or CAP_NET_RAW). One client sends one request and
// waits for its matching reply. Blocking.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::nettools::sys {

class IcmpClient {
 public:
  // Opens a socket for the family of `target`; the failure is the system's text.
  static Result<IcmpClient> open(const sockaddr_storage& target);
  IcmpClient(IcmpClient&& other) noexcept = default;
  IcmpClient& operator=(IcmpClient&&) = delete;

  // Sends an echo request and waits for the reply with the same source
  // address, identifier and sequence number; answers the round-trip time
  // measured from the moment of sending.
  Result<std::chrono::microseconds> ping(uint16_t identifier, uint16_t sequence, std::string_view payload,
                                         std::chrono::milliseconds limit);

 private:
  IcmpClient(Fd fd, bool raw, sockaddr_storage target) : fd_(std::move(fd)), raw_(raw), target_(target) {}
  Fd fd_;
  bool raw_ = false;
  sockaddr_storage target_{};
};

}  // namespace fw::nettools::sys
