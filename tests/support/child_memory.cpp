#include "support/child_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string_view>

namespace fw::test {

namespace {

// A "Key:   N kB" line of /proc/self/status, in KiB.
uint64_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

}  // namespace

ChildMeasure measure_in_child(uint64_t headroom_bytes, const std::function<std::string()>& work) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const uint64_t start = status_kib("VmRSS:");
    const rlim_t cap = static_cast<rlim_t>((status_kib("VmSize:") << 10) + headroom_bytes);
    struct rlimit memory {
      cap, cap
    };
    ::setrlimit(RLIMIT_AS, &memory);
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("threw ") + e.what();
    }
    const uint64_t peak = status_kib("VmHWM:");
    const std::string out = std::to_string((peak - std::min(start, peak)) << 10) + "\n" + answer;
    for (std::string_view rest = out; !rest.empty();) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  const size_t line = got.find('\n');
  if (line == std::string::npos) return {"no answer: " + got, 0};
  return {got.substr(line + 1), std::strtoull(got.c_str(), nullptr, 10)};
}

}  // namespace fw::test
