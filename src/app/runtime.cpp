#include "app/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/task.hpp"
#include "base/heap.hpp"

namespace fw::runtime {

namespace {

class ElasticPool {
 public:
  static constexpr size_t kMaxWorkers = 512;
  static constexpr auto kIdleRetire = std::chrono::seconds(30);
  // A task this long (an export, a save, a scan) has likely left much free
  // memory in the heap; once the pool is idle it goes back to the system.
  static constexpr auto kLongTask = std::chrono::seconds(1);

  bool spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own: tasks may block for long.
    if (queue_.size() > idle_ && workers_ < kMaxWorkers) {
      if (start_detached([this] { work(); })) {
        ++workers_;
      } else if (workers_ == 0) {
        // A busy worker takes the task once it is free; with none alive,
        // nothing ever would.
        queue_.pop_back();
        return false;
      }
    }
    ready_.notify_one();
    return true;
  }

  size_t workers() {
    std::lock_guard lock(mutex_);
    return workers_;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = ready_.wait_for(lock, kIdleRetire, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) {
        --workers_;
        return;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // A task answers its own faults; one that escapes is logged and the
      // worker goes on, so nothing thrown ends the process.
      const auto started = std::chrono::steady_clock::now();
      try {
        task();
      } catch (...) {
        fault_text("a background task:");
      }
      task = nullptr;
      const bool was_long = std::chrono::steady_clock::now() - started >= kLongTask;
      lock.lock();
      if (was_long && queue_.empty() && idle_ + 1 == workers_) {
        lock.unlock();
        return_free_heap();
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t workers_ = 0;
  size_t idle_ = 0;
};

ElasticPool& pool() {
  // Never destroyed: detached workers may still run at exit.
  static auto* p = new ElasticPool;
  return *p;
}

}  // namespace

bool spawn(std::function<void()> task) { return pool().spawn(std::move(task)); }

void share_work(size_t extra, const std::function<void()>& work) {
  // Joined when this returns, and also when the caller's share throws.
  std::vector<std::jthread> threads;
  threads.reserve(extra);
  for (size_t i = 0; i < extra; ++i) {
    // Refused: the calling thread and those started do the rest.
    if (!start_threads([&] { threads.emplace_back(work); })) break;
  }
  work();
}

size_t worker_count() { return pool().workers(); }

}  // namespace fw::runtime
