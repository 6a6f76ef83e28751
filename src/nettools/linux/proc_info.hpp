#pragma once
// The Linux system-information source of the network and system tools:
// processes, CPU and memory figures from /proc, the system's version from
// /etc/os-release, and which process holds which socket (through the
// socket links in /proc/<pid>/fd). Every call reads afresh; nothing is
// cached. Processes of other users may be partly unreadable: those values
// are simply absent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw::nettools::sys {

// Ids of the running processes, ascending.
std::vector<uint32_t> list_pids();

// The process's name: its command name, completed from its first argument
// when the kernel cut it at 15 bytes; lossy UTF-8. None when unreadable.
std::optional<std::string> process_name(uint32_t pid);
std::optional<std::string> process_exe(uint32_t pid);
std::optional<std::string> process_cwd(uint32_t pid);

// Processor time used so far (user + system) in clock ticks, and resident
// memory in bytes.
struct ProcessTimes {
  uint64_t ticks = 0;
  uint64_t rss_bytes = 0;
};
std::optional<ProcessTimes> process_times(uint32_t pid);
long clock_ticks_per_second();

// Socket inode → the processes that hold it, ascending by pid.
std::unordered_map<uint64_t, std::vector<uint32_t>> socket_owners();
// The socket inodes of one process, in the order of its descriptors (a
// socket held twice is listed once).
std::vector<uint64_t> process_sockets(uint32_t pid);

// Cumulative CPU time: [0] the whole machine, then each CPU in order.
struct CpuTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
};
std::vector<CpuTimes> read_cpu_times();
// Busy share between two readings in percent (0 when nothing elapsed).
float cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

struct MemInfo {
  uint64_t total = 0, available = 0, swap_total = 0, swap_free = 0;
};
MemInfo read_meminfo();
MemInfo parse_meminfo(std::string_view text);

// 1, 5 and 15 minutes.
std::vector<double> read_load_average();
uint64_t read_uptime_seconds();

// Brand string of the first logical CPU (may be empty), and how many there are.
struct CpuList {
  std::string brand;
  uint64_t count = 0;
};
CpuList read_cpu_list();
CpuList parse_cpuinfo(std::string_view text);

// KEY=value lines of os-release, quotes removed.
std::map<std::string, std::string> parse_os_release(std::string_view text);
// /etc/os-release, else /usr/lib/os-release; none when neither is readable.
std::optional<std::map<std::string, std::string>> read_os_release();

// The whole file, or none.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace fw::nettools::sys
