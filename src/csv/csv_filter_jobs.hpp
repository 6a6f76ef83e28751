#pragma once
// The filter state of an open file and the commands that change it: the
// preview of a filter's cost, a run with its progress thread and events,
// cancel, clear, and a list of rows installed as the filter.
//
// `filter_result` absent means every row is shown. The identity of
// `filter_cancel` marks the current run: start and clear raise the old
// flag and put a new one in its place under the registry lock, and a run
// installs results only while the file's flag is still its own, so a newer
// start or a clear always wins over an older run.
//
// Events of a run on its channel (`type` first):
//   progress  {rowsScanned, rowsTotal, matches, shown}   every 100 ms
//   done      {matches, rowsScanned, rowsParsed, rowsSkippedByPrefilter, typeMismatches, elapsedMs}
//   cancelled {matches, rowsScanned}   the matches among the first rowsScanned rows are kept
//   failed    {message}
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "csv/csv_filter.hpp"
#include "csv/csv_service.hpp"

namespace fw::csv {

// The ScanPlan of the filter for the open file; nothing is read or changed.
Result<nlohmann::ordered_json> csv_filter_preview(CsvFiles& files, const std::string& id,
                                                  const viewer::FilterSpec& spec);

// Runs a filter to its end and installs its result, sending the events
// above; answers once the run has ended (also when it failed or was
// superseded). Errors: "That file is no longer open", "failed to spawn
// thread", "Filter task failed: {}". `tick` is the progress period.
Status csv_filter_start(CsvFiles& files, const std::string& id, const viewer::FilterSpec& spec, const EventSink& send,
                        std::chrono::milliseconds tick = std::chrono::milliseconds(100));

// Raises the current run's cancel flag; the run keeps the matches it found
// among the rows it covered. "That file is no longer open" for an unknown id.
Status csv_filter_cancel(CsvFiles& files, const std::string& id);

// Stops the current run without a final event and shows every row again.
// An unknown id is no error.
void csv_filter_clear(CsvFiles& files, const std::string& id);

// Installs the given rows below the rows total (order and repeats do not
// matter) as the filter result; answers its size. A running scan goes on
// installing its own results over it.
Result<uint64_t> csv_filter_rows(CsvFiles& files, const std::string& id, const std::vector<uint64_t>& rows);

// The body of a run's blocking task: the run, then `done` raised.
Result<FilterOutcome> csv_filter_task(const OpenFile& snapshot, const viewer::FilterSpec& spec,
                                      viewer::FilterScanState& state);

}  // namespace fw::csv
