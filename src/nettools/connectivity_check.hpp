#pragma once
// Reachability checks that answer a result record rather than an error:
// the TCP connect test, ping and the DNS lookup. Each is blocking and runs
// from start to end on the calling thread; nothing is shared between calls.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct TcpTestResult {
  bool success = false;
  std::string message;
};

struct PingResult {
  bool success = false;
  std::string message;
  std::string output;
};

struct DigResult {
  bool success = true;
  std::string message;
  std::string output;
  // Type name → record texts; only types with answers.
  std::map<std::string, std::vector<std::string>> records;
};

Json to_json(const TcpTestResult& r);
Json to_json(const PingResult& r);
Json to_json(const DigResult& r);

// Tries every address of host:port in passes until one connection opens or
// the time limit (default 10 s) leaves no room for another attempt of the
// retry interval (default 1 s). Fails only when the name does not resolve.
Result<TcpTestResult> run_tcp_test(const std::string& host, uint16_t port, std::optional<uint64_t> timeout_ms,
                                   std::optional<uint64_t> retry_interval_ms);

// `count` echo requests (default 5), 2 s for each reply, 100 ms apart.
// Fails only when the target does not resolve.
Result<PingResult> run_ping(const std::string& target, std::optional<uint16_t> count);

// Nine queries (A, AAAA, CNAME, MX, NS, SOA, PTR, TXT, SRV) to one server
// over one UDP socket; an answer the server marks truncated is asked again
// over TCP, and when that fails too the message says the answer was cut
// short. `server` is "host:port"; without a colon the system's resolver is
// asked. Fails only while preparing the socket.
Result<DigResult> run_dns_lookup(const std::string& domain, const std::optional<std::string>& server);
// The same with the per-query read limit chosen (tests).
Result<DigResult> run_dns_lookup_with(const std::string& domain, const std::optional<std::string>& server,
                                      std::chrono::milliseconds read_limit);

// The server asked: the caller's "host:port", else the system's resolver,
// else the fallback.
std::string choose_dns_server(const std::optional<std::string>& server);

// The system's resolver as "{}:53" from /etc/resolv.conf, or none.
std::optional<std::string> system_dns_server();
// The first "nameserver" line with an address in the text of a resolver file.
std::optional<std::string> parse_resolv_conf(std::string_view text);

// Used when neither the caller nor the system names a DNS server.
inline constexpr const char* kFallbackDnsServer = "1.1.1.1:53";

}  // namespace fw::nettools
