/*
 * Plugs CSV files into the filter commands shared with the viewer: each public command but the
 * task forwards to a viewer template, with CsvFilter supplying the types and operations that
 * depend on CSV. A run works on a snapshot made by `input`, not on the open file's entry. `run`
 * passes it through csv_filter_task to the scan and repacks the outcome as the totals the shared
 * code expects.
 */
#include "csv/csv_filter_jobs.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "viewer/filter_commands.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

// The CSV side of the shared filter commands.
struct CsvFilter {
  using Files = CsvFiles;
  using Entry = OpenFile;
  using Spec = viewer::FilterSpec;
  using Input = std::shared_ptr<OpenFile>;
  static constexpr std::string_view kUnit = "rows";
  // A failed run is told on the channel only; the command answers null.
  static constexpr bool kAnswerRunFailure = false;

  static uint64_t total(const Entry& file) { return file.rows_total(); }
  static bool filters(const Spec& spec) { return csv_spec_filters_something(spec); }
  static ordered_json plan(const Entry& file, const Spec& spec) { return csv_filter_plan(file, spec); }
  static Input input(const Entry& file) {
    // The snapshot need not carry the result it would only copy.
    auto snapshot = csv_open_file_clone(file);
    // Only the clone loses its result; the open file keeps its own.
    snapshot->filter_result.reset();
    return snapshot;
  }
  static Result<viewer::FilterRunTotals> run(const Input& snapshot, const Spec& spec, viewer::FilterScanState& state) {
    // A read error returns here, before any totals exist; a cancelled run is no error and goes on
    // below.
    FW_TRY(FilterOutcome outcome, csv_filter_task(*snapshot, spec, state));
    viewer::FilterRunTotals totals;
    totals.matches = std::move(outcome.matches);
    totals.scanned = outcome.totals.rows_scanned;
    totals.parsed = outcome.totals.rows_parsed;
    totals.skipped_by_prefilter = outcome.totals.rows_skipped_prefilter;
    totals.type_mismatches = outcome.totals.type_mismatches;
    // Must travel with the totals: a cancelled run has empty `matches`, which without this flag
    // would read as a filter that matched no row.
    totals.cancelled = outcome.cancelled;
    return totals;
  }
};

}  // namespace

Result<ordered_json> csv_filter_preview(CsvFiles& files, const std::string& id, const viewer::FilterSpec& spec) {
  return viewer::filter_preview<CsvFilter>(files, id, spec);
}

Result<FilterOutcome> csv_filter_task(const OpenFile& snapshot, const viewer::FilterSpec& spec,
                                      viewer::FilterScanState& state) {
  // The destructor raises `done` on every way out, be it a result, an error or an exception, and
  // only after csv_filter_run has ended, so the scan no longer runs once `done` is seen.
  struct RaiseDone {
    viewer::FilterScanState& s;
    ~RaiseDone() { s.done.store(true); }
  } raise{state};
  return csv_filter_run(snapshot, spec, state);
}

Status csv_filter_start(CsvFiles& files, const std::string& id, const viewer::FilterSpec& spec, const EventSink& send,
                        std::chrono::milliseconds tick) {
  return viewer::filter_start<CsvFilter>(files, id, spec, send, tick);
}

Status csv_filter_cancel(CsvFiles& files, const std::string& id) { return viewer::filter_cancel<CsvFilter>(files, id); }

void csv_filter_clear(CsvFiles& files, const std::string& id) { viewer::filter_clear<CsvFilter>(files, id); }

Result<uint64_t> csv_filter_rows(CsvFiles& files, const std::string& id, const std::vector<uint64_t>& rows) {
  // With 5 rows in the file, the list 4, 1, 4, 9 installs rows 1 and 4 and answers 2.
  return viewer::filter_rows<CsvFilter>(files, id, rows);
}

}  // namespace fw::csv
