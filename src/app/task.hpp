#pragma once
// Small pieces every long-running command uses: elapsed times for its
// answers, and a step run so that an unexpected fault becomes a sentence.
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw {

// Whole milliseconds since `start` on the steady clock.
inline uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// What the user is told of a fault that work threw instead of answering a
// sentence (a library's exception, memory running out): a plain phrase,
// "there was not enough memory" or "an internal error stopped it (the log
// has the details)", never the library's own text, which goes to the log
// with `where`. Call it inside a catch block.
std::string fault_text(std::string_view where);

// Runs one step of a command (an index build, a schema sample, …); a fault
// it throws is answered as "{task_failed}{what happened}" instead of ending
// the command's worker.
template <class T, class F>
Result<T> run_task(std::string_view task_failed, F&& f) {
  try {
    return f();
  } catch (...) {
    return fail(std::string(task_failed) + fault_text(task_failed));
  }
}

}  // namespace fw
