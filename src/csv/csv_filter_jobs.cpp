#include "csv/csv_filter_jobs.hpp"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/task.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_scan.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// The entry of `id` when it is still open and `flag` is still its current
// run's flag; the caller holds the registry lock.
OpenFile* current_run_entry(CsvFiles& files, const std::string& id, const Flag& flag) {
  auto it = files.items.find(id);
  if (it == files.items.end() || it->second->filter_cancel_flag != flag) return nullptr;
  return it->second.get();
}

ordered_json event(const char* type) {
  ordered_json e;
  e["type"] = type;
  return e;
}

}  // namespace

Result<ordered_json> csv_filter_preview(CsvFiles& files, const std::string& id, const viewer::FilterSpec& spec) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  return csv_filter_plan(*file, spec);
}

Result<FilterOutcome> csv_filter_task(const OpenFile& snapshot, const viewer::FilterSpec& spec,
                                      viewer::FilterScanState& state) {
  struct RaiseDone {
    viewer::FilterScanState& s;
    ~RaiseDone() { s.done.store(true); }
  } raise{state};
  return csv_filter_run(snapshot, spec, state);
}

Status csv_filter_start(CsvFiles& files, const std::string& id, const viewer::FilterSpec& spec, const EventSink& send,
                        std::chrono::milliseconds tick) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool filters = csv_spec_filters_something(spec);
  std::shared_ptr<OpenFile> snapshot;
  Flag run_flag;
  uint64_t rows_total = 0;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
    file->filter_cancel_flag->store(true);
    file->filter_cancel_flag = std::make_shared<std::atomic<bool>>(false);
    run_flag = file->filter_cancel_flag;
    rows_total = file->rows_total();
    if (!filters) {
      // Nothing to scan: every row is shown again.
      file->filter_result.reset();
    } else {
      file->filter_result = Roaring64Map();
      // The snapshot need not carry the result it would only copy.
      snapshot = csv_open_file_clone(*file);
      snapshot->filter_result.reset();
    }
  }
  if (!filters) {
    ordered_json done = event("done");
    done["matches"] = rows_total;
    done["rowsScanned"] = 0;
    done["rowsParsed"] = 0;
    done["rowsSkippedByPrefilter"] = 0;
    done["typeMismatches"] = 0;
    done["elapsedMs"] = 0;
    send(done);
    return {};
  }

  auto state = std::make_shared<viewer::FilterScanState>();
  viewer::FilterProgressReporter::Hooks hooks;
  hooks.install = [&files, &id, run_flag](Roaring64Map&& set) {
    std::lock_guard lock(files.mutex);
    OpenFile* file = current_run_entry(files, id, run_flag);
    if (!file) return false;
    file->filter_result = std::move(set);
    return true;
  };
  hooks.progress = [&send, rows_total](uint64_t scanned, uint64_t matches, uint64_t shown) {
    ordered_json e = event("progress");
    e["rowsScanned"] = scanned;
    e["rowsTotal"] = rows_total;
    e["matches"] = matches;
    e["shown"] = shown;
    send(e);
  };
  viewer::FilterProgressReporter reporter(state, run_flag, std::move(hooks), tick);
  FW_TRY_STATUS(reporter.start());

  std::optional<Result<FilterOutcome>> outcome;
  std::string fault;
  try {
    outcome.emplace(csv_filter_task(*snapshot, spec, *state));
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown error";
  }
  // No partial installation may follow the final one.
  reporter.finish();
  if (!outcome) return fail("Filter task failed: " + fault);
  if (!outcome->ok()) {
    ordered_json e = event("failed");
    e["message"] = outcome->message();
    send(e);
    return {};
  }

  FilterOutcome& result = outcome->value();
  std::optional<ordered_json> final_event;
  {
    std::lock_guard lock(files.mutex);
    OpenFile* file = current_run_entry(files, id, run_flag);
    if (file) {
      if (result.cancelled) {
        auto [set, covered] = state->range_matches.prefix();
        ordered_json e = event("cancelled");
        e["matches"] = set.cardinality();
        e["rowsScanned"] = covered;
        file->filter_result = std::move(set);
        final_event = std::move(e);
      } else {
        ordered_json e = event("done");
        e["matches"] = result.matches.cardinality();
        e["rowsScanned"] = result.totals.rows_scanned;
        e["rowsParsed"] = result.totals.rows_parsed;
        e["rowsSkippedByPrefilter"] = result.totals.rows_skipped_prefilter;
        e["typeMismatches"] = result.totals.type_mismatches;
        e["elapsedMs"] = ms_since(t0);
        file->filter_result = std::move(result.matches);
        final_event = std::move(e);
      }
    }
  }
  if (final_event) send(*final_event);
  return {};
}

Status csv_filter_cancel(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  file->filter_cancel_flag->store(true);
  return {};
}

void csv_filter_clear(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  if (it == files.items.end()) return;
  OpenFile& file = *it->second;
  file.filter_cancel_flag->store(true);
  file.filter_cancel_flag = std::make_shared<std::atomic<bool>>(false);
  file.filter_result.reset();
}

Result<uint64_t> csv_filter_rows(CsvFiles& files, const std::string& id, const std::vector<uint64_t>& rows) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const uint64_t total = file->rows_total();
  Roaring64Map set;
  for (uint64_t r : rows)
    if (r < total) set.add(r);
  const uint64_t size = set.cardinality();
  file->filter_result = std::move(set);
  return size;
}

}  // namespace fw::csv
