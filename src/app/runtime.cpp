#include "app/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw::runtime {

namespace {

class ElasticPool {
 public:
  static constexpr size_t kMaxWorkers = 512;
  static constexpr auto kIdleRetire = std::chrono::seconds(30);

  void spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own: tasks may block for long.
    if (queue_.size() > idle_ && workers_ < kMaxWorkers) {
      ++workers_;
      std::thread([this] { work(); }).detach();
    }
    ready_.notify_one();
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
      task();
      task = nullptr;
      lock.lock();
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

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }
size_t worker_count() { return pool().workers(); }

}  // namespace fw::runtime
