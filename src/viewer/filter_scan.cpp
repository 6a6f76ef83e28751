/*
 * Divides the rows of a filter run among range threads, keeps a tally per range and shows growing
 * partial results from a separate thread. Range threads feed push, which stores the matches and
 * then updates the tally; the reporter's loop reads the tallies as a cheap test before it builds a
 * prefix. begin has to come before the first push, since a slot without a tally is not counted.
 */
#include "viewer/filter_scan.hpp"

#include <limits>

#include "app/runtime.hpp"
#include "viewer/range_scan.hpp"

namespace fw::viewer {

std::vector<RowRange> split_row_ranges(uint64_t rows, unsigned threads) {
  std::vector<RowRange> out;
  if (rows == 0) return out;
  if (threads == 0) threads = 1;
  // Rounds up without forming rows + threads - 1, which could wrap. The result is at least 1, so
  // the loop below advances.
  const uint64_t d = rows / threads + (rows % threads ? 1 : 0);
  for (uint64_t first = 0; first < rows; first += d) out.push_back({first, std::min(rows, first + d)});
  return out;
}

unsigned filter_threads_for(uint64_t size) {
  return size < kParallelScanMinBytes ? 1 : scan_parallelism(std::numeric_limits<unsigned>::max());
}

void FilterScanState::begin(const std::vector<RowRange>& ranges) {
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  pairs.reserve(ranges.size());
  for (const auto& r : ranges) pairs.emplace_back(r.first, r.end);
  range_matches.reset(pairs);
  std::lock_guard lock(mutex_);
  tallies_.clear();
  for (const auto& r : ranges) tallies_.push_back({0, r.first, r.end});
}

void FilterScanState::push(size_t slot, std::vector<uint64_t>& batch, uint64_t covered) {
  // Counted first, because handing the batch over empties it.
  const uint64_t added = batch.size();
  range_matches.push(slot, batch, covered);
  std::lock_guard lock(mutex_);
  if (slot < tallies_.size()) {
    tallies_[slot].matches += added;
    tallies_[slot].covered = std::max(tallies_[slot].covered, covered);
  }
}

uint64_t FilterScanState::leading_match_count() const {
  std::lock_guard lock(mutex_);
  uint64_t total = 0;
  for (const auto& t : tallies_) {
    total += t.matches;
    // Matches after a gap would not be a prefix in file order. With ranges ending at 100, 200 and
    // 300, covered up to 100, 150 and 300, and 5, 3 and 9 matches, the total is 8.
    if (t.covered < t.end) break;
  }
  return total;
}

std::chrono::milliseconds partial_install_spacing(uint64_t count, std::chrono::milliseconds tick) {
  // 250,000 matches give 250000 / 100000 + 1 = 3 ticks.
  return tick * static_cast<int64_t>(count / 100000 + 1);
}

FilterProgressReporter::FilterProgressReporter(std::shared_ptr<FilterScanState> state,
                                               std::shared_ptr<std::atomic<bool>> run_flag, Hooks hooks,
                                               std::chrono::milliseconds tick)
    : state_(std::move(state)), run_flag_(std::move(run_flag)), hooks_(std::move(hooks)), tick_(tick) {}

FilterProgressReporter::~FilterProgressReporter() { finish(); }

Status FilterProgressReporter::start() {
  if (!runtime::start_threads([this] { thread_ = std::thread([this] { loop(); }); }))
    return fail("failed to spawn thread");
  return {};
}

void FilterProgressReporter::finish() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the change cannot fall between the loop's test of `done` and its
    // sleep; the wake-up would then be missed and the join held up for the rest of the tick.
    state_->done.store(true);
  }
  wake_.notify_all();
  // The destructor calls this again after an explicit finish, and a joined thread must not be
  // joined twice.
  if (thread_.joinable()) thread_.join();
}

void FilterProgressReporter::loop() {
  using Clock = std::chrono::steady_clock;
  uint64_t shown = 0;
  auto last = Clock::now();
  FilterScanState& s = *state_;
  for (;;) {
    if (s.done.load()) return;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, tick_, [&] { return s.done.load(); });
    }
    if (s.done.load()) return;
    const bool cancel = run_flag_->load();
    s.cancel_requested.store(cancel);
    const uint64_t c = s.leading_match_count();
    if (!cancel && c != shown && Clock::now() - last >= partial_install_spacing(c, tick_)) {
      auto prefix = s.range_matches.prefix();
      const uint64_t size = prefix.first.cardinality();
      // Takes the size of the set itself, as range threads may have pushed more since `c` was
      // read. A refused install leaves `shown` alone, so it is tried again after the spacing.
      if (hooks_.install && hooks_.install(std::move(prefix.first))) shown = size;
      last = Clock::now();
    }
    if (hooks_.progress) hooks_.progress(s.rows_scanned.load(), s.matches_found.load(), shown);
  }
}

}  // namespace fw::viewer
