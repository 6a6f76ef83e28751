#pragma once
// Work for the GTK main thread, posted from any thread and run in the order
// posted. Every WebKit call must happen on the main thread, and answers and
// channel messages must reach the page in the order they were produced, so
// everything that touches the web view from elsewhere goes through here.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fw::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Thread-safe. Never runs `work` at once, even on the main thread, so that
  // work posted earlier cannot be overtaken.
  void post(std::function<void()> work);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

}  // namespace fw::gtk
