#pragma once
// A cancellation token shared by everything one MCP server start created: the
// listener, its connections and its sessions register what ending means for
// them, and one cancel() ends them all.
#include <functional>
#include <mutex>
#include <vector>

namespace fw::mcp {

class CancellationToken {
 public:
  // Runs every registered action once, in registration order. Later calls do
  // nothing. The actions run on the calling thread.
  void cancel() {
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      actions.swap(actions_);
    }
    for (auto& action : actions) action();
  }

  // Registers an action; one registered after the cancellation runs at once.
  void on_cancel(std::function<void()> action) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        actions_.push_back(std::move(action));
        return;
      }
    }
    action();
  }

  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<std::function<void()>> actions_;
};

}  // namespace fw::mcp
