#include "nettools/device_info.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "nettools/linux/proc_info.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

// JSON has no way to write NaN or infinity, so both become null.
Json float_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A 32-bit figure written with the digits it has (99.46714, not the
// 99.4671401977539 its widening to double would show).
Json float_json(float v) {
  // to_chars gives the shortest digits that read back as the same float, and parsing those as a
  // double keeps them in the JSON. It writes no terminating zero, hence the string built from
  // r.ptr.
  if (!std::isfinite(v)) return Json(nullptr);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Json(std::strtod(std::string(buf, r.ptr).c_str(), nullptr));
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json to_json(const SystemInfo& s) {
  Json j = Json::object();
  j["os_name"] = s.os_name;
  j["os_version"] = s.os_version;
  j["kernel_version"] = s.kernel_version;
  j["host_name"] = opt(s.host_name);
  j["local_host_name"] = opt(s.local_host_name);
  j["cpu_name"] = s.cpu_name;
  j["cpu_cores"] = s.cpu_cores;
  j["total_memory"] = s.total_memory;
  j["used_memory"] = s.used_memory;
  j["ip_addresses"] = s.ip_addresses;
  return j;
}

Json to_json(const ProcessUsage& p) {
  Json j = Json::object();
  j["pid"] = p.pid;
  j["name"] = p.name;
  j["cpu"] = float_json(p.cpu);
  j["memory"] = p.memory;
  return j;
}

Json to_json(const SystemUsage& u) {
  Json j = Json::object();
  j["cpu_percent"] = float_json(u.cpu_percent);
  Json cores = Json::array();
  for (float c : u.per_core) cores.push_back(float_json(c));
  j["per_core"] = std::move(cores);
  Json load = Json::array();
  for (double l : u.load_average) load.push_back(float_json(l));
  j["load_average"] = std::move(load);
  j["total_memory"] = u.total_memory;
  j["used_memory"] = u.used_memory;
  j["total_swap"] = u.total_swap;
  j["used_swap"] = u.used_swap;
  j["process_count"] = u.process_count;
  j["uptime_secs"] = u.uptime_secs;
  Json top_cpu = Json::array();
  for (const auto& p : u.top_cpu) top_cpu.push_back(to_json(p));
  j["top_cpu"] = std::move(top_cpu);
  Json top_mem = Json::array();
  for (const auto& p : u.top_memory) top_mem.push_back(to_json(p));
  j["top_memory"] = std::move(top_mem);
  return j;
}

std::vector<std::string> pick_ip_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> v4, both;
  for (const auto& text : addresses) {
    in_addr a4;
    in6_addr a6;
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
      if ((ntohl(a4.s_addr) >> 24) == 127) continue;
      v4.push_back(text);
      both.push_back(text);
    } else if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
      if (IN6_IS_ADDR_LOOPBACK(&a6)) continue;
      both.push_back(text);
    }
  }
  return v4.empty() ? both : v4;
}

// Reuses the os-release parser for the machine-info text. A name that is blank after trimming
// counts as none, so the caller falls back to the system host name.
std::optional<std::string> pretty_host_name(std::string_view machine_info) {
  auto values = sys::parse_os_release(machine_info);
  auto it = values.find("PRETTY_HOSTNAME");
  if (it == values.end()) return std::nullopt;
  std::string name(trim_unicode_white_space(it->second));
  if (name.empty()) return std::nullopt;
  return utf8_lossy(name);
}

SystemInfo read_system_info() {
  SystemInfo info;
  auto release = sys::read_os_release();
  // An empty value is treated like a missing key, so the fallbacks below apply to both.
  auto value = [&](const char* key) -> std::optional<std::string> {
    if (!release) return std::nullopt;
    auto it = release->find(key);
    if (it == release->end() || it->second.empty()) return std::nullopt;
    return utf8_lossy(it->second);
  };
  info.os_name = value("NAME").value_or("Unknown");
  info.os_version = value("PRETTY_NAME").value_or(value("VERSION_ID").value_or("Unknown"));
  utsname u{};
  info.kernel_version = ::uname(&u) == 0 ? utf8_lossy(u.release) : "Unknown";

  char host[256] = {};
  std::optional<std::string> system_host;
  // Passing one byte less than the buffer holds leaves the last zero in place, so the name is
  // terminated even if it was cut.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) system_host = utf8_lossy(host);
  if (auto mi = sys::read_text_file("/etc/machine-info")) info.host_name = pretty_host_name(*mi);
  if (!info.host_name) info.host_name = system_host;
  // The name the machine answers to on the local network (mDNS): its host
  // name's first label followed by ".local".
  if (system_host) {
    // "box.lan" becomes "box.local". A name that starts with a dot has an empty first label and
    // gives no local name.
    std::string label = system_host->substr(0, system_host->find('.'));
    if (!label.empty()) info.local_host_name = label + ".local";
  }

  auto cpus = sys::read_cpu_list();
  info.cpu_name = cpus.count ? cpus.brand : "Unknown";
  info.cpu_cores = cpus.count;
  auto mem = sys::read_meminfo();
  info.total_memory = mem.total;
  // Based on available rather than free memory, so what the system can reclaim is not counted as
  // used.
  info.used_memory = mem.total - mem.available;

  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // getifaddrs() can list an interface without an address, and its pointer is then null.
      if (!a->ifa_addr) continue;
      char buf[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
      } else {
        continue;
      }
      addresses.emplace_back(buf);
    }
    ::freeifaddrs(list);
  }
  info.ip_addresses = pick_ip_addresses(addresses);
  return info;
}

// Takes the processes by value because it reorders them twice. The second sort is stable, so
// processes with equal memory stay in the order the first sort gave them.
void fill_top_lists(SystemUsage& usage, std::vector<ProcessUsage> processes, size_t top) {
  usage.process_count = processes.size();
  // NaN compares false both ways, so it keeps its place.
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessUsage& a, const ProcessUsage& b) { return a.cpu > b.cpu; });
  // Capped at the number of processes, so a `top` larger than the list does not run past its end.
  usage.top_cpu.assign(processes.begin(), processes.begin() + std::min(top, processes.size()));
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessUsage& a, const ProcessUsage& b) { return a.memory > b.memory; });
  usage.top_memory.assign(processes.begin(), processes.begin() + std::min(top, processes.size()));
}

SystemUsage sample_system_usage(size_t top) {
  auto cpu_before = sys::read_cpu_times();
  // Processor ticks by pid from the first reading, kept to be subtracted from the second.
  std::unordered_map<uint32_t, uint64_t> ticks_before;
  for (uint32_t pid : sys::list_pids())
    if (auto t = sys::process_times(pid)) ticks_before[pid] = t->ticks;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  auto cpu_after = sys::read_cpu_times();
  // Measured rather than assumed to be 350 ms, since the sleep may last longer and the process
  // readings are divided by it.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double hz = static_cast<double>(sys::clock_ticks_per_second());

  std::vector<ProcessUsage> processes;
  for (uint32_t pid : sys::list_pids()) {
    auto t = sys::process_times(pid);
    auto name = sys::process_name(pid);
    // A process can exit between being listed and being read, so one without times or a name is
    // left out, and out of the process count too.
    if (!t || !name) continue;
    ProcessUsage p;
    p.pid = pid;
    p.name = *name;
    p.memory = t->rss_bytes;
    auto it = ticks_before.find(pid);
    // A process that started during the pause has no first reading, and a lower tick count
    // suggests its pid was reused; both keep the initial cpu value. Otherwise 35 ticks at 100 per
    // second over 0.35 s make 100 percent, one core fully busy, so a process with several threads
    // can exceed 100.
    if (it != ticks_before.end() && t->ticks >= it->second && elapsed > 0)
      p.cpu = static_cast<float>(100.0 * static_cast<double>(t->ticks - it->second) / hz / elapsed);
    processes.push_back(std::move(p));
  }

  SystemUsage usage;
  // Entry 0 covers the whole machine and the rest are single cores. If the number of entries
  // changed during the pause they cannot be paired, so no percentages are computed.
  if (!cpu_before.empty() && cpu_after.size() == cpu_before.size()) {
    usage.cpu_percent = sys::cpu_percent_between(cpu_before[0], cpu_after[0]);
    for (size_t i = 1; i < cpu_after.size(); ++i)
      usage.per_core.push_back(sys::cpu_percent_between(cpu_before[i], cpu_after[i]));
  }
  usage.load_average = sys::read_load_average();
  auto mem = sys::read_meminfo();
  usage.total_memory = mem.total;
  usage.used_memory = mem.total - mem.available;
  usage.total_swap = mem.swap_total;
  usage.used_swap = mem.swap_total - mem.swap_free;
  usage.uptime_secs = sys::read_uptime_seconds();
  fill_top_lists(usage, std::move(processes), top);
  return usage;
}

// Gives "linux-" followed by the trimmed VERSION_ID, as in "linux-24.04", or plain "linux" when
// the release file cannot be read. Without a VERSION_ID nothing follows the dash.
std::string platform_text() {
  auto release = sys::read_os_release();
  if (!release) {
    std::cerr << "Failed to get Linux version: /etc/os-release could not be read\n";
    return "linux";
  }
  auto it = release->find("VERSION_ID");
  return "linux-" +
         std::string(trim_unicode_white_space(it == release->end() ? std::string() : utf8_lossy(it->second)));
}

}  // namespace fw::nettools
