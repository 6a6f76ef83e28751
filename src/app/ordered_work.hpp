#pragma once
// Work on numbered items (row groups, ranges of a file) done on several threads and
// handed on strictly in order: `produce(i)` runs on up to `threads` threads
// at a time, and `consume(i, result)` runs for 0, 1, 2, … one at a time, by
// whichever thread finished the item whose turn it is (with the results
// after it that are ready). A result finished ahead of its turn waits in a
// slot while its thread goes on; no item is started more than `threads`
// items past the one whose turn it is (`ahead` items, when given, at
// least `threads`), so at most that many results are held at once. Consume answers
// false to stop: no further item is started and none is consumed. An
// exception thrown by either stops the work and is thrown again by the
// calling thread.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/runtime.hpp"

namespace fw {

template <class T>
void ordered_read_ahead(size_t count, size_t threads, const std::function<T(size_t)>& produce,
                        const std::function<bool(size_t, T&)>& consume, size_t ahead = 0) {
  if (count == 0) return;
  const size_t n = threads < 1 ? 1 : (threads < count ? threads : count);
  // A thread held up (by the scheduler, on a busy machine) on the item whose
  // turn it is stops the others only once they are this far past it.
  const size_t window = ahead > n ? ahead : n;
  std::mutex mutex;
  std::condition_variable cv;
  // Items [turn, next) are being produced or wait in their slot; no item at
  // or past turn + window is started, so at most window are held.
  std::vector<std::optional<T>> slots(count);
  size_t next = 0, turn = 0;
  bool consuming = false, stop = false;
  std::exception_ptr thrown;
  auto halt = [&](std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!thrown) thrown = e;
    stop = true;
    cv.notify_all();
  };
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stop || next >= count || next < turn + window; });
        if (stop || next >= count) return;
        i = next++;
      }
      try {
        T result = produce(i);
        std::unique_lock lock(mutex);
        if (stop) return;
        slots[i].emplace(std::move(result));
        // The thread that fills the slot whose turn it is consumes it and
        // every ready slot after it; the others go on producing.
        if (consuming || turn != i) continue;
        consuming = true;
        while (!stop && turn < count && slots[turn]) {
          const size_t k = turn;
          T ready = std::move(*slots[k]);
          slots[k].reset();
          lock.unlock();
          const bool go_on = consume(k, ready);
          lock.lock();
          ++turn;
          if (!go_on) stop = true;
        }
        consuming = false;
        cv.notify_all();
      } catch (...) {
        halt(std::current_exception());
        return;
      }
    }
  };
  runtime::share_work(n - 1, work);
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace fw
