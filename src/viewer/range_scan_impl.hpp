/*
 * Workers take range numbers from a shared counter and store each result at its range's index.
 * Results are then gathered in range order, so the error reported does not depend on which thread
 * finished first.
 */
#pragma once
// Template part of viewer/range_scan.hpp.
#include <atomic>
#include <exception>
#include <optional>

#include "app/runtime.hpp"

namespace fw::viewer {

template <class T, class Range, class Scan>
Result<std::vector<T>> run_range_scans(const std::vector<Range>& ranges, Scan&& scan) {
  std::vector<std::optional<Result<T>>> results(ranges.size());
  auto run = [&](size_t k) {
    try {
      results[k].emplace(scan(k, ranges[k]));
    } catch (...) {
      // An exception must not leave a worker thread, as that would end the process, so it becomes
      // this range's failure.
      results[k].emplace(fail("scan thread panicked"));
    }
  };
  std::atomic<size_t> next{0};
  if (!ranges.empty())
    runtime::share_work(ranges.size() - 1, [&] {
      // The atomic increment gives each index to one worker, so writes to `results` need no lock.
      for (size_t k = next++; k < ranges.size(); k = next++) run(k);
    });
  std::vector<T> out;
  out.reserve(ranges.size());
  for (auto& r : results) {
    if (!r || !r->ok()) return r ? r->take_error() : fail("scan thread panicked");
    out.push_back(std::move(*r).value());
  }
  return out;
}

}  // namespace fw::viewer
