#pragma once
// A one-shot channel: one side waits for a single value, the other sends it
// once. A waiting exchange with the window keeps the sending side in a map of
// McpState; the answer command (or a stop) takes it out and sends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace fw::mcp {

template <class T>
class OneShot {
 public:
  // Delivers the value; answers false when a value was already delivered or
  // the channel was closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return false;
      value_ = std::move(value);
    }
    ready_.notify_all();
    return true;
  }

  // Ends the channel without a value; a waiter wakes up with nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Waits up to `limit` for the value; nothing when the time ran out or the
  // channel was closed without one.
  template <class Rep, class Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [this] { return value_.has_value() || closed_; });
    return std::move(value_);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace fw::mcp
