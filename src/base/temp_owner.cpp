/*
 * Finds temporary files whose creating process has ended and deletes them. A hidden name carries a
 * process id and that process's start time, and both are compared with /proc because the system
 * reuses ids. The folder sweep first collects names while it reads the directory, then opens,
 * checks and locks each file before unlinking it. Names with a process id but no start time count
 * only when the caller asks.
 */
#include "base/temp_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace fw {

namespace {

// The start time of process `pid` (field 22 of /proc/PID/stat), none when it
// cannot be read; `gone` when no process has the id.
std::optional<uint64_t> start_of(pid_t pid, bool& gone) {
  gone = false;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Other errors, such as running out of descriptors, say nothing about the process, so `gone`
    // stays false and the file is kept.
    gone = errno == ENOENT || errno == ESRCH;
    return std::nullopt;
  }
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The process can end between the open and the read, which then fails with ESRCH.
    gone = n < 0 && errno == ESRCH;
    return std::nullopt;
  }
  std::string_view text(buffer, static_cast<size_t>(n));
  // The command name, in parentheses, may hold spaces and parentheses.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  // Fields after the name, from the state (field 3) on: the start time is
  // field 22.
  for (int field = 3;; ++field) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    text.remove_prefix(begin);
    if (field == 22) break;
    const size_t end = text.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    text.remove_prefix(end);
  }
  uint64_t start = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return start;
}

// A run of decimal digits that fits; none for anything else.
std::optional<uint64_t> number(std::string_view digits) {
  // Nineteen digits always fit 64 unsigned bits. The end check below refuses trailing bytes, so
  // "12a" gives none rather than 12.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_hex(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// What follows ".tmp-" in a hidden name of ours, or nothing.
std::optional<std::string_view> temp_suffix(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return name.substr(at + 5);
}

// The process id of an earlier version's ".x.tmp-{pid}-{stamp}-{n}".
std::optional<pid_t> earlier_owner_of(std::string_view name) {
  auto suffix = temp_suffix(name);
  if (!suffix) return std::nullopt;
  const size_t first = suffix->find('-');
  const size_t second = first == std::string_view::npos ? first : suffix->find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto pid = number(suffix->substr(0, first));
  // Id 0 is refused because kill() would take it for the caller's own process group, and the upper
  // bound keeps the cast positive. A current name, "12-s34-ab", fails here at "s34".
  if (!pid || *pid == 0 || *pid > 0x7fffffff || !number(suffix->substr(first + 1, second - first - 1)) ||
      !number(suffix->substr(second + 1)))
    return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// Removes `name` from `dir` when it is a regular file of this user that no
// process holds locked.
void remove_if_unlocked(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link.
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat now {};
  // The name may lead to another file by now; device and inode must match the file checked and
  // locked above.
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
      now.st_ino == st.st_ino)
    ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace

std::optional<uint64_t> process_start_time(pid_t pid) {
  bool gone = false;
  return start_of(pid, gone);
}

const std::string& temp_owner_tag() {
  static const std::string tag = [] {
    bool gone = false;
    const pid_t pid = ::getpid();
    return std::to_string(pid) + "-s" + std::to_string(start_of(pid, gone).value_or(0));
  }();
  return tag;
}

std::optional<TempOwner> temp_owner_of(std::string_view name) {
  auto suffix = temp_suffix(name);
  if (!suffix) return std::nullopt;
  const size_t dash = suffix->find("-s");
  if (dash == std::string_view::npos) return std::nullopt;
  const size_t stamp = suffix->find('-', dash + 2);
  if (stamp == std::string_view::npos || !is_hex(suffix->substr(stamp + 1))) return std::nullopt;
  auto pid = number(suffix->substr(0, dash));
  // For "1234-s5678-0f", `dash` is 4 and `stamp` is 10, so the start time is the 4 characters from
  // 6: "5678".
  auto start = number(suffix->substr(dash + 2, stamp - dash - 2));
  if (!pid || !start || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  return TempOwner{static_cast<pid_t>(*pid), *start};
}

bool temp_owner_gone(const TempOwner& owner) {
  bool gone = false;
  auto start = start_of(owner.pid, gone);
  if (gone) return true;
  // A different start time means the id was reused, so the owner has ended. An unreadable one
  // proves nothing and counts as still running.
  return start && *start != owner.start;
}

void remove_gone_owners_temps(int dir, bool earlier_names) {
  // A descriptor of its own for the listing, since closedir closes it while `dir` is still needed
  // for the removals.
  Fd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.valid()) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (!listing) return;
  listing_fd.release();  // the listing owns it now
  std::vector<std::string> gone;
  while (struct dirent* d = ::readdir(listing)) {
    const std::string_view name(d->d_name);
    if (auto owner = temp_owner_of(name)) {
      if (temp_owner_gone(*owner)) gone.emplace_back(name);
    } else if (auto pid = earlier_owner_of(name); earlier_names && pid) {
      // Signal 0 only tests whether the id exists. EPERM means a live process of another user, so
      // ESRCH alone counts. A reused id keeps the file, as no start time is there to compare.
      if (::kill(*pid, 0) != 0 && errno == ESRCH) gone.emplace_back(name);
    }
  }
  ::closedir(listing);
  for (const std::string& name : gone) remove_if_unlocked(dir, name);
}

void remove_gone_owners_temps(const std::filesystem::path& folder, bool earlier_names) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) remove_gone_owners_temps(dir.get(), earlier_names);
}

}  // namespace fw
