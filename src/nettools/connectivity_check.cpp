/*
 * Finds out whether a host accepts a TCP connection, answers ping or has DNS records, and reports
 * it as text plus a success flag. Names go through resolve() first, though ping takes a literal
 * address directly. The TCP test then makes passes over connect_once(). The lookup picks a server,
 * connects one UDP socket to it and sends its queries one after another, turning to ask_over_tcp()
 * when a reply is truncated. Socket waits are poll() calls against a steady-clock deadline, so
 * interruptions do not extend them. Failures to resolve or to prepare the lookup's socket come
 * back as errors, later ones as text in the result.
 */
#include "nettools/connectivity_check.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/log.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "http/public_address.hpp"
#include "nettools/dns_codec.hpp"
#include "nettools/linux/icmp_echo.hpp"
#include "nettools/linux/proc_info.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

// The log target for the reasons run_ping() leaves out of its own output.
constexpr const char* kTarget = "fennowick::nettools::connectivity_check";

using Clock = std::chrono::steady_clock;

// The generator is thread_local, so checks running on different threads draw their ids without
// sharing state or needing a lock.
uint16_t random_u16() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<uint16_t>(rng() & 0xFFFF);
}

// "host:port" or "[v6]:port" into its parts; the port must be 1 to 65535
// (a larger number would wrap to another port).
Status split_host_port(const std::string& text, std::string& host, std::string& port) {
  // Searching from the right keeps the colons of an IPv6 address in the host part: "[::1]:53"
  // gives the host "::1" and the port "53".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("invalid socket address");
  host = std::string(unbracketed_host(std::string_view(text).substr(0, colon)));
  port = text.substr(colon + 1);
  if (!parse_port(port)) return fail("the port must be a number from 1 to 65535");
  return {};
}

// `failed` separates a resolver error, described in `error`, from a lookup that worked but gave no
// addresses. Callers word the two differently.
struct Resolved {
  std::vector<sockaddr_storage> addresses;
  std::string error;
  bool failed = false;
};

Resolved resolve(const std::string& host, const std::string& port, int socktype) {
  Resolved r;
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 alike. A given socktype limits the list to entries for that
  // type; zero, as run_ping() passes, accepts any type and may list the same address several
  // times.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    r.failed = true;
    r.error = http::resolver_failure_text(rc);
    return r;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    sockaddr_storage s{};
    // The copy into sockaddr_storage, which has room for either family, lets the address outlive
    // freeaddrinfo() below.
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    r.addresses.push_back(s);
  }
  freeaddrinfo(list);
  return r;
}

// Socket calls get the size of the family's own structure; sockaddr_storage itself is larger than
// both.
socklen_t addr_len(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::string address_text(const sockaddr_storage& a) {
  // Sized for the longest IPv6 text, so it fits IPv4 too. It starts zeroed, so a failed conversion
  // yields an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  return buf;
}

// One TCP connect with a time limit; closed at once without sending.
bool connect_once(const sockaddr_storage& address, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return false;  // a zero limit never connects
  Fd s{::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (s.get() < 0) return false;
  // A non-blocking connect may succeed at once. Otherwise EINPROGRESS means the attempt is under
  // way, and any other error is final for this address.
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), addr_len(address)) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Recomputed on each turn, so an interrupted poll() does not restart the limit. The cast drops
    // fractions: less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{s.get(), POLLOUT, 0};
    // The limit can be as long as a century, so the wait is capped at 2^30 ms (about 12 days) to
    // fit the int that poll() takes.
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return false;
    // poll() also wakes for a refused connection, so readiness alone proves nothing. SO_ERROR
    // tells the two apart, with 0 meaning connected.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0;
  }
}

// Waits until the descriptor is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  // The deadline is a point in time, not a duration, so ask_over_tcp() can spend one limit across
  // connecting, sending and receiving.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (pr < 0 && errno == EINTR) continue;
    return pr > 0;
  }
}

// The answer to `query` over TCP (two length bytes before each message),
// asked of the server the UDP socket is connected to: what a resolver does
// when the UDP answer comes back truncated. The reason it failed otherwise,
// in our own words.
Result<dns::Response> ask_over_tcp(const sockaddr_storage& server, const std::string& query, uint16_t id,
                                   Clock::time_point deadline) {
  Fd s{::socket(server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (s.get() < 0) return fail("no TCP socket could be opened");
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&server), addr_len(server)) != 0) {
    if (errno != EINPROGRESS) return fail("the server refused a TCP connection");
    if (!wait_ready(s.get(), POLLOUT, deadline)) return fail("the server did not accept a TCP connection in time");
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail("the server refused a TCP connection");
  }
  std::string framed;
  // The length goes out high byte first: a 300-byte query is preceded by 0x01 0x2C.
  framed.push_back(static_cast<char>(query.size() >> 8));
  framed.push_back(static_cast<char>(query.size() & 0xFF));
  framed += query;
  for (size_t sent = 0; sent < framed.size();) {
    if (!wait_ready(s.get(), POLLOUT, deadline)) return fail("the server did not take the query over TCP in time");
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE could end the whole process. send() may take only part of the data, so `sent`
    // advances by what was accepted.
    ssize_t n = ::send(s.get(), framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return fail("the TCP connection closed before the query was sent");
    sent += static_cast<size_t>(n);
  }
  // The length prefix first, then exactly that many bytes (at most 65,535).
  std::string reply;
  // Starting at 2 keeps the first reads from running past the length prefix, so the test for
  // exactly two bytes below is sure to be met. After that it is 2 plus the announced length: 0x01
  // 0x2C gives 302. A length of zero leaves it at 2, which ends the loop and hands the parser an
  // empty message.
  size_t want = 2;
  bool have_length = false;
  char buf[4096];
  while (reply.size() < want) {
    if (!wait_ready(s.get(), POLLIN, deadline)) return fail("the server did not answer over TCP in time");
    ssize_t n = ::recv(s.get(), buf, std::min(sizeof buf, want - reply.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return fail("the server closed the TCP connection before its answer was complete");
    reply.append(buf, static_cast<size_t>(n));
    if (!have_length && reply.size() == 2) {
      want =
          2 + ((static_cast<size_t>(static_cast<unsigned char>(reply[0])) << 8) | static_cast<unsigned char>(reply[1]));
      have_length = true;
    }
  }
  auto decoded = dns::parse_response(std::string_view(reply).substr(2));
  if (!decoded) return fail("its answer over TCP could not be read");
  // The query bytes are the ones already sent over UDP, so the same id must come back here.
  if (decoded->id != id) return fail("its answer over TCP was for another query");
  return decoded;
}

// Tested against the flags of a reply: 0x8380 has this bit set, 0x8180 does not.
constexpr uint16_t kTruncatedFlag = 0x0200;

}  // namespace

Json to_json(const TcpTestResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  return j;
}

Json to_json(const PingResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["output"] = r.output;
  return j;
}

Json to_json(const DigResult& r) {
  Json j = Json::object();
  j["success"] = r.success;
  j["message"] = r.message;
  j["output"] = r.output;
  Json records = Json::object();
  // The map is sorted by key, so types appear in alphabetical order here, not in the order they
  // were queried.
  for (const auto& [type, texts] : r.records) records[type] = texts;
  j["records"] = std::move(records);
  return j;
}

Result<TcpTestResult> run_tcp_test(const std::string& host, uint16_t port, std::optional<uint64_t> timeout_ms,
                                   std::optional<uint64_t> retry_interval_ms) {
  // Durations beyond a century are as good as unbounded.
  constexpr uint64_t kMaxMs = 3'153'600'000'000ULL;
  // The cap also keeps the clock arithmetic below in range: 3.15e12 ms is 3.15e18 ns, which still
  // fits a signed 64-bit count.
  const uint64_t t_ms = std::min(timeout_ms.value_or(10'000), kMaxMs);
  const uint64_t r_ms = std::min(retry_interval_ms.value_or(1'000), kMaxMs);
  const std::chrono::milliseconds T(t_ms), R(r_ms);

  const std::string name(unbracketed_host(host));
  Resolved resolved = resolve(name, std::to_string(port), SOCK_STREAM);
  if (resolved.failed) return fail("Failed to resolve hostname: " + resolved.error);
  if (resolved.addresses.empty()) return fail("Could not resolve hostname: " + host);

  const std::string where = host_port_text(name, port);
  // Built once because two places return it. It names the limit that was asked for, not the time
  // actually spent.
  const TcpTestResult failure{false, "Failed to connect to " + where + " after " + std::to_string(t_ms) + " ms"};
  const auto start = Clock::now();
  for (;;) {
    // With a limit of zero this is true on the first turn, so no connection is attempted.
    if (Clock::now() - start >= T) return failure;
    for (const auto& address : resolved.addresses) {
      if (connect_once(address, R)) return TcpTestResult{true, "Successfully connected to " + where};
      // R serves both as the limit of one attempt and as the pause between passes. With the
      // defaults, a failed attempt that ends 9,000 ms or more after the start is the last one,
      // since 9,000 + 1,000 reaches 10,000, even when addresses remain in the list.
      if (Clock::now() - start + R >= T) return failure;
    }
    // A zero interval still yields the processor between passes.
    std::this_thread::sleep_for(std::max(R, std::chrono::milliseconds(1)));
  }
}

Result<PingResult> run_ping(const std::string& target_text, std::optional<uint16_t> count) {
  const std::string target(unbracketed_host(target_text));
  const uint16_t n = count.value_or(5);
  sockaddr_storage address{};
  in_addr a4;
  in6_addr a6;
  // A literal address of either family is used as it stands, without asking the resolver.
  if (inet_pton(AF_INET, target.c_str(), &a4) == 1) {
    auto& s = reinterpret_cast<sockaddr_in&>(address);
    s.sin_family = AF_INET;
    s.sin_addr = a4;
  } else if (inet_pton(AF_INET6, target.c_str(), &a6) == 1) {
    auto& s = reinterpret_cast<sockaddr_in6&>(address);
    s.sin6_family = AF_INET6;
    s.sin6_addr = a6;
  } else {
    Resolved r = resolve(target, "0", 0);
    if (r.failed) return fail("Failed to resolve hostname " + target + ": " + r.error);
    if (r.addresses.empty()) return fail("Could not resolve hostname: " + target);
    // Only the first address in the resolver's order is pinged; there is no second try with
    // another one.
    address = r.addresses.front();
  }
  const std::string shown = address_text(address);
  std::vector<std::string> lines{"PING " + target + " (" + shown + "):"};
  uint32_t received = 0;
  const std::string payload(8, '\0');
  for (uint16_t i = 0; i < n; ++i) {
    // A client is opened anew for each request. Failing to open one is treated like a missing
    // reply: the output shows a timeout line, and the actual reason goes to the debug log.
    auto client = sys::IcmpClient::open(address);
    Result<std::chrono::microseconds> rtt = client ? client->ping(random_u16(), 0, payload, std::chrono::seconds(2))
                                                   : Result<std::chrono::microseconds>(client.take_error());
    if (rtt) {
      ++received;
      // Whole milliseconds only, rounded down: 1,999 µs is shown as 1ms and anything under 1,000
      // µs as 0ms.
      lines.push_back("64 bytes from " + shown + ": icmp_seq=" + std::to_string(i) +
                      " time=" + std::to_string(rtt->count() / 1000) + "ms");
    } else {
      lines.push_back("Request timeout for icmp_seq=" + std::to_string(i));
      log::debug(kTarget, "Error: " + rtt.message());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (received > 0) {
    lines.push_back("\n--- " + target + " ping statistics ---");
    // A received reply means n is at least 1, so the division is defined. With 4 replies to 5
    // requests the loss is 1 / 5 * 100 = 20.
    double loss = static_cast<double>(n - received) / static_cast<double>(n) * 100.0;
    lines.push_back(std::to_string(n) + " packets transmitted, " + std::to_string(received) + " packets received, " +
                    shortest_double(loss) + "% packet loss");
  }
  PingResult result;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) result.output.push_back('\n');
    result.output += lines[i];
  }
  // One reply is enough for success. A count of zero sends nothing, skips the statistics and ends
  // as "No response from".
  result.success = received > 0;
  result.message = received > 0
                       ? "Received " + std::to_string(received) + "/" + std::to_string(n) + " replies from " + target
                       : "No response from " + target;
  return result;
}

std::optional<std::string> parse_resolv_conf(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The line is cut off before any check, so each `continue` below moves on to the next one and
    // the loop must end. A last line without a newline takes the rest of the text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The keyword has to start in the first column, so comment lines and indented lines are passed
    // over.
    if (line.size() < 10 || line.substr(0, 10) != "nameserver") continue;
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t s = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > s) words.push_back(line.substr(s, i - s));
    }
    // A keyword with no address after it does not end the search. An IPv6 address gets no
    // brackets: "::1" becomes "::1:53", which split_host_port() still divides correctly at its
    // last colon.
    if (words.size() >= 2) return std::string(words[1]) + ":53";
  }
  return std::nullopt;
}

std::optional<std::string> system_dns_server() {
  auto text = sys::read_text_file("/etc/resolv.conf");
  // An unreadable file or one that is not UTF-8 counts as naming no server, which sends
  // choose_dns_server() to its fallback.
  if (!text || !is_utf8(*text)) return std::nullopt;
  return parse_resolv_conf(*text);
}

std::string choose_dns_server(const std::optional<std::string>& server) {
  if (server && server->find(':') != std::string::npos) return *server;
  return system_dns_server().value_or(kFallbackDnsServer);
}

Result<DigResult> run_dns_lookup(const std::string& domain, const std::optional<std::string>& server) {
  // The limit holds for each query, not for the whole lookup: a server that stays silent for all
  // nine types keeps the caller waiting about 45 seconds.
  return run_dns_lookup_with(domain, server, std::chrono::seconds(5));
}

Result<DigResult> run_dns_lookup_with(const std::string& domain, const std::optional<std::string>& server_arg,
                                      std::chrono::milliseconds read_limit) {
  const std::string server = choose_dns_server(server_arg);
  std::vector<std::string> lines{"DiG command for " + domain, "Using DNS server: " + server, ""};

  // One UDP socket of the server address's own family (IPv4 or IPv6),
  // bound to that family's any-address.
  Fd sock;
  // Remembers which address the UDP socket was connected to, so that a truncated answer is asked
  // again of the same server.
  sockaddr_storage peer{};
  {
    std::string host, port;
    std::string error;
    bool connected = false;
    if (Status split = split_host_port(server, host, port); !split) {
      error = split.message();
    } else {
      Resolved r = resolve(host, port, SOCK_DGRAM);
      if (r.failed) error = r.error;
      for (const auto& a : r.addresses) {
        Fd candidate{::socket(a.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        if (candidate.get() < 0) return fail("Failed to bind socket: " + errno_text());
        // Apart from the family everything stays zero: the any-address, and port 0, which lets the
        // system pick a free port.
        sockaddr_storage any{};
        any.ss_family = a.ss_family;
        if (::bind(candidate.get(), reinterpret_cast<sockaddr*>(&any), addr_len(any)) != 0)
          return fail("Failed to bind socket: " + errno_text());
        // Connecting a UDP socket sends nothing. It fixes the peer, so plain send() and recv()
        // work below and datagrams from other senders are not delivered.
        if (::connect(candidate.get(), reinterpret_cast<const sockaddr*>(&a), addr_len(a)) == 0) {
          peer = a;
          sock = std::move(candidate);
          connected = true;
          break;
        }
        error = errno_text();
      }
      if (!r.failed && r.addresses.empty()) error = "no address";
    }
    if (!connected) return fail("Failed to connect to DNS server " + server + ": " + error);
  }

  DigResult result;
  std::vector<std::string> cut_short;  // types whose answer stayed truncated
  static constexpr std::pair<const char*, uint16_t> kTypes[] = {
      {"A", 1}, {"AAAA", 28}, {"CNAME", 5}, {"MX", 15}, {"NS", 2}, {"SOA", 6}, {"PTR", 12}, {"TXT", 16}, {"SRV", 33}};
  std::vector<char> buffer(4096);
  for (const auto& [name, type] : kTypes) {
    // A fresh id for each query lets the receive loop tell a late reply to an earlier type from
    // the reply it is waiting for.
    const uint16_t id = random_u16();
    auto query = dns::build_query(id, domain, type);
    if (!query) {
      lines.push_back(std::string("Error creating ") + name + " record query: " + query.message());
      continue;
    }
    if (::send(sock.get(), query->data(), query->size(), 0) < 0) {
      lines.push_back(std::string("Failed to send ") + name + " record query: " + errno_text());
      continue;
    }
    // Replies that are not ours (another id) are skipped, but within the
    // same read limit: they never buy the server more time.
    const auto deadline = Clock::now() + read_limit;
    std::optional<dns::Response> response;
    std::string failure;
    bool parse_failed = false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        failure = "timed out waiting for the answer";
        break;
      }
      pollfd p{sock.get(), POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(left));
      if (pr < 0) {
        if (errno == EINTR) continue;
        failure = errno_text();
        break;
      }
      // Back to the deadline check at the top, which is the one place that words a timeout.
      if (pr == 0) continue;
      std::fill(buffer.begin(), buffer.end(), 0);
      ssize_t got = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failure = errno_text();
        break;
      }
      auto decoded = dns::parse_response(std::string_view(buffer.data(), static_cast<size_t>(got)));
      // A reply that cannot be decoded ends the wait for this type at once. `parse_failed` picks
      // the wording of the line added below.
      if (!decoded) {
        failure = decoded.message();
        parse_failed = true;
        break;
      }
      if (decoded->id != id) continue;
      response = std::move(*decoded);
      break;
    }
    if (!response) {
      lines.push_back(std::string(parse_failed ? "Failed to parse " : "Failed to receive ") + name +
                      " record response: " + failure);
      continue;
    }
    // A truncated UDP answer holds only part of the records: ask again over
    // TCP, as dig does, and keep the part only when that fails too.
    std::optional<std::string> tcp_failure;
    if (response->flags & kTruncatedFlag) {
      // The TCP attempt gets a full read limit of its own, so one truncated type can take up to
      // about twice the limit.
      auto whole = ask_over_tcp(peer, *query, id, Clock::now() + read_limit);
      if (whole)
        response = std::move(*whole);
      else
        tcp_failure = whole.message();
    }
    // The leading newline, together with the one added when the lines are joined, puts a blank
    // line before each section.
    lines.push_back(std::string("\n;; ") + name + " RECORDS");
    if (tcp_failure) {
      cut_short.push_back(name);
      lines.push_back(std::string("; The ") + name +
                      " answer was cut short, and asking again over TCP failed: " + *tcp_failure + ".");
    }
    if (response->answers.empty()) {
      lines.push_back(std::string("; No ") + name + " records found");
      continue;
    }
    // operator[] creates the entry, so this must stay after the check for no answers; otherwise
    // types without records would show up in the map.
    auto& texts = result.records[name];
    for (const auto& rec : response->answers) {
      std::string text = dns::render_record(rec);
      lines.push_back(text);
      texts.push_back(std::move(text));
    }
  }

  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) result.output.push_back('\n');
    result.output += lines[i];
  }
  // Success means the lookup ran to its end. Queries that failed for single types are reported in
  // the output text alone.
  result.success = true;
  if (cut_short.empty()) {
    result.message = "DNS lookup completed for " + domain;
  } else {
    std::string types;
    // The separator goes before every entry but the first: A and TXT give "A, TXT".
    for (size_t i = 0; i < cut_short.size(); ++i) types += (i ? ", " : "") + cut_short[i];
    result.message = "The DNS answer for " + domain + " was cut short (" + types +
                     " records): the server truncated it and asking again over TCP failed, so some records may be "
                     "missing. Try another DNS server.";
  }
  return result;
}

}  // namespace fw::nettools
