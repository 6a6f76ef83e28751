// Ordered read-ahead: items produced on several threads, unevenly, are
// consumed strictly in order with never more than `threads` of them (or the
// window the caller gives) started and not yet consumed; a thread held up
// on its item lets the others run on to the window; a consume that answers
// false stops the work, and a throw reaches the caller.
#include "app/ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fw {
namespace {

// Work whose length varies with i, so that later items often finish first.
size_t uneven_work(size_t i) {
  volatile size_t x = 0;
  const size_t rounds = i % 5 == 0 ? 200000 : 1000;
  for (size_t k = 0; k < rounds; ++k) x = x + k;
  return i * 2;
}

TEST(OrderedReadAhead, ConsumesInOrderAndHoldsAtMostOneItemPerThreadOrTheWindowGiven) {
  struct Case {
    size_t threads, ahead, bound;
  };
  for (const Case& c : {Case{1, 0, 1}, Case{3, 0, 3}, Case{8, 0, 8}, Case{3, 12, 12}, Case{8, 4, 8}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.ahead << " ahead");
    std::atomic<size_t> open{0}, most{0};
    std::vector<size_t> seen;
    ordered_read_ahead<size_t>(
        300, c.threads,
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
        },
        c.ahead);
    ASSERT_EQ(seen.size(), 300u);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    EXPECT_LE(most.load(), c.bound);
  }
}

TEST(OrderedReadAhead, AHeldUpItemLetsTheOthersRunOnToTheWindow) {
  // Item 0 finishes only once the other thread has produced items 1 to 5:
  // with a window of two items that thread would wait for item 0 instead.
  std::mutex mutex;
  std::condition_variable cv;
  size_t others = 0;
  bool waited_out = false;
  std::vector<size_t> seen;
  ordered_read_ahead<size_t>(
      20, 2,
      [&](size_t i) {
        std::unique_lock lock(mutex);
        if (i == 0) {
          waited_out = !cv.wait_for(lock, std::chrono::seconds(60), [&] { return others >= 5; });
        } else {
          ++others;
          cv.notify_all();
        }
        return i;
      },
      [&](size_t i, size_t&) {
        seen.push_back(i);
        return true;
      },
      6);
  EXPECT_FALSE(waited_out);
  ASSERT_EQ(seen.size(), 20u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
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
}  // namespace fw
