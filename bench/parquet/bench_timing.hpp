#pragma once
// Timing shared by the Parquet benchmarks.
#include <algorithm>
#include <chrono>
#include <functional>

namespace fw::bench {

using Clock = std::chrono::steady_clock;

// The fastest of `runs` runs of `body`, in milliseconds.
inline double best_ms(int runs, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return best;
}

}  // namespace fw::bench
