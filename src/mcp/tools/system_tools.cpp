/*
 * Reports what this machine is doing on the network and how it is loaded, as JSON for MCP clients.
 * The nettools readers supply raw rows; the functions here filter, sort, cap and reshape them, and
 * a shared helper turns the result or its failure into the tool's outcome. Traffic is the one
 * answer that needs two readings with a sleep between them, and its arithmetic sits apart in a
 * function that takes both readings as arguments and does no measuring itself. No state is kept
 * between calls.
 */
#include "mcp/tools/system_tools.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "base/ascii.hpp"
#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "nettools/device_info.hpp"
#include "nettools/process_ports.hpp"
#include "notes/text.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

ToolOutcome rendered(const Result<ordered_json>& value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

// Keys in byte order at every level.
ordered_json sorted(const nlohmann::ordered_json& value) {
  // nlohmann::json stores object members in a sorted map, so parsing the dump into it orders the
  // keys at every depth. The ordered_json made from it then keeps that order.
  return ordered_json(nlohmann::json::parse(json::safe_dump(value)));
}

uint64_t settle(std::optional<uint64_t> given, uint64_t fallback, uint64_t most) {
  // The lower bound is 1, so a given 0 becomes 1. With fallback 15 and most 100, absent gives 15
  // and 500 gives 100.
  return std::clamp<uint64_t>(given.value_or(fallback), 1, most);
}

uint64_t rate(uint64_t now, uint64_t earlier, double elapsed) {
  // A counter that went back, for instance after a restart, would wrap round in the unsigned
  // subtraction, so it counts as no traffic. Otherwise 5000 after 2000 over 2.0 seconds gives
  // 1500.
  if (now <= earlier) return 0;
  return static_cast<uint64_t>(std::llround(static_cast<double>(now - earlier) / elapsed));
}

Result<ordered_json> listening_ports(const ListenArgs& args) {
  FW_TRY(std::vector<nettools::ListenerInfo> listeners, nettools::collect_listeners());
  const std::string process = args.process ? notes::text::lower(*args.process) : "";
  // The colon keeps port 80 from matching a socket that ends in ":8080".
  const std::string port_end = args.port ? ":" + std::to_string(*args.port) : "";
  ordered_json kept = ordered_json::array();
  for (const auto& listener : listeners) {
    if (args.port && !listener.socket.ends_with(port_end)) continue;
    if (args.process && notes::text::lower(listener.process_name).find(process) == std::string::npos) continue;
    kept.push_back(nettools::to_json(listener));
  }
  // A port filter with no rows left answers with an object holding an empty list and a note. The
  // other cases answer with a bare array, which may be empty when only a process was given.
  if (args.port && kept.empty()) {
    ordered_json out;
    out["listeners"] = ordered_json::array();
    out["note"] = "Nothing is listening on port " + std::to_string(*args.port) + ".";
    return out;
  }
  return kept;
}

Result<ordered_json> network_connections(const ConnectionsArgs& args) {
  FW_TRY(std::vector<nettools::ConnectionInfo> all, nettools::list_connections());
  const size_t total = all.size();
  std::vector<nettools::ConnectionInfo> rows;
  const std::string app = args.app ? notes::text::lower(*args.app) : "";
  for (auto& row : all) {
    // A given state must match, ignoring case, so asking for "listen" does bring listening
    // sockets. Without one, only rows in state "Listen" are dropped.
    if (args.state ? !ascii_iequal(row.state, *args.state) : row.state == "Listen") continue;
    if (args.app && notes::text::lower(row.app).find(app) == std::string::npos) continue;
    rows.push_back(std::move(row));
  }
  // Established connections come first, then app names in byte order; the stable sort keeps the
  // collected order among equals. Sorting must precede the cut below, so that the limit drops rows
  // from the end of this order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    const bool ea = a.state == "Established", eb = b.state == "Established";
    if (ea != eb) return ea;
    return a.app < b.app;
  });
  // Counted before the cut, so a client can tell from "matched" that it did not get every row.
  const size_t matched = rows.size();
  rows.resize(std::min<size_t>(rows.size(), settle(args.limit, 300, 1000)));

  std::map<std::string, std::optional<std::string>> names;
  if (args.resolve_names) {
    std::vector<std::string> addresses;
    for (const auto& row : rows)
      if (!row.remote_addr.empty() && row.remote_addr != "0.0.0.0" && row.remote_addr != "::")
        addresses.push_back(row.remote_addr);
    // std::unique removes only neighbouring duplicates, hence the sort. Each remote address is
    // then looked up once, however many connections share it.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    // Each address gets a thread of its own below, so this caps the threads at 200. Addresses past
    // the cap are not looked up and their remote_host is null.
    if (addresses.size() > 200) addresses.resize(200);
    std::vector<std::future<std::pair<std::string, std::optional<std::string>>>> lookups;
    for (const auto& address : addresses)
      lookups.push_back(std::async(std::launch::async, [address] { return nettools::reverse_lookup(address); }));
    // lookups[i] belongs to addresses[i], so the address list must not change once the lookups
    // have started. get() waits for each lookup in turn while the others go on running.
    for (size_t i = 0; i < lookups.size(); ++i) names[addresses[i]] = lookups[i].get().second;
  }
  ordered_json connections = ordered_json::array();
  for (const auto& row : rows) {
    // The row goes through nlohmann::json so that remote_host, added afterwards, lands in its
    // sorted place among the other keys.
    nlohmann::json item = nlohmann::json::parse(json::safe_dump(nettools::to_json(row)));
    if (args.resolve_names) {
      auto it = names.find(row.remote_addr);
      item["remote_host"] = it != names.end() && it->second ? nlohmann::json(*it->second) : nlohmann::json(nullptr);
    }
    connections.push_back(ordered_json(item));
  }
  ordered_json out;
  out["connections"] = std::move(connections);
  out["matched"] = matched;
  out["total_sockets"] = total;
  return out;
}

// Used for both the measurement and the summary, so the two agree: a request for 60 seconds
// measures for 10 and reads "10 s".
uint64_t traffic_seconds(const TrafficArgs& args) { return settle(args.seconds, 2, 10); }

Result<ordered_json> network_traffic(const TrafficArgs& args) {
  const uint64_t seconds = traffic_seconds(args);
  FW_TRY(std::vector<nettools::AppTraffic> before, nettools::sample_nettop());
  auto interfaces_before = nettools::read_network_counters();
  // The clock starts after the first readings and is read after the second ones. Rates are divided
  // by this measured time, not by the seconds asked for, because the second sampling takes time
  // too. The floor of 0.001 keeps the divisor above zero.
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  FW_TRY(std::vector<nettools::AppTraffic> after, nettools::sample_nettop());
  auto interfaces_after = nettools::read_network_counters();
  const double elapsed = std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return traffic_result(before, after, interfaces_before, interfaces_after, elapsed, settle(args.top, 15, 100));
}

Result<ordered_json> system_info() {
  ordered_json out;
  out["note"] = "Memory in bytes; process cpu is percent of one core.";
  out["system"] = sorted(nettools::to_json(nettools::read_system_info()));
  out["usage"] = sorted(nettools::to_json(nettools::sample_system_usage(10)));
  return out;
}

}  // namespace

// Pairs the two readings by pid for apps and by name for interfaces. The rows come from the later
// reading, so an app that ended in between does not appear.
ordered_json traffic_result(const std::vector<nettools::AppTraffic>& before,
                            const std::vector<nettools::AppTraffic>& after,
                            const std::vector<nettools::InterfaceCounters>& interfaces_before,
                            const std::vector<nettools::InterfaceCounters>& interfaces_after, double elapsed,
                            uint64_t top) {
  struct Row {
    // Points into `after`, which must stay unchanged while the rows are in use.
    const nettools::AppTraffic* now;
    uint64_t in_per_s, out_per_s;
  };
  std::vector<Row> rows;
  for (const auto& now : after) {
    // An app with no earlier reading is compared with itself, which gives a rate of 0; its totals
    // are still reported.
    const nettools::AppTraffic* earlier = &now;
    for (const auto& old : before)
      if (old.pid == now.pid) {
        earlier = &old;
        break;
      }
    rows.push_back(
        Row{&now, rate(now.bytes_in, earlier->bytes_in, elapsed), rate(now.bytes_out, earlier->bytes_out, elapsed)});
  }
  // Busiest first by in and out together. Equal rates, such as several idle apps at 0, are ordered
  // by their totals, and the cut to `top` comes after.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const uint64_t ra = a.in_per_s + a.out_per_s, rb = b.in_per_s + b.out_per_s;
    if (ra != rb) return ra > rb;
    return a.now->bytes_in + a.now->bytes_out > b.now->bytes_in + b.now->bytes_out;
  });
  if (rows.size() > top) rows.resize(top);
  ordered_json apps = ordered_json::array();
  for (const auto& row : rows) {
    ordered_json item;
    item["app"] = row.now->app;
    item["in_per_s"] = row.in_per_s;
    item["in_total"] = row.now->bytes_in;
    item["out_per_s"] = row.out_per_s;
    item["out_total"] = row.now->bytes_out;
    item["pid"] = row.now->pid;
    apps.push_back(std::move(item));
  }
  ordered_json interfaces = ordered_json::array();
  for (const auto& now : interfaces_after) {
    // Null means the interface was not in the first reading; its rates are then 0, not its whole
    // count since boot.
    const nettools::InterfaceCounters* earlier = nullptr;
    for (const auto& old : interfaces_before)
      if (old.name == now.name) {
        earlier = &old;
        break;
      }
    ordered_json item;
    item["in_per_s"] = earlier ? rate(now.received, earlier->received, elapsed) : 0;
    item["in_since_boot"] = now.received;
    item["interface"] = now.name;
    item["out_per_s"] = earlier ? rate(now.transmitted, earlier->transmitted, elapsed) : 0;
    item["out_since_boot"] = now.transmitted;
    interfaces.push_back(std::move(item));
  }
  ordered_json out;
  out["apps"] = std::move(apps);
  out["interfaces"] = std::move(interfaces);
  // Rounded to one decimal: 2.34 becomes 2.3. The rates above use the unrounded time.
  out["measured_s"] = std::round(elapsed * 10) / 10;
  // An empty second reading only changes the note; the interface figures are still given.
  out["note"] = after.empty() ? "Per-app traffic could not be measured on this machine right now."
                              : "Bytes per second over the measurement; totals since each app started.";
  return out;
}

Status add_system_tools(ToolRouter& catalog) {
  const ToolHints local{true, std::nullopt, std::nullopt, false};

  FW_TRY(ordered_json listen_schema, input_schema_for<ListenArgs>());
  catalog.add(make_tool<ListenArgs>(
      "listening_ports",
      "TCP and UDP ports listening on this machine, with the owning process (pid, name, path). Filter by port (\"what "
      "is on port 3000\") or process name.",
      local, std::move(listen_schema),
      [](const ListenArgs& a) {
        // Port 3000 and process "node" read "port 3000 node"; with neither filter the summary is
        // empty.
        std::string out = a.port ? "port " + std::to_string(*a.port) : "";
        if (a.process) out += (out.empty() ? "" : " ") + *a.process;
        return out;
      },
      [](McpServer&, const ListenArgs& a) { return rendered(listening_ports(a)); }));

  FW_TRY(ordered_json traffic_schema, input_schema_for<TrafficArgs>());
  catalog.add(make_tool<TrafficArgs>(
      "network_traffic",
      "What is using the network right now: bytes per second in and out per app (macOS; busiest first) and per "
      "network interface, measured over a couple of seconds, plus totals since each app started.",
      local, std::move(traffic_schema), [](const TrafficArgs& a) { return std::to_string(traffic_seconds(a)) + " s"; },
      [](McpServer&, const TrafficArgs& a) { return rendered(network_traffic(a)); }));

  catalog.add(make_tool_without_args(
      "system_info",
      "This machine: OS and version, host name, CPU, memory and swap, uptime, load, IP addresses, and the processes "
      "using the most CPU and memory right now.",
      local, [] { return std::string(); }, [](McpServer&) { return rendered(system_info()); }));

  FW_TRY(ordered_json connections_schema, input_schema_for<ConnectionsArgs>());
  catalog.add(make_tool<ConnectionsArgs>(
      "network_connections",
      "TCP connections on this machine with the owning app: local and remote address and port, state, and with "
      "resolve_names the remote host name. By default listening sockets are left out (see listening_ports).",
      local, std::move(connections_schema),
      [](const ConnectionsArgs& a) {
        std::string out = a.state.value_or("");
        if (a.app) out += (out.empty() ? "" : " ") + *a.app;
        return out;
      },
      [](McpServer&, const ConnectionsArgs& a) { return rendered(network_connections(a)); }));
  return {};
}

}  // namespace fw::mcp
