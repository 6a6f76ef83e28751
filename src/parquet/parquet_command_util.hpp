#pragma once
// What the Parquet viewer's command files share: the sentence for files
// opened from a URL, which this build cannot read yet, and the guard that
// turns a failure thrown by blocking work into the command's sentence.
#include <exception>
#include <string>

#include "app/command.hpp"

namespace fw::parquet {

inline constexpr const char* kRemoteNotYet =
    "Opening Parquet files from a URL is not available in this build. Download the file and open the local copy.";

// A failure the blocking work threw (out of memory, …) becomes the
// command's "{what} task failed: …" sentence instead of ending the process;
// argument failures go on to the dispatcher, which words them.
template <class F>
Result<Json> guarded(const char* what, F&& body) {
  try {
    return body();
  } catch (const ArgumentFailure&) {
    throw;
  } catch (const std::exception& e) {
    return fail(std::string(what) + " task failed: " + e.what());
  }
}

}  // namespace fw::parquet
