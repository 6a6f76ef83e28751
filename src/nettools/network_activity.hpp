#pragma once
// What the machine's network is doing: its TCP connections with the owning
// process, reverse names of addresses, per-process byte counts and the byte
// counters of each interface. Each call reads afresh; nothing is shared.
//
// Per-process traffic on Linux comes from the kernel's tcp_info counters of
// the TCP sockets each process holds now (bytes acknowledged by the peer and
// bytes received), summed per process; a socket held by several processes
// counts for the first. Closed sockets and UDP traffic are not counted.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct ConnectionInfo {
  std::optional<uint32_t> pid;
  std::string app;
  std::string local_addr;
  uint16_t local_port = 0;
  std::string remote_addr;
  uint16_t remote_port = 0;
  std::string state;
};

struct AppTraffic {
  uint32_t pid = 0;
  std::string app;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
};

struct InterfaceCounters {
  std::string name;
  uint64_t received = 0;
  uint64_t transmitted = 0;
};

Json to_json(const ConnectionInfo& c);
Json to_json(const AppTraffic& t);
Json to_json(const InterfaceCounters& c);

// Every TCP socket (IPv4 then IPv6, every state) with its first process.
// Blocking; the failure is the socket table's text.
Result<std::vector<ConnectionInfo>> list_connections();

// The host name of an address, or none (not an address, no name, or the
// resolver answers the address itself). Blocking, bounded only by the
// system resolver.
std::pair<std::string, std::optional<std::string>> reverse_lookup(std::string_view address);
// Up to 200 lookups at once on the worker pool; the object of the
// addresses that resolved.
Json reverse_dns_lookups(const std::vector<std::string>& addresses);

// One sample of per-process TCP byte counts (see above). Blocking; the
// failure is the system's text.
Result<std::vector<AppTraffic>> sample_nettop();

// The per-process summary lines of `nettop -P -L 1 -x -J bytes_in,bytes_out`
// as the macOS program prints them; lines that do not parse are skipped.
std::vector<AppTraffic> parse_nettop_output(std::string_view text);

// Interfaces with traffic, busiest since boot first (stable).
std::vector<InterfaceCounters> read_network_counters();
// The same from the text of /proc/net/dev.
std::vector<InterfaceCounters> parse_proc_net_dev(std::string_view text);
// Keeps interfaces with traffic and sorts them, busiest first (stable).
std::vector<InterfaceCounters> order_counters(std::vector<InterfaceCounters> all);

}  // namespace fw::nettools
