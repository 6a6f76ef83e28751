#pragma once
// Where work runs. Asynchronous commands and spawned tasks run on an elastic
// pool of worker threads in plain blocking style: a task may block on files,
// sockets or locks without starving the others, because the pool grows while
// every worker is busy (up to a generous cap) and idle workers retire.
// Servers, timers and signal watching run on one Asio io_context (app/io.hpp).
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/result.hpp"

namespace fw::runtime {

// Runs the task on a worker thread; never waits for it. Never throws: when
// the system refuses a new thread the task waits for a busy worker, or, with
// no worker alive to take it, is dropped and the answer is false (the caller
// then answers for it, see thread_refused_text).
bool spawn(std::function<void()> task);

// The same pool serves blocking file and processor work of a command; kept
// as its own name so the intent reads at the call site.
inline bool spawn_blocking(std::function<void()> task) { return spawn(std::move(task)); }

// Runs `work` on the calling thread and on up to `extra` threads of its
// own, and returns when every one of them has ended. The runs share the job
// through the caller's own queue (each takes the next item until none is
// left), so a thread the system refuses to start only leaves more for the
// others: the job is done all the same, never aborted.
void share_work(size_t extra, const std::function<void()>& work);

// "The system refused to start another thread." — the answer of work that
// could not run for want of a thread.
inline std::string thread_refused_text() { return "The system refused to start another thread."; }

// Runs `start`, which starts one thread or several (std::thread, jthread or
// async, which throw std::system_error when the system refuses one), and
// answers thread_refused_text when it refused one. The threads started
// before the refusal stay as they are, for the caller to join or detach.
template <class Start>
Status start_threads(Start&& start) {
  try {
    std::forward<Start>(start)();
  } catch (const std::system_error&) {
    return fail(thread_refused_text());
  }
  return {};
}

// Runs `work` on a thread of its own that nobody joins.
template <class Work>
Status start_detached(Work&& work) {
  return start_threads([&] { std::thread(std::forward<Work>(work)).detach(); });
}

// Number of worker threads alive now (for tests and diagnostics).
size_t worker_count();

}  // namespace fw::runtime
