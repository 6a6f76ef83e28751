/*
 * Runs one shared io_context on a detached thread; it is never freed, so that thread can use it
 * until exit.
 */
#include "app/io.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <mutex>
#include <thread>

namespace fw::runtime {

boost::asio::io_context& io() {
  static auto* ctx = new boost::asio::io_context;
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      // Keeps run() from returning while no work is queued.
      auto guard = boost::asio::make_work_guard(*ctx);
      ctx->run();
    }).detach();
  });
  return *ctx;
}

}  // namespace fw::runtime
