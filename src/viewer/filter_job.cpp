/*
 * Drives one filter run: a reporter installs partial results and sends progress while the job runs
 * on the calling thread, both sharing one scan state. Once the run ends the reporter is finished
 * first, and only then is the outcome turned into a last installation and a final event.
 */
#include "viewer/filter_job.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/task.hpp"

namespace fw::viewer {

using nlohmann::ordered_json;

namespace {

ordered_json event(const char* type) {
  ordered_json e;
  e["type"] = type;
  return e;
}

// The unit "rows" and the name "Scanned" give "rowsScanned".
std::string key(std::string_view unit, const char* name) { return std::string(unit) + name; }

}  // namespace

void send_unfiltered_done(std::string_view unit, uint64_t total, const FilterEventSend& send) {
  ordered_json done = event("done");
  done["matches"] = total;
  done[key(unit, "Scanned")] = 0;
  done[key(unit, "Parsed")] = 0;
  done[key(unit, "SkippedByPrefilter")] = 0;
  done["typeMismatches"] = 0;
  done["elapsedMs"] = 0;
  send(done);
}

Status run_filter_job(const FilterJob& job, std::chrono::steady_clock::time_point started,
                      std::chrono::milliseconds tick) {
  const std::string scanned_key = key(job.unit, "Scanned");
  auto state = std::make_shared<FilterScanState>();
  FilterProgressReporter::Hooks hooks;
  hooks.install = job.install;
  // `job` and `scanned_key` are captured by reference, so both must outlive the reporter's use of
  // this hook.
  hooks.progress = [&job, &scanned_key, total_key = key(job.unit, "Total")](uint64_t scanned, uint64_t matches,
                                                                            uint64_t shown) {
    ordered_json e = event("progress");
    e[scanned_key] = scanned;
    e[total_key] = job.total;
    e["matches"] = matches;
    e["shown"] = shown;
    job.send(e);
  };
  FilterProgressReporter reporter(state, job.run_flag, std::move(hooks), tick);
  FW_TRY_STATUS(reporter.start());

  // Stays empty only when the run threw, which tells a throw from an error the run returned.
  std::optional<Result<FilterRunTotals>> outcome;
  std::string fault;
  try {
    // Exceptions are caught so that the reporter is still finished before the function answers.
    outcome.emplace(job.run(*state));
  } catch (...) {
    fault = fault_text("a filter job:");
  }
  // No partial installation may follow the final one.
  reporter.finish();
  if (!outcome) return fail("Filter task failed: " + fault);
  // A returned error sends `failed` without asking whether the run is still current, and installs
  // nothing, so partial results installed earlier are not replaced here.
  if (!outcome->ok()) {
    ordered_json e = event("failed");
    e["message"] = outcome->message();
    job.send(e);
    if (job.answer_run_failure) return outcome->take_error();
    return {};
  }

  FilterRunTotals& result = outcome->value();
  ordered_json final_event;
  bool installed = false;
  if (result.cancelled) {
    auto [set, covered] = state->range_matches.prefix();
    final_event = event("cancelled");
    // The size is read before the set is moved away by the installation below; the `done` branch
    // keeps the same order.
    final_event["matches"] = set.cardinality();
    final_event[scanned_key] = covered;
    installed = job.install(std::move(set));
  } else {
    final_event = event("done");
    final_event["matches"] = result.matches.cardinality();
    final_event[scanned_key] = result.scanned;
    final_event[key(job.unit, "Parsed")] = result.parsed;
    final_event[key(job.unit, "SkippedByPrefilter")] = result.skipped_by_prefilter;
    final_event["typeMismatches"] = result.type_mismatches;
    final_event["elapsedMs"] = ms_since(started);
    installed = job.install(std::move(result.matches));
  }
  // The event is built before the installation but sent after it, because only `install` tells
  // whether the run is still the file's current one.
  if (installed) job.send(final_event);
  return {};
}

}  // namespace fw::viewer
