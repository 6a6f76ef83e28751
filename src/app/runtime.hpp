#pragma once
// Where work runs. Asynchronous commands and spawned tasks run on an elastic
// pool of worker threads in plain blocking style: a task may block on files,
// sockets or locks without starving the others, because the pool grows while
// every worker is busy (up to a generous cap) and idle workers retire.
// Servers, timers and signal watching run on one Asio io_context (app/io.hpp).
#include <functional>

namespace fw::runtime {

// Runs the task on a worker thread; never waits for it.
void spawn(std::function<void()> task);

// The same pool serves blocking file and processor work of a command; kept
// as its own name so the intent reads at the call site.
inline void spawn_blocking(std::function<void()> task) { spawn(std::move(task)); }

// Number of worker threads alive now (for tests and diagnostics).
size_t worker_count();

}  // namespace fw::runtime
