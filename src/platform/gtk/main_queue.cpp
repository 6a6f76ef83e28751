#include "platform/gtk/main_queue.hpp"

#include <glib.h>

namespace fw::gtk {

void MainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (!schedule) return;
  // The source keeps the queue alive until it has run.
  auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    scheduled_ = false;
  }
  // Work posted while this batch runs lands in a new batch behind it.
  for (auto& work : batch) work();
}

}  // namespace fw::gtk
