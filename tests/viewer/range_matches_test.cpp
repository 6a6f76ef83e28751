/*
 * Pushes batches of found values into slots that each cover one range, out of turn, and checks how
 * far the results may be read. A prefix holds just the values up to the first range still
 * unfinished, while take hands the whole set over and leaves it empty.
 */
#include "viewer/range_matches.hpp"

#include <gtest/gtest.h>

namespace fw::viewer {
namespace {

std::vector<uint64_t> values(const Roaring64Map& set) {
  std::vector<uint64_t> out(set.cardinality());
  set.toUint64Array(out.data());
  return out;
}

TEST(RangeMatches, PrefixFollowsTheFirstUnfinishedRange) {
  RangeMatches m;
  EXPECT_EQ(m.prefix().second, 0u);
  EXPECT_TRUE(m.take().isEmpty());

  m.reset({{0, 100}, {100, 200}});
  std::vector<uint64_t> batch = {3, 17};
  batch.reserve(64);
  m.push(0, batch, 40);
  EXPECT_TRUE(batch.empty());
  EXPECT_GE(batch.capacity(), 64u);
  batch = {150};
  // Slot 1 is finished, yet 150 stays out of the prefix while slot 0 has reached only 40.
  m.push(1, batch, 200);
  auto [set, covered] = m.prefix();
  EXPECT_EQ(values(set), (std::vector<uint64_t>{3, 17}));
  EXPECT_EQ(covered, 40u);

  batch = {99};
  m.push(0, batch, 100);
  auto [all, covered_all] = m.prefix();
  EXPECT_EQ(values(all), (std::vector<uint64_t>{3, 17, 99, 150}));
  EXPECT_EQ(covered_all, 200u);

  batch = {5};
  m.push(7, batch, 10);  // no such slot: dropped, batch emptied
  EXPECT_TRUE(batch.empty());
  batch = {};
  m.push(0, batch, 10);  // reached never goes back
  EXPECT_EQ(m.prefix().second, 200u);

  EXPECT_EQ(values(m.take()), (std::vector<uint64_t>{3, 17, 99, 150}));
  EXPECT_TRUE(m.take().isEmpty());
}

TEST(RangeMatches, OutOfOrderValuesEndASlot) {
  RangeMatches m;
  m.reset({{0, 20}});
  // The 7 after 9 ends the slot, so 12 is dropped too.
  std::vector<uint64_t> batch = {5, 9, 7, 12};
  m.push(0, batch, 20);
  EXPECT_EQ(values(m.take()), (std::vector<uint64_t>{5, 9}));
}

}  // namespace
}  // namespace fw::viewer
