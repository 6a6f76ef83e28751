#pragma once
// What the Parquet viewer's command files share: the download check of
// remote reads, and the guard that
// turns a failure thrown by blocking work into the command's sentence.
#include <exception>
#include <string>

#include "app/command.hpp"
#include "app/task.hpp"
#include "parquet_viewer/parquet_read.hpp"

namespace fw::parquet {

// Refuses a remote read that would download more than the warning
// threshold, with the sentence that says which columns weigh most.
inline Status refuse_large_download(const ParquetFile& file, const std::vector<size_t>& row_groups,
                                    const std::vector<uint64_t>& columns, uint64_t bytes) {
  if (auto warning = parquet_download_warning(file, row_groups, columns, bytes)) return fail(*warning);
  return {};
}

// A failure the blocking work threw (out of memory, …) becomes the
// command's "{what} task failed: …" sentence instead of ending the process;
// argument failures go on to the dispatcher, which words them.
template <class F>
Result<Json> guarded(const char* what, F&& body) {
  try {
    return body();
  } catch (const ArgumentFailure&) {
    throw;
  } catch (...) {
    return fail(std::string(what) + " task failed: " + fault_text(std::string("a Parquet ") + what + " task:"));
  }
}

}  // namespace fw::parquet
