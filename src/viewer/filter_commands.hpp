#pragma once
// The filter commands of the CSV and JSONL viewers around one open file's
// filter state: preview, start (with run_filter_job), cancel, clear and a
// chosen list of rows. What differs between the viewers comes from a small
// adapter `A`:
//
//   using Files = …;  using Entry = …;  using Spec = …;  using Input = …;
//   static constexpr std::string_view kUnit;           // "rows" or "lines"
//   static constexpr bool kAnswerRunFailure;           // a failed run is also the answer
//   static uint64_t total(const Entry&);               // rows (lines) of the file
//   static bool filters(const Spec&);                  // whether it filters anything
//   static nlohmann::ordered_json plan(const Entry&, const Spec&);
//   static Input input(const Entry&);                  // what a run reads, copied under the lock
//   static Result<FilterRunTotals> run(const Input&, const Spec&, FilterScanState&);
//
// The entry is a viewer::OpenFileCommon. `filter_result` absent means every row is shown. The identity of the
// cancel flag marks the current run: start and clear raise the old flag and
// put a new one in its place under the registry lock, and a run installs
// results only while the file's flag is still its own, so a newer start or a
// clear always wins over an older run. A chosen list of rows leaves the flag
// alone: a scan still running goes on installing its own results over it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_job.hpp"
#include "viewer/open_file.hpp"

namespace fw::viewer {

// The ScanPlan of the filter for the open file; nothing is read or changed.
template <class A>
Result<nlohmann::ordered_json> filter_preview(typename A::Files& files, const std::string& id,
                                              const typename A::Spec& spec) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto entry, find_entry(files, id));
  return A::plan(*entry, spec);
}

// Runs a filter to its end and installs its result, sending the events of
// viewer/filter_job.hpp; answers once the run has ended. Errors: "That file
// is no longer open", "failed to spawn thread", "Filter task failed: {}",
// and the run's own error when the adapter answers it.
template <class A>
Status filter_start(typename A::Files& files, const std::string& id, const typename A::Spec& spec,
                    const FilterEventSend& send, std::chrono::milliseconds tick) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool filters = A::filters(spec);
  std::optional<typename A::Input> input;
  RunFlag run_flag;
  uint64_t total = 0;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    entry->supersede_filter_run();
    run_flag = entry->filter_cancel;
    total = A::total(*entry);
    if (!filters) {
      entry->filter_result.reset();  // nothing to scan: every row is shown again
    } else {
      entry->filter_result = Roaring64Map();  // no rows until results arrive
      input.emplace(A::input(*entry));
    }
  }
  if (!filters) {
    send_unfiltered_done(A::kUnit, total, send);
    return {};
  }

  FilterJob job;
  job.unit = A::kUnit;
  job.total = total;
  job.run_flag = run_flag;
  job.install = [&files, &id, run_flag](Roaring64Map&& set) {
    std::lock_guard lock(files.mutex);
    auto it = files.items.find(id);
    if (it == files.items.end() || it->second->filter_cancel != run_flag) return false;
    it->second->filter_result = std::move(set);
    return true;
  };
  job.run = [&](FilterScanState& state) { return A::run(*input, spec, state); };
  job.send = send;
  job.answer_run_failure = A::kAnswerRunFailure;
  return run_filter_job(job, t0, tick);
}

// Raises the current run's cancel flag; the run keeps the matches it found
// among the rows it covered. "That file is no longer open" for an unknown id.
template <class A>
Status filter_cancel(typename A::Files& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto entry, find_entry(files, id));
  entry->filter_cancel->store(true);
  return {};
}

// Stops the current run without a final event and shows every row again.
// An unknown id is no error.
template <class A>
void filter_clear(typename A::Files& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  if (it == files.items.end()) return;
  it->second->supersede_filter_run();
  it->second->filter_result.reset();
}

// Installs the given rows below the rows total (order and repeats do not
// matter) as the filter result; answers its size. A running scan goes on
// installing its own results over it.
template <class A>
Result<uint64_t> filter_rows(typename A::Files& files, const std::string& id, const std::vector<uint64_t>& rows) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto entry, find_entry(files, id));
  const uint64_t total = A::total(*entry);
  Roaring64Map set;
  for (uint64_t r : rows)
    if (r < total) set.add(r);
  const uint64_t size = set.cardinality();
  entry->filter_result = std::move(set);
  return size;
}

}  // namespace fw::viewer
