#pragma once
// Collects the matching row numbers that the parallel filter scans find: one
// slot per consecutive range, kept apart so that matches can be published in
// file order while later ranges still run, merged into a bitmap only on reads.
#include <cstdint>
#include <mutex>
#include <roaring/roaring64map.hh>
#include <utility>
#include <vector>

namespace fw::viewer {

class RangeMatches {
 public:
  // Discards every slot and makes one per (first row, end row) range.
  void reset(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
  // Appends the batch to the slot and advances its reached row; the batch is
  // always left empty with its storage kept. An unknown slot changes nothing.
  void push(size_t slot, std::vector<uint64_t>& batch, uint64_t reached);
  // The matches of the rows before `covered`: finished leading slots in full
  // and the scanned part of the first unfinished one.
  std::pair<Roaring64Map, uint64_t> prefix() const;
  // Every slot's matches; the slots keep none.
  Roaring64Map take();

 private:
  struct Slot {
    std::vector<uint64_t> matches;
    uint64_t end = 0;
    uint64_t reached = 0;
  };
  static void add_ascending(Roaring64Map& set, const std::vector<uint64_t>& values);

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace fw::viewer
