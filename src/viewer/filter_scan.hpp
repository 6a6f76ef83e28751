#pragma once
// The machinery of a viewer's parallel filter run, shared by the CSV and
// JSONL filters; what a row is and how it is tested stays with each viewer.
//
//   - The data rows are cut into at most eight consecutive ranges
//     (split_row_ranges), each scanned on its own thread (run_range_scans).
//   - A range is scanned in windows (scan_range_windows): after each window
//     the rows examined and the matches found are added to the shared
//     counters and the window's matches are handed to the run's
//     RangeMatches together with the first row not yet scanned.
//   - A progress reporter (FilterProgressReporter) wakes every 100 ms,
//     passes a cancel from the window to the range threads, installs the
//     matches known so far in file order as a partial result, and reports
//     the counters.
//
// Cancellation reaches the range threads only through `cancel_requested`,
// which they read before each window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <roaring/roaring64map.hh>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "app/runtime.hpp"
#include "viewer/range_matches.hpp"
#include "viewer/range_scan.hpp"

namespace fw::viewer {

// Data rows [first, end) scanned by one range thread.
struct RowRange {
  uint64_t first = 0;
  uint64_t end = 0;
};

// ceil(rows / threads) rows per range, in file order, the last one ending at
// `rows`: at most `threads` ranges (10 rows on 8 threads give five ranges of
// 2). Empty for 0 rows.
std::vector<RowRange> split_row_ranges(uint64_t rows, unsigned threads);

// The range threads of a filter over a file of `size` bytes: 1 below
// kParallelScanMinBytes, else every processor the process may run on. Each
// thread holds one window of about 4 MiB, so memory grows with the cores,
// not with the file.
unsigned filter_threads_for(uint64_t size);

// The state of one filter run, shared by its range threads, its progress
// reporter and the command that started it.
class FilterScanState {
 public:
  std::atomic<uint64_t> rows_scanned{0};   // rows examined so far, over all ranges
  std::atomic<uint64_t> matches_found{0};  // matching rows so far, over all ranges
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> done{false};  // the run has ended
  RangeMatches range_matches;
  // Runs on the range thread after each window's matches are handed over,
  // before the next window; tests set it to act at a known point of a run.
  std::function<void()> after_window;

  // One slot per range, in file order, each with no matches and its first
  // row not yet scanned at the range's start.
  void begin(const std::vector<RowRange>& ranges);
  // Hands a window's matches (ascending, after the slot's earlier ones) to
  // the slot and raises its covered row; empties `batch`.
  void push(size_t slot, std::vector<uint64_t>& batch, uint64_t covered);
  // The matches held by the slots from the first up to and including the
  // first unfinished one (every slot when all are finished): the size of
  // the partial result a reader would get now.
  uint64_t leading_match_count() const;

 private:
  struct Tally {
    uint64_t matches = 0;
    uint64_t covered = 0;
    uint64_t end = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Tally> tallies_;
};

// What one window of a range scan did: the rows it examined and the row
// after the last record it walked.
struct WindowStep {
  uint64_t examined = 0;
  uint64_t next = 0;
};

// Scans rows [range.first, range.end) window by window. `window(a, matches)`
// scans from row `a`, appends the matching rows in ascending order to
// `matches` and answers its WindowStep, or an error sentence, which ends the
// range (the matches of earlier windows stay, those of the failed window are
// dropped). Before each window a raised `cancel_requested` ends the range.
// The range is finished when a window's next row is not past `a` or reaches
// the end.
template <class Window>
Status scan_range_windows(FilterScanState& state, size_t slot, RowRange range, Window&& window) {
  std::vector<uint64_t> batch;
  uint64_t a = range.first;
  while (a < range.end) {
    if (state.cancel_requested.load(std::memory_order_relaxed)) break;
    Result<WindowStep> step = window(a, batch);
    if (!step.ok()) {
      batch.clear();
      return step.take_error();
    }
    state.rows_scanned.fetch_add(step->examined, std::memory_order_relaxed);
    state.matches_found.fetch_add(batch.size(), std::memory_order_relaxed);
    const uint64_t next = step->next;
    const uint64_t covered = std::max(a, std::min(range.end, next));
    state.push(slot, batch, covered);
    if (state.after_window) state.after_window();
    if (next <= a || next >= range.end) break;
    a = next;
  }
  return {};
}

// The spacing between two installations of a partial result once `count`
// matches are known: one tick (100 ms), plus one tick for every full 100,000
// matches, since each installation rebuilds the set from every slot.
std::chrono::milliseconds partial_install_spacing(uint64_t count,
                                                  std::chrono::milliseconds tick = std::chrono::milliseconds(100));

// The progress thread of one run. Every tick (100 ms) until the run is
// done: copies the run's cancel flag into `cancel_requested`; when no cancel
// is asked, the leading match count differs from the size last shown and the
// spacing has passed, installs the prefix of the range matches through
// `install` (which answers whether it was installed, e.g. whether the run is
// still the current one); then reports rows scanned, matches found and the
// size last installed through `progress`. Nothing is reported after the run
// is done.
class FilterProgressReporter {
 public:
  struct Hooks {
    std::function<bool(Roaring64Map&&)> install;
    std::function<void(uint64_t rows_scanned, uint64_t matches, uint64_t shown)> progress;
  };

  FilterProgressReporter(std::shared_ptr<FilterScanState> state, std::shared_ptr<std::atomic<bool>> run_flag,
                         Hooks hooks, std::chrono::milliseconds tick = std::chrono::milliseconds(100));
  ~FilterProgressReporter();
  FilterProgressReporter(const FilterProgressReporter&) = delete;
  FilterProgressReporter& operator=(const FilterProgressReporter&) = delete;

  // Starts the thread; "failed to spawn thread" when it cannot be. A shorter
  // tick than 100 ms only serves tests.
  Status start();
  // Raises `done`, wakes the thread and joins it. After this returns no hook
  // runs any more.
  void finish();

 private:
  void loop();

  std::shared_ptr<FilterScanState> state_;
  std::shared_ptr<std::atomic<bool>> run_flag_;
  Hooks hooks_;
  std::chrono::milliseconds tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace fw::viewer
