/*
 * Turns the text files and links under /proc, plus os-release, into plain values. Small helpers
 * read a whole file, cut it into lines and blank-separated fields, and convert numbers; the
 * parsers build on them and take text, so they work without the real files. Socket ownership is
 * found by walking every listed process, reading its descriptor links and inverting the result
 * into a map from inode to pids. Processes may vanish between two steps, so a failed read gives an
 * absent or empty value instead of an error.
 */
#include "nettools/linux/proc_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/fd.hpp"
#include "nettools/text.hpp"

namespace fw::nettools::sys {

namespace {

// Accepts a name only when all of it is a decimal number that fits 32 bits: "12" passes, while
// "self", "12a" and ".." do not. That is what filters the directory listings of both /proc and a
// process's fd folder.
std::optional<uint32_t> parse_pid(const char* name) {
  uint32_t v = 0;
  const char* end = name + std::strlen(name);
  if (name == end) return std::nullopt;
  auto r = std::from_chars(name, end, v);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

// readlink writes no terminating NUL, so the string is built from the returned length.
std::optional<std::string> read_link(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::string proc(uint32_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// The fd numbers of a process, ascending.
std::vector<int> list_fds(uint32_t pid) {
  std::vector<int> fds;
  DIR* d = ::opendir(proc(pid, "fd").c_str());
  if (!d) return fds;
  while (dirent* e = ::readdir(d)) {
    if (auto n = parse_pid(e->d_name)) fds.push_back(static_cast<int>(*n));
  }
  ::closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Takes "socket:[12345]" apart to 12345; links such as "pipe:[7]" give none. The minimum length of
// ten asks for at least one character between the brackets.
std::optional<uint64_t> socket_inode(const std::string& link) {
  constexpr std::string_view prefix = "socket:[";
  if (link.size() < prefix.size() + 2 || link.compare(0, prefix.size(), prefix) != 0 || link.back() != ']')
    return std::nullopt;
  uint64_t inode = 0;
  const char* b = link.data() + prefix.size();
  const char* e = link.data() + link.size() - 1;
  auto r = std::from_chars(b, e, inode);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return inode;
}

// Reads the leading digits and ignores what follows; text without leading digits, or a number too
// large for 64 bits, gives 0.
uint64_t to_u64(std::string_view s) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The fields are views into the given line, so its text must outlive them. Runs of blanks make no
// empty fields.
std::vector<std::string_view> split_ws(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t s = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > s) out.push_back(line.substr(s, i - s));
  }
  return out;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  // Empty lines inside the text are passed on, but a final newline adds no extra one: "a\n\nb\n"
  // gives "a", "" and "b".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<std::string> read_text_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  ReadAll read = read_all(fd.get(), kNoReadLimit);
  // An error midway discards the bytes already read, so callers never parse a cut-off file.
  if (read.error != 0) return std::nullopt;
  return std::move(read.bytes);
}

std::vector<uint32_t> list_pids() {
  std::vector<uint32_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    if (auto p = parse_pid(e->d_name)) pids.push_back(*p);
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> process_name(uint32_t pid) {
  auto comm = read_text_file(proc(pid, "comm"));
  if (!comm) return std::nullopt;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  // The kernel keeps at most 15 bytes of the name; the first argument
  // usually holds it whole.
  if (comm->size() == 15) {
    if (auto cmdline = read_text_file(proc(pid, "cmdline"))) {
      // Arguments in cmdline are separated by NUL bytes. The file is empty for kernel threads,
      // which then keep their short name.
      std::string first = cmdline->substr(0, cmdline->find('\0'));
      std::string base = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
      // The longer name is taken only when it continues the cut one: "gnome-terminal-" grows to
      // "gnome-terminal-server". An interpreter's path or a title the process wrote over its
      // arguments usually fails this test.
      if (base.size() > comm->size() && base.compare(0, comm->size(), *comm) == 0) *comm = base;
    }
  }
  return utf8_lossy(*comm);
}

std::optional<std::string> process_exe(uint32_t pid) {
  auto l = read_link(proc(pid, "exe"));
  if (!l) return std::nullopt;
  return utf8_lossy(*l);
}

std::optional<std::string> process_cwd(uint32_t pid) {
  auto l = read_link(proc(pid, "cwd"));
  if (!l) return std::nullopt;
  return utf8_lossy(*l);
}

long clock_ticks_per_second() {
  static const long ticks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    // 100 stands in when the system gives no usable value, so the result is always positive and
    // can be divided by.
    return t > 0 ? t : 100;
  }();
  return ticks;
}

std::optional<ProcessTimes> process_times(uint32_t pid) {
  auto stat = read_text_file(proc(pid, "stat"));
  if (!stat) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses: fields start
  // after the last ')'.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // With the first two fields gone, field N sits at index N - 3: utime at 11, stime at 12 and rss
  // at 21, hence at least 22 fields.
  auto fields = split_ws(std::string_view(*stat).substr(close + 1));
  // fields[0] is the state (field 3); utime is field 14, stime 15, rss 24.
  if (fields.size() < 22) return std::nullopt;
  ProcessTimes t;
  t.ticks = to_u64(fields[11]) + to_u64(fields[12]);
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // rss counts pages and is read as signed, so a negative value becomes 0 instead of a huge
  // unsigned one. With 4096-byte pages, 2500 pages are 10240000 bytes.
  int64_t rss = 0;
  std::from_chars(fields[21].data(), fields[21].data() + fields[21].size(), rss);
  t.rss_bytes = rss > 0 ? static_cast<uint64_t>(rss) * page : 0;
  return t;
}

std::unordered_map<uint64_t, std::vector<uint32_t>> socket_owners() {
  std::unordered_map<uint64_t, std::vector<uint32_t>> owners;
  for (uint32_t pid : list_pids()) {
    // Pids arrive in ascending order and each process lists an inode once, so every owner list is
    // sorted and free of duplicates.
    for (uint64_t inode : process_sockets(pid)) owners[inode].push_back(pid);
  }
  return owners;
}

std::vector<uint64_t> process_sockets(uint32_t pid) {
  std::vector<uint64_t> inodes;
  const std::string dir = proc(pid, "fd/");
  for (int fd : list_fds(pid)) {
    auto link = read_link(dir + std::to_string(fd));
    // The descriptor may have been closed since the folder was listed, or the process may have
    // ended.
    if (!link) continue;
    if (auto inode = socket_inode(*link)) {
      if (std::find(inodes.begin(), inodes.end(), *inode) == inodes.end()) inodes.push_back(*inode);
    }
  }
  return inodes;
}

std::vector<CpuTimes> read_cpu_times() {
  std::vector<CpuTimes> out;
  auto text = read_text_file("/proc/stat");
  if (!text) return out;
  for_each_line(*text, [&](std::string_view line) {
    if (line.substr(0, 3) != "cpu") return;
    auto f = split_ws(line);
    // Idle time is at index 4, after the label and three other figures.
    if (f.size() < 5) return;
    CpuTimes t;
    // user nice system idle iowait irq softirq steal (guest is inside user).
    for (size_t i = 1; i < f.size() && i <= 8; ++i) t.total += to_u64(f[i]);
    // Waiting for I/O counts as idle. "cpu 100 0 50 800 50 0 0 0" gives a total of 1000 and an
    // idle time of 850.
    t.idle = to_u64(f[4]) + (f.size() > 5 ? to_u64(f[5]) : 0);
    out.push_back(t);
  });
  return out;
}

// Divides the busy part of the elapsed ticks by all of them: 200 more in total and 150 more idle
// give 25 percent. The counters are unsigned, so a total that did not grow returns 0 early, and an
// idle count that went backwards counts as no idle time.
float cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0.0f;
  uint64_t total = after.total - before.total;
  uint64_t idle = after.idle >= before.idle ? after.idle - before.idle : 0;
  // Keeps the subtraction below from wrapping around.
  if (idle > total) idle = total;
  return static_cast<float>(100.0 * static_cast<double>(total - idle) / static_cast<double>(total));
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo m;
  bool have_available = false;
  uint64_t free = 0, buffers = 0, cached = 0;
  for_each_line(text, [&](std::string_view line) {
    auto f = split_ws(line);
    if (f.size() < 2) return;
    // The file gives its sizes in units of 1024 bytes.
    uint64_t v = to_u64(f[1]) * 1024;
    if (f[0] == "MemTotal:")
      m.total = v;
    else if (f[0] == "MemAvailable:")
      m.available = v, have_available = true;
    else if (f[0] == "MemFree:")
      free = v;
    else if (f[0] == "Buffers:")
      buffers = v;
    else if (f[0] == "Cached:")
      cached = v;
    else if (f[0] == "SwapTotal:")
      m.swap_total = v;
    else if (f[0] == "SwapFree:")
      m.swap_free = v;
  });
  // Kernels without MemAvailable get an estimate: free memory plus what buffers and the page cache
  // hold.
  if (!have_available) m.available = free + buffers + cached;
  // This clamp and the next let a caller subtract available from total, or free swap from total
  // swap, without wrapping.
  if (m.available > m.total) m.available = m.total;
  if (m.swap_free > m.swap_total) m.swap_free = m.swap_total;
  return m;
}

MemInfo read_meminfo() {
  auto text = read_text_file("/proc/meminfo");
  return text ? parse_meminfo(*text) : MemInfo{};
}

std::vector<double> read_load_average() {
  // The result has three entries even when the file is unreadable or short; the missing ones stay
  // 0.
  std::vector<double> out{0.0, 0.0, 0.0};
  auto text = read_text_file("/proc/loadavg");
  if (!text) return out;
  auto f = split_ws(*text);
  for (size_t i = 0; i < 3 && i < f.size(); ++i) out[i] = std::strtod(std::string(f[i]).c_str(), nullptr);
  return out;
}

uint64_t read_uptime_seconds() {
  auto text = read_text_file("/proc/uptime");
  if (!text) return 0;
  // strtod stops at the blank after the first number, so "1234.56 7890.12" gives 1234.
  return static_cast<uint64_t>(std::strtod(text->c_str(), nullptr));
}

CpuList parse_cpuinfo(std::string_view text) {
  CpuList list;
  bool brand_set = false;
  for_each_line(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = trim_unicode_white_space(line.substr(0, colon));
    std::string_view value = trim_unicode_white_space(line.substr(colon + 1));
    if (key == "processor") ++list.count;
    // Limited to the first processor's block, so a model name that appears only for a later CPU is
    // not used.
    if (key == "model name" && !brand_set && list.count <= 1) {
      list.brand = std::string(value);
      brand_set = true;
    }
  });
  return list;
}

CpuList read_cpu_list() {
  auto text = read_text_file("/proc/cpuinfo");
  CpuList list = text ? parse_cpuinfo(*text) : CpuList{};
  // Some architectures' cpuinfo has no lines with this key; the number of online processors then
  // serves as the count.
  if (list.count == 0) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n > 0) list.count = static_cast<uint64_t>(n);
  }
  return list;
}

// Blank lines, comments and lines without a key are skipped, and a repeated key keeps its last
// value. A quoted value ends at its matching quote and anything after it is dropped; an unquoted
// one is taken whole.
std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  for_each_line(text, [&](std::string_view line) {
    line = trim_unicode_white_space(line);
    if (line.empty() || line[0] == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string key(line.substr(0, eq));
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      char q = raw[0];
      for (size_t i = 1; i < raw.size() && raw[i] != q; ++i) {
        // Inside double quotes a backslash makes the next character literal, so an escaped quote
        // does not end the value. Inside single quotes the backslash is an ordinary character.
        if (raw[i] == '\\' && q == '"' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = std::string(raw);
    }
    out[key] = value;
  });
  return out;
}

std::optional<std::map<std::string, std::string>> read_os_release() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // The first readable file wins outright; the two are not merged.
    if (auto text = read_text_file(path)) return parse_os_release(*text);
  }
  return std::nullopt;
}

}  // namespace fw::nettools::sys
