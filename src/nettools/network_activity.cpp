/*
 * Reports connections, traffic and interface counters from the kernel's tables, and host names
 * from the system resolver. Connections and traffic begin alike: read the IPv4 and IPv6 TCP
 * tables, map socket inodes to processes, and credit a socket to its first owner. They part over
 * sockets without a known owner, which the connection list keeps and the traffic sums drop. The
 * text parsers do no reading themselves and skip lines they cannot use.
 */
#include "nettools/network_activity.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/runtime.hpp"
#include "nettools/linux/proc_info.hpp"
#include "nettools/linux/socket_table.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

Json to_json(const ConnectionInfo& c) {
  Json j = Json::object();
  j["pid"] = c.pid ? Json(*c.pid) : Json(nullptr);
  j["app"] = c.app;
  j["local_addr"] = c.local_addr;
  j["local_port"] = c.local_port;
  j["remote_addr"] = c.remote_addr;
  j["remote_port"] = c.remote_port;
  j["state"] = c.state;
  return j;
}

Json to_json(const AppTraffic& t) {
  Json j = Json::object();
  j["pid"] = t.pid;
  j["app"] = t.app;
  j["bytes_in"] = t.bytes_in;
  j["bytes_out"] = t.bytes_out;
  return j;
}

Json to_json(const InterfaceCounters& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["received"] = c.received;
  j["transmitted"] = c.transmitted;
  return j;
}

Result<std::vector<ConnectionInfo>> list_connections() {
  std::vector<sys::SocketEntry> sockets;
  for (int family : {AF_INET, AF_INET6}) {
    // A failure for either family ends the whole call, so a list with one family missing is not
    // passed off as complete.
    FW_TRY(auto part, sys::read_socket_table(family, IPPROTO_TCP));
    for (auto& e : part) sockets.push_back(std::move(e));
  }
  // This is a second look at the system, not one snapshot with the tables: a process that exits in
  // between leaves its socket without an owner.
  auto owners = sys::socket_owners();
  std::unordered_map<uint32_t, std::optional<std::string>> names;
  // Remembers names for this call, failed lookups included, so 300 sockets of one process cost one
  // lookup. The returned reference survives later insertions, because unordered_map does not move
  // its elements when it grows.
  auto name_of = [&](uint32_t pid) -> const std::optional<std::string>& {
    auto it = names.find(pid);
    if (it == names.end()) it = names.emplace(pid, sys::process_name(pid)).first;
    return it->second;
  };
  std::vector<ConnectionInfo> out;
  out.reserve(sockets.size());
  for (const auto& s : sockets) {
    ConnectionInfo c;
    // Inode 0 means that no open file stands behind the socket, as with TIME_WAIT, so there is no
    // owner to look for.
    if (s.inode) {
      auto it = owners.find(s.inode);
      if (it != owners.end() && !it->second.empty()) c.pid = it->second.front();
    }
    const std::optional<std::string>* name = c.pid ? &name_of(*c.pid) : nullptr;
    // Two cases give "(unknown)": no owner was found, or the owner has no readable name. In the
    // second the pid is still reported.
    c.app = (name && *name) ? **name : "(unknown)";
    c.local_addr = s.local_addr;
    c.local_port = s.local_port;
    c.remote_addr = s.remote_addr;
    c.remote_port = s.remote_port;
    c.state = sys::tcp_state_name(s.state);
    out.push_back(std::move(c));
  }
  return out;
}

std::pair<std::string, std::optional<std::string>> reverse_lookup(std::string_view address) {
  std::pair<std::string, std::optional<std::string>> out{std::string(address), std::nullopt};
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    return out;
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD turns a missing name into an error; without it getnameinfo would hand back the
  // numeric address as if it were a name.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return out;
  if (text != host) out.second = std::string(host);
  return out;
}

Json reverse_dns_lookups(const std::vector<std::string>& addresses) {
  // Addresses after the first 200 are not looked up and get no entry.
  const size_t n = std::min<size_t>(addresses.size(), 200);
  std::vector<std::future<std::pair<std::string, std::optional<std::string>>>> pending;
  pending.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // A packaged_task can be moved but not copied, so the pool's lambda holds it through a
    // shared_ptr, which also keeps it alive until it has run. The address is copied in, so the
    // task does not depend on the caller's vector.
    auto task = std::make_shared<std::packaged_task<std::pair<std::string, std::optional<std::string>>()>>(
        [a = addresses[i]] { return reverse_lookup(a); });
    pending.push_back(task->get_future());
    runtime::spawn_blocking([task] { (*task)(); });
  }
  Json out = Json::object();
  for (auto& f : pending) {
    try {
      // Waits in the order of submission, while the lookups may finish in any order. get()
      // rethrows whatever the task threw. A repeated address writes the same key again and so
      // yields one entry.
      auto [address, name] = f.get();
      if (name) out[address] = *name;
    } catch (...) {
      // A lookup whose task failed leaves no entry.
    }
  }
  return out;
}

Result<std::vector<AppTraffic>> sample_nettop() {
  std::vector<sys::SocketEntry> sockets;
  for (int family : {AF_INET, AF_INET6}) {
    FW_TRY(auto part, sys::read_socket_table(family, IPPROTO_TCP, sys::kAllStates, true));
    for (auto& e : part) sockets.push_back(std::move(e));
  }
  auto owners = sys::socket_owners();
  // An ordered map, so the answer comes out by ascending pid.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> per_pid;  // pid → (in, out)
  for (const auto& s : sockets) {
    if (!s.inode) continue;
    auto it = owners.find(s.inode);
    if (it == owners.end() || it->second.empty()) continue;
    // A pid seen for the first time starts at zero for both sums. Sockets with 100 in, 20 out and
    // 50 in, 5 out add up to 150 and 25.
    auto& sums = per_pid[it->second.front()];
    sums.first += s.bytes_received;
    sums.second += s.bytes_sent;
  }
  std::vector<AppTraffic> out;
  for (const auto& [pid, sums] : per_pid) {
    if (sums.first == 0 && sums.second == 0) continue;
    auto name = sys::process_name(pid);
    // A process that has ended since is left out, unlike in list_connections, which would show it
    // as "(unknown)".
    if (!name) continue;
    out.push_back(AppTraffic{pid, *name, sums.first, sums.second});
  }
  return out;
}

namespace {

// Digits with an optional leading plus sign; nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // from_chars does not accept a plus sign, so one is taken off first; a second one fails the
  // digit check below.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches overflow: 4294967296 read as uint32_t gives none, not a wrapped 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<AppTraffic> parse_nettop_line(std::string_view line) {
  size_t c1 = line.find(',');
  if (c1 == std::string_view::npos) return std::nullopt;
  std::string_view process = line.substr(0, c1);
  size_t c2 = line.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  std::string_view in_field = line.substr(c1 + 1, c2 - c1 - 1);
  size_t c3 = line.find(',', c2 + 1);
  std::string_view out_field = line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
  auto in = parse_unsigned<uint64_t>(trim_unicode_white_space(in_field));
  auto out = parse_unsigned<uint64_t>(trim_unicode_white_space(out_field));
  if (!in || !out) return std::nullopt;
  // The last dot parts name and pid, so dots within the name survive:
  // "com.demo.agent.77,1500,300," gives "com.demo.agent", pid 77, 1500 in and 300 out.
  size_t dot = process.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto pid = parse_unsigned<uint32_t>(process.substr(dot + 1));
  if (!pid) return std::nullopt;
  if (*in == 0 && *out == 0) return std::nullopt;
  return AppTraffic{*pid, std::string(process.substr(0, dot)), *in, *out};
}

}  // namespace

std::vector<AppTraffic> parse_nettop_output(std::string_view raw) {
  // The views below point into this string, so it has to outlive the loop; the records copy the
  // names they keep.
  const std::string text = utf8_lossy(raw);
  std::vector<AppTraffic> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto t = parse_nettop_line(line)) out.push_back(std::move(*t));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<InterfaceCounters> parse_proc_net_dev(std::string_view text) {
  std::vector<InterfaceCounters> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The text moves on before any check can skip the line; otherwise a header line would be read
    // again without end.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two header lines
    std::string_view name = trim_unicode_white_space(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    std::vector<uint64_t> fields;
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      size_t s = i;
      while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
      // An unreadable number counts as 0 instead of being dropped, which would shift the later
      // columns and put the wrong one at index 8.
      if (i > s) fields.push_back(parse_unsigned<uint64_t>(rest.substr(s, i - s)).value_or(0));
    }
    // Received: bytes packets errs drop fifo frame compressed multicast;
    // then transmitted bytes.
    if (fields.size() < 9 || name.empty()) continue;
    // Eight receive columns come first, so index 8 is the first transmit column: "eth0: 1000 10 0
    // 0 0 0 0 0 500" gives 1000 received and 500 transmitted.
    out.push_back(InterfaceCounters{std::string(name), fields[0], fields[8]});
  }
  return out;
}

std::vector<InterfaceCounters> order_counters(std::vector<InterfaceCounters> all) {
  std::vector<InterfaceCounters> kept;
  for (auto& c : all)
    if (c.received || c.transmitted) kept.push_back(std::move(c));
  auto sum = [](const InterfaceCounters& c) {
    uint64_t s = c.received + c.transmitted;
    // An unsigned sum that wrapped is smaller than either part. It is held at the maximum, so the
    // busiest interface does not sort as if nearly idle.
    return s < c.received ? UINT64_MAX : s;
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) { return sum(a) > sum(b); });
  return kept;
}

std::vector<InterfaceCounters> read_network_counters() {
  auto text = sys::read_text_file("/proc/net/dev");
  if (!text) return {};
  return order_counters(parse_proc_net_dev(*text));
}

}  // namespace fw::nettools
