#pragma once
// The kernel's socket table through NETLINK_SOCK_DIAG: every TCP or UDP
// socket of one address family, with its addresses, TCP state, inode and,
// when asked, the byte counters of its tcp_info. Blocking, no state.
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools::sys {

struct SocketEntry {
  int family = 0;          // AF_INET or AF_INET6
  int protocol = 0;        // IPPROTO_TCP or IPPROTO_UDP
  int state = 0;           // the kernel's TCP state number (TCP_ESTABLISHED = 1 …)
  std::string local_addr;  // standard text form
  uint16_t local_port = 0;
  std::string remote_addr;
  uint16_t remote_port = 0;
  uint64_t inode = 0;           // 0 for sockets no process holds (TIME_WAIT and the like)
  uint64_t bytes_sent = 0;      // tcp_info bytes acknowledged by the peer
  uint64_t bytes_received = 0;  // tcp_info bytes received
};

// TCP states as a bit mask; all of them by default.
inline constexpr uint32_t kAllStates = 0xFFFFFFFFu;
inline constexpr uint32_t kListenState = 1u << 10;  // TCP_LISTEN

// Dumps the sockets of one family and protocol in the states of `states`.
// With `with_counters`, the TCP byte counters are filled. The failure is the
// system's description.
Result<std::vector<SocketEntry>> read_socket_table(int family, int protocol, uint32_t states = kAllStates,
                                                   bool with_counters = false);

// The name of a Linux TCP state as the connection views show it
// ("Established", "Listen", "TimeWait", …; "Unknown" for others).
const char* tcp_state_name(int state);

}  // namespace fw::nettools::sys
