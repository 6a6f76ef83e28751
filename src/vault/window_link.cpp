/*
 * Keeps one shared pointer behind a mutex; a caller gets its own reference, so exchanges in use
 * survive a later replacement.
 */
#include "vault/window_link.hpp"

#include <mutex>

namespace fw::vault {

namespace {
std::mutex g_mutex;
std::shared_ptr<WindowExchanges> g_exchanges;
}  // namespace

void set_window_exchanges(std::shared_ptr<WindowExchanges> exchanges) {
  std::lock_guard lock(g_mutex);
  g_exchanges = std::move(exchanges);
}

std::shared_ptr<WindowExchanges> window_exchanges() {
  std::lock_guard lock(g_mutex);
  return g_exchanges;
}

}  // namespace fw::vault
