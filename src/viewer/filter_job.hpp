#pragma once
// The driver of one filter run of the CSV and JSONL viewers, from the moment
// the file's current run flag is its own to the final event: the progress
// thread, the run on the caller's thread, and the installation of the
// result while the run is still the file's current one. How the rows are
// read and tested, and how a file's result is stored, stays with each viewer.
//
// Events on `send` (`type` first; `<unit>` is "rows" or "lines"):
//   progress  {<unit>Scanned, <unit>Total, matches, shown}   every tick
//   done      {matches, <unit>Scanned, <unit>Parsed, <unit>SkippedByPrefilter, typeMismatches, elapsedMs}
//   cancelled {matches, <unit>Scanned}   the matches among the first <unit>Scanned rows are kept
//   failed    {message}
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <roaring/roaring64map.hh>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "viewer/filter_scan.hpp"

namespace fw::viewer {

using FilterEventSend = std::function<void(const nlohmann::ordered_json&)>;

// What a run that ended without a read error adds up to. When it was
// cancelled `matches` is empty: the partial result comes from the scan
// state's range matches.
struct FilterRunTotals {
  Roaring64Map matches;
  uint64_t scanned = 0;
  uint64_t parsed = 0;
  uint64_t skipped_by_prefilter = 0;
  uint64_t type_mismatches = 0;
  bool cancelled = false;
};

struct FilterJob {
  std::string_view unit;                        // "rows" or "lines": the prefix of the events' counter keys
  uint64_t total = 0;                           // rows of the file, for the progress events
  std::shared_ptr<std::atomic<bool>> run_flag;  // the run's cancel flag, the file's current one at the start
  // Takes the registry lock and installs the set as the file's result when
  // the file is still open and `run_flag` is still its current flag;
  // answers whether it did.
  std::function<bool(Roaring64Map&&)> install;
  // The run itself, blocking until every range has ended; it may throw.
  std::function<Result<FilterRunTotals>(FilterScanState&)> run;
  FilterEventSend send;
  // Whether a failed run, after its `failed` event, is also the answer.
  bool answer_run_failure = false;
};

// The `done` event of a filter that filters nothing: every one of `total`
// rows matches, nothing was scanned.
void send_unfiltered_done(std::string_view unit, uint64_t total, const FilterEventSend& send);

// Runs the job with its progress thread and answers once the run has ended;
// a run superseded meanwhile ends without a final event. Errors: "failed to
// spawn thread", "Filter task failed: {}" when the run threw, and with
// `answer_run_failure` the run's own error.
Status run_filter_job(const FilterJob& job, std::chrono::steady_clock::time_point started,
                      std::chrono::milliseconds tick);

}  // namespace fw::viewer
