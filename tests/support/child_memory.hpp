#pragma once
// Runs a piece of work in a child process made by fork and measures the
// memory it takes there: the child's high-water mark of resident memory
// (which the kernel keeps) above its resident memory at the start; under
// AddressSanitizer, the peak of the bytes in its live blocks above their
// count at the start (see child_memory.cpp). The
// child's address space is capped at its size when it starts plus
// `headroom_bytes`, so work that copies without bound fails there instead of
// taking the machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace fw::test {

// How many bytes of resident memory each byte a process holds costs in this
// build: under ThreadSanitizer several bytes of shadow memory stand beside
// every byte in use; under AddressSanitizer freed blocks stay resident in its
// quarantine (up to 256 MiB) beside one shadow byte per eight and the guard
// zones of small blocks. A bound on the resident memory of a process is
// scaled by it.
#ifdef __SANITIZE_THREAD__
inline constexpr uint64_t kResidentPerByteHeld = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr uint64_t kResidentPerByteHeld = 3;
#else
inline constexpr uint64_t kResidentPerByteHeld = 1;
#endif

struct ChildMeasure {
  // What the work answered in the child ("threw …" when it threw), or
  // "no answer: …" when the child wrote none.
  std::string answer;
  uint64_t grew_bytes = 0;
  // From the fork to the child's end.
  std::chrono::milliseconds took{0};
};

// Fails the test when the child does not end normally. Past `deadline`, when
// one is given, the child is killed and the test fails at once, so work that
// would run without end (a broken guard) ends the test in seconds.
ChildMeasure measure_in_child(uint64_t headroom_bytes, const std::function<std::string()>& work,
                              std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// What a small hostile file may cost the reader it is given to: it grows the
// process by less than kHostileBytes (resident bytes, scaled for this build
// by kResidentPerByteHeld), and it answers: a reader still working at
// kWaitDeadline (a guard that loops without end) is stopped there and fails
// the test. How fast it answers is the benchmarks' business.
inline constexpr uint64_t kHostileBytes = 512ull << 20;
// Runs `work` on the hostile input in a child (an address space of a few
// times kHostileBytes) and fails the test when it passes the memory bound or
// is still running at the deadline.
ChildMeasure measure_hostile(const std::function<std::string()>& work);

}  // namespace fw::test
