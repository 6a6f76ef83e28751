/*
 * Scan threads append their matches to plain per-range vectors under one mutex, and the bitmap is
 * built only when `prefix` or `take` asks for it. Both walk the slots in order, which relies on
 * `reset` having been given ranges in ascending row order.
 */
#include "viewer/range_matches.hpp"

namespace fw::viewer {

void RangeMatches::add_ascending(Roaring64Map& set, const std::vector<uint64_t>& values) {
  if (values.empty()) return;
  // Only values above the current maximum are added, and the first one that does not ascend ends
  // the list: {3, 5, 4, 9} adds 3 and 5.
  if (!set.isEmpty() && values.front() <= set.maximum()) return;
  uint64_t last = values.front();
  set.add(last);
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= last) break;
    last = values[i];
    set.add(last);
  }
}

void RangeMatches::reset(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  std::lock_guard lock(mutex_);
  slots_.clear();
  for (const auto& [first, end] : ranges) slots_.push_back(Slot{{}, end, first});
}

void RangeMatches::push(size_t slot, std::vector<uint64_t>& batch, uint64_t reached) {
  {
    std::lock_guard lock(mutex_);
    if (slot < slots_.size()) {
      Slot& s = slots_[slot];
      s.matches.insert(s.matches.end(), batch.begin(), batch.end());
      // The maximum keeps progress from moving back if a smaller row is reported later.
      s.reached = std::max(s.reached, reached);
    }
  }
  batch.clear();
}

std::pair<Roaring64Map, uint64_t> RangeMatches::prefix() const {
  std::lock_guard lock(mutex_);
  Roaring64Map set;
  uint64_t covered = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    add_ascending(set, s.matches);
    covered = s.reached;
    // Rows after an unfinished slot would leave a gap. With slot ends 100, 200 and 300 and reached
    // rows 100, 140 and 300, the walk stops in the second slot and `covered` is 140.
    if (s.reached < s.end || i + 1 == slots_.size()) break;
  }
  return {std::move(set), covered};
}

Roaring64Map RangeMatches::take() {
  std::lock_guard lock(mutex_);
  Roaring64Map set;
  for (Slot& s : slots_) {
    std::vector<uint64_t> matches = std::move(s.matches);
    s.matches.clear();
    add_ascending(set, matches);
  }
  return set;
}

}  // namespace fw::viewer
