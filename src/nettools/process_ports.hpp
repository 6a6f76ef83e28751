#pragma once
// Which process holds which port. The lookup walks every process and each
// of its IPv4 and IPv6 sockets: TCP sockets that listen, and UDP sockets
// (bound ones, connected or not). A process whose name cannot be read is
// left out. Blocking; nothing is cached between calls.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct ListenerInfo {
  uint32_t pid = 0;
  std::string process_name;
  std::string socket;    // "127.0.0.1:80", "[::]:80"
  std::string protocol;  // "TCP" or "UDP"
  std::optional<std::string> executable_path;
  std::optional<std::string> working_directory;
};

Json to_json(const ListenerInfo& l);

// One socket of the lookup.
struct PortOwner {
  uint32_t pid = 0;
  std::string name;
  std::string address;
  uint16_t port = 0;
  bool tcp = true;
};

// Every socket of every process, in process order then descriptor order;
// each (process, socket) once. The failure is the lookup's text.
Result<std::vector<PortOwner>> port_owners();

// Every listener with its executable and working folder; the failure is
// "Failed to get listeners: {}".
Result<std::vector<ListenerInfo>> collect_listeners();

// The local ports of one process, each once.
Result<std::vector<uint16_t>> ports_of_pid(uint32_t pid);
// "PID: {} - {}" for each process on the local port, each once.
Result<std::vector<std::string>> processes_on_port(uint16_t port);
// The local ports of the processes with exactly this name, each once.
Result<std::vector<uint16_t>> ports_of_process_name(std::string_view name);

// "address:port", IPv6 in brackets.
std::string socket_text(std::string_view address, uint16_t port);

}  // namespace fw::nettools
