#pragma once
// The machine the application runs on: a static description (system,
// host names, CPU, memory, addresses), a live usage sample taken over
// 350 ms, and the platform text "linux-<version>". Blocking; every call
// reads afresh.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct SystemInfo {
  std::string os_name;
  std::string os_version;
  std::string kernel_version;
  std::optional<std::string> host_name;
  std::optional<std::string> local_host_name;
  std::string cpu_name;
  uint64_t cpu_cores = 0;
  uint64_t total_memory = 0;
  uint64_t used_memory = 0;
  std::vector<std::string> ip_addresses;
};

struct ProcessUsage {
  uint32_t pid = 0;
  std::string name;
  float cpu = 0;
  uint64_t memory = 0;
};

struct SystemUsage {
  float cpu_percent = 0;
  std::vector<float> per_core;
  std::vector<double> load_average;
  uint64_t total_memory = 0;
  uint64_t used_memory = 0;
  uint64_t total_swap = 0;
  uint64_t used_swap = 0;
  uint64_t process_count = 0;
  uint64_t uptime_secs = 0;
  std::vector<ProcessUsage> top_cpu;
  std::vector<ProcessUsage> top_memory;
};

Json to_json(const SystemInfo& s);
Json to_json(const ProcessUsage& p);
Json to_json(const SystemUsage& u);

SystemInfo read_system_info();
// At least 350 ms; `top` processes in each list (the caller bounds it).
SystemUsage sample_system_usage(size_t top);
// "linux-<VERSION_ID of os-release>", or "linux" (with a line on standard
// error) when the system's version cannot be read.
std::string platform_text();

// The machine's addresses from a list of (interface, address text) in the
// system's order: IPv4 other than 127.x.x.x; when there is none, those and
// the IPv6 addresses other than ::1.
std::vector<std::string> pick_ip_addresses(const std::vector<std::string>& addresses);
// The user-visible computer name of /etc/machine-info (PRETTY_HOSTNAME), or none.
std::optional<std::string> pretty_host_name(std::string_view machine_info);
// Sorts the processes into the two top lists (stable; NaN does not move).
void fill_top_lists(SystemUsage& usage, std::vector<ProcessUsage> processes, size_t top);

}  // namespace fw::nettools
