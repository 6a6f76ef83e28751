/*
 * Finds which process holds which port by matching socket inodes. read_table indexes the TCP
 * listeners and the UDP sockets by inode, owners_of looks up one process's sockets in it, and
 * port_owners repeats that for the running processes. The public queries filter or reshape that
 * list, except ports_of_pid, which examines its one process directly. The table is read anew for
 * each query, and a socket shared by several processes is reported for each of them.
 */
#include "nettools/process_ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "nettools/linux/proc_info.hpp"
#include "nettools/linux/socket_table.hpp"

namespace fw::nettools {

Json to_json(const ListenerInfo& l) {
  Json j = Json::object();
  j["pid"] = l.pid;
  j["process_name"] = l.process_name;
  j["socket"] = l.socket;
  j["protocol"] = l.protocol;
  j["executable_path"] = l.executable_path ? Json(*l.executable_path) : Json(nullptr);
  j["working_directory"] = l.working_directory ? Json(*l.working_directory) : Json(nullptr);
  return j;
}

std::string socket_text(std::string_view address, uint16_t port) {
  std::string out;
  if (address.find(':') != std::string_view::npos) {
    out = "[" + std::string(address) + "]";
  } else {
    out = std::string(address);
  }
  return out + ":" + std::to_string(port);
}

namespace {

struct Table {
  std::unordered_map<uint64_t, sys::SocketEntry> by_inode;
};

Result<Table> read_table() {
  Table t;
  struct Part {
    int family, protocol;
    uint32_t states;
  };
  // UDP has no listening state, so its sockets are taken in any state; for TCP the filter leaves
  // established connections out.
  const Part parts[] = {{AF_INET, IPPROTO_TCP, sys::kListenState},
                        {AF_INET6, IPPROTO_TCP, sys::kListenState},
                        {AF_INET, IPPROTO_UDP, sys::kAllStates},
                        {AF_INET6, IPPROTO_UDP, sys::kAllStates}};
  for (const auto& p : parts) {
    FW_TRY(auto entries, sys::read_socket_table(p.family, p.protocol, p.states));
    // Entries with inode 0 are skipped, since no process could be matched to them.
    for (auto& e : entries)
      if (e.inode) t.by_inode.emplace(e.inode, std::move(e));
  }
  return t;
}

std::vector<PortOwner> owners_of(uint32_t pid, const Table& t, const std::string& name) {
  std::vector<PortOwner> out;
  for (uint64_t inode : sys::process_sockets(pid)) {
    auto it = t.by_inode.find(inode);
    // The process's other sockets, such as established TCP connections, are not in the table and
    // are passed over here.
    if (it == t.by_inode.end()) continue;
    const auto& e = it->second;
    PortOwner o{pid, name, e.local_addr, e.local_port, e.protocol == IPPROTO_TCP};
    // One process may hold several sockets on the same address and port, which would show as
    // identical rows. TCP and UDP on port 53 differ in tcp and stay two rows.
    bool seen = std::any_of(out.begin(), out.end(), [&](const PortOwner& x) {
      return x.address == o.address && x.port == o.port && x.tcp == o.tcp;
    });
    if (!seen) out.push_back(std::move(o));
  }
  return out;
}

// Keeps the order of first appearance, which a set would lose; the linear search suits short
// lists.
template <class T>
void push_unique(std::vector<T>& v, T x) {
  if (std::find(v.begin(), v.end(), x) == v.end()) v.push_back(std::move(x));
}

}  // namespace

Result<std::vector<PortOwner>> port_owners() {
  FW_TRY(Table t, read_table());
  std::vector<PortOwner> out;
  for (uint32_t pid : sys::list_pids()) {
    auto name = sys::process_name(pid);
    // The process ended after the pids were listed, or its name cannot be read.
    if (!name) continue;
    for (auto& o : owners_of(pid, t, *name)) out.push_back(std::move(o));
  }
  return out;
}

Result<std::vector<ListenerInfo>> collect_listeners() {
  auto owners = port_owners();
  if (!owners) return fail("Failed to get listeners: " + owners.message());
  // Executable path and working directory by pid, so a process with many ports is looked up once.
  // Paths that could not be read are remembered as empty and become null in the JSON.
  std::unordered_map<uint32_t, std::pair<std::optional<std::string>, std::optional<std::string>>> details;
  std::vector<ListenerInfo> out;
  out.reserve(owners->size());
  for (auto& o : *owners) {
    auto it = details.find(o.pid);
    if (it == details.end())
      it = details.emplace(o.pid, std::pair{sys::process_exe(o.pid), sys::process_cwd(o.pid)}).first;
    ListenerInfo l;
    l.pid = o.pid;
    l.process_name = o.name;
    l.socket = socket_text(o.address, o.port);
    l.protocol = o.tcp ? "TCP" : "UDP";
    l.executable_path = it->second.first;
    l.working_directory = it->second.second;
    out.push_back(std::move(l));
  }
  return out;
}

Result<std::vector<uint16_t>> ports_of_pid(uint32_t pid) {
  FW_TRY(Table t, read_table());
  std::vector<uint16_t> ports;
  auto name = sys::process_name(pid);
  // No such process means no ports, which is a success with an empty list; a table that cannot be
  // read has already failed above.
  if (!name) return ports;
  for (const auto& o : owners_of(pid, t, *name)) push_unique(ports, o.port);
  return ports;
}

Result<std::vector<std::string>> processes_on_port(uint16_t port) {
  FW_TRY(auto owners, port_owners());
  // A process listening on the port over both IPv4 and IPv6 yields the same line twice, and
  // push_unique keeps one.
  std::vector<std::string> out;
  for (const auto& o : owners)
    if (o.port == port) push_unique(out, "PID: " + std::to_string(o.pid) + " - " + o.name);
  return out;
}

Result<std::vector<uint16_t>> ports_of_process_name(std::string_view name) {
  FW_TRY(auto owners, port_owners());
  // Names must match exactly, case included. Processes that share the name have their ports merged
  // into one list.
  std::vector<uint16_t> out;
  for (const auto& o : owners)
    if (o.name == name) push_unique(out, o.port);
  return out;
}

}  // namespace fw::nettools
