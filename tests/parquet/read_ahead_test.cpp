// Ordered read-ahead: items produced on several threads, unevenly, are
// consumed strictly in order with never more than `threads` of them started
// and not yet consumed; a consume that answers false stops the work, and a
// throw reaches the caller.
#include "parquet/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace fw::parquet {
namespace {

// Work whose length varies with i, so that later items often finish first.
size_t uneven_work(size_t i) {
  volatile size_t x = 0;
  const size_t rounds = i % 5 == 0 ? 200000 : 1000;
  for (size_t k = 0; k < rounds; ++k) x = x + k;
  return i * 2;
}

TEST(OrderedReadAhead, ConsumesInOrderAndHoldsAtMostOneItemPerThread) {
  for (size_t threads : {size_t{1}, size_t{3}, size_t{8}}) {
    SCOPED_TRACE(threads);
    std::atomic<size_t> open{0}, most{0};
    std::vector<size_t> seen;
    ordered_read_ahead<size_t>(
        300, threads,
        [&](size_t i) {
          const size_t now = ++open;
          for (size_t m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          return uneven_work(i);
        },
        [&](size_t i, size_t& v) {
          EXPECT_EQ(v, i * 2);
          seen.push_back(i);
          --open;
          return true;
        });
    ASSERT_EQ(seen.size(), 300u);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    EXPECT_LE(most.load(), threads);
  }
}

TEST(OrderedReadAhead, StopsWhenConsumeSaysSoAndPassesOnAThrow) {
  std::atomic<size_t> produced{0};
  std::vector<size_t> seen;
  ordered_read_ahead<size_t>(
      300, 4,
      [&](size_t i) {
        ++produced;
        return uneven_work(i);
      },
      [&](size_t i, size_t&) {
        seen.push_back(i);
        return i < 40;
      });
  EXPECT_EQ(seen.size(), 41u);
  EXPECT_LE(produced.load(), 41u + 4u);

  seen.clear();
  EXPECT_THROW(ordered_read_ahead<size_t>(
                   300, 4,
                   [&](size_t i) {
                     if (i == 30) throw std::runtime_error("item 30");
                     return uneven_work(i);
                   },
                   [&](size_t i, size_t&) {
                     seen.push_back(i);
                     return true;
                   }),
               std::runtime_error);
  ASSERT_LE(seen.size(), 30u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace fw::parquet
