#pragma once
// A cancellation token. Each request of the loopback servers (an MCP
// request, a terminal-access request) has one, cancelled when its client
// abandons it (it closes its connection, says so, or the server stops); the
// exchanges with the window that the request waits for watch it and
// withdraw what they showed. One MCP server start shares one too: its
// listener, connections and sessions register what ending means for them,
// and one cancel() ends them all.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace fw {

class CancellationToken {
 public:
  // Names a registered action, so that its owner can forget it; 0 names an
  // action that already ran.
  using Registration = uint64_t;

  // Runs every registered action once, in registration order. Later calls do
  // nothing. The actions run on the calling thread.
  void cancel() {
    std::map<Registration, std::function<void()>> actions;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      actions.swap(actions_);
    }
    for (auto& [_, action] : actions) action();
  }

  // Registers an action; one registered after the cancellation runs at once.
  Registration on_cancel(std::function<void()> action) {
    {
      std::lock_guard lock(mutex_);
      if (!cancelled_) {
        actions_.emplace(++last_, std::move(action));
        return last_;
      }
    }
    action();
    return 0;
  }

  // Drops an action that is no longer needed. One that a cancel() already
  // took may still be running, or about to run, on the cancelling thread.
  void forget(Registration registration) {
    std::lock_guard lock(mutex_);
    actions_.erase(registration);
  }

  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  Registration last_ = 0;
  std::map<Registration, std::function<void()>> actions_;
};

// The token of the request whose work runs on this thread (an MCP tool
// call, a terminal-access request), or null. The exchanges with the window
// watch it.
inline CancellationToken*& current_call_cancellation() {
  static thread_local CancellationToken* token = nullptr;
  return token;
}

// Makes a request's token the current one while a tool body runs.
class CallCancellationScope {
 public:
  explicit CallCancellationScope(CancellationToken* token) : previous_(current_call_cancellation()) {
    current_call_cancellation() = token;
  }
  ~CallCancellationScope() { current_call_cancellation() = previous_; }
  CallCancellationScope(const CallCancellationScope&) = delete;
  CallCancellationScope& operator=(const CallCancellationScope&) = delete;

 private:
  CancellationToken* previous_;
};

}  // namespace fw
