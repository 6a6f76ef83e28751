/*
 * Measures what a piece of work costs in memory by running it in a forked child, so that its
 * allocations and its address-space cap leave the test process untouched. The child sends back one
 * message through a pipe: the growth in bytes, a newline, then the work's answer. The parent reads
 * that pipe to its end or to the deadline, reaps the child, and splits the message at its first
 * newline. A stricter wrapper adds a fixed deadline and a bound on the growth.
 */
#include "support/child_memory.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string_view>

#include "support/test_support.hpp"

namespace fw::test {

namespace {

// A "Key:   N kB" line of /proc/self/status, in KiB.
uint64_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // strtoull skips the blanks after the key and stops at " kB"; a key that no line starts with
  // gives 0.
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer resident memory says little about what the work
// holds: freed blocks stay resident in the quarantine (up to 256 MiB) and
// small blocks carry guard zones. The child counts the bytes of its live
// blocks instead, through the allocator's hooks, and keeps their peak.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_live_bytes{0};

// A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
// value: with now = 120 and peak = 100, a rival's 130 makes the retry stop and 130 stays.
void count_malloc(const volatile void*, size_t size) {
  const int64_t now =
      live_bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) + static_cast<int64_t>(size);
  int64_t peak = peak_live_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_live_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void count_free(const volatile void* p) {
  live_bytes.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// Starts counting; the peak of live bytes above now, once the work is done.
struct LiveBytes {
  LiveBytes() {
    // Seeded before the hooks go in, so that freeing a block made earlier subtracts from a total
    // that already includes it.
    live_bytes = peak_live_bytes = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
    start = live_bytes.load();
    __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
  }
  uint64_t grew() const { return static_cast<uint64_t>(std::max<int64_t>(0, peak_live_bytes.load() - start)); }
  int64_t start = 0;
};
#endif

}  // namespace

ChildMeasure measure_in_child(uint64_t headroom_bytes, const std::function<std::string()>& work,
                              std::optional<std::chrono::milliseconds> deadline) {
  const auto started = std::chrono::steady_clock::now();
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    [[maybe_unused]] const uint64_t start = status_kib("VmRSS:");
    // VmSize is in KiB, so the shift turns it into bytes before the headroom is added.
    const rlim_t cap = static_cast<rlim_t>((status_kib("VmSize:") << 10) + headroom_bytes);
    struct rlimit memory {
      cap, cap
    };
    ::setrlimit(RLIMIT_AS, &memory);
    std::string answer;
#ifdef __SANITIZE_ADDRESS__
    const LiveBytes counted;
#endif
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::string("threw ") + e.what();
    }
#ifdef __SANITIZE_ADDRESS__
    const uint64_t grew = counted.grew();
#else
    const uint64_t peak = status_kib("VmHWM:");
    // The min keeps the unsigned subtraction from wrapping. A start of 10,000 KiB and a peak of
    // 14,000 give 4,000 << 10 = 4,096,000 bytes.
    const uint64_t grew = (peak - std::min(start, peak)) << 10;
#endif
    const std::string out = std::to_string(grew) + "\n" + answer;
    // A pipe may take only part of a long answer per write, so the rest is offered again.
    for (std::string_view rest = out; !rest.empty();) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading comes before waitpid: a child whose answer overfills the pipe blocks in write until
  // someone reads. End of file arrives only because the parent closed its own write end above.
  std::string got;
  char buffer[4096];
  bool overran = false;
  for (;;) {
    if (deadline) {
      const auto spent = std::chrono::steady_clock::now() - started;
      // Recomputed from the start on every pass, so output arriving in pieces cannot extend the
      // deadline. The cast truncates: less than 1 ms left counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - spent);
      pollfd readable{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
        overran = true;
        break;
      }
    }
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (overran) {
    // Work past its deadline is a failure of its own: end it now rather than
    // wait for however long it would run.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ADD_FAILURE() << "the work was still running after " << deadline->count() << " ms, so it was stopped";
    return {"no answer: still running after " + std::to_string(deadline->count()) + " ms", 0, took};
  }
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const size_t line = got.find('\n');
  // Without a newline the growth figure may be cut short, so it is reported as 0.
  if (line == std::string::npos) return {"no answer: " + got, 0, took};
  return {got.substr(line + 1), std::strtoull(got.c_str(), nullptr, 10), took};
}

ChildMeasure measure_hostile(const std::function<std::string()>& work) {
  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitDeadline);
  // The cap is four times the bound checked below, so moderate excess is measured rather than
  // refused: with a factor of 1, 2 GiB of headroom against a 512 MiB bound.
  ChildMeasure m = measure_in_child(4 * kHostileBytes * kResidentPerByteHeld, work, deadline);
  EXPECT_LT(m.grew_bytes, kHostileBytes * kResidentPerByteHeld) << m.answer;
  return m;
}

}  // namespace fw::test
