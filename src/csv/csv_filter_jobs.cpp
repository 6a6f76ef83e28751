#include "csv/csv_filter_jobs.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "viewer/file_io.hpp"
#include "viewer/filter_job.hpp"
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
    viewer::send_unfiltered_done("rows", rows_total, send);
    return {};
  }

  viewer::FilterJob job;
  job.unit = "rows";
  job.total = rows_total;
  job.run_flag = run_flag;
  job.install = [&files, &id, run_flag](Roaring64Map&& set) {
    std::lock_guard lock(files.mutex);
    OpenFile* file = current_run_entry(files, id, run_flag);
    if (!file) return false;
    file->filter_result = std::move(set);
    return true;
  };
  job.run = [&](viewer::FilterScanState& state) -> Result<viewer::FilterRunTotals> {
    FW_TRY(FilterOutcome outcome, csv_filter_task(*snapshot, spec, state));
    viewer::FilterRunTotals totals;
    totals.matches = std::move(outcome.matches);
    totals.scanned = outcome.totals.rows_scanned;
    totals.parsed = outcome.totals.rows_parsed;
    totals.skipped_by_prefilter = outcome.totals.rows_skipped_prefilter;
    totals.type_mismatches = outcome.totals.type_mismatches;
    totals.cancelled = outcome.cancelled;
    return totals;
  };
  job.send = send;
  return viewer::run_filter_job(job, t0, tick);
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
