#pragma once
// The JSONL viewer's filters: the records the window sends (`FilterSpec`
// with `Predicate`, sharing `Combine`, `QuickSearch` and the operators with
// the other viewers), how one line is judged, and the run over a whole open
// file with its progress, events and the filter commands' bodies.
//
// A line is judged on its raw text: first the prefilter's literals are
// searched in the bytes (and, in a run, the ASCII text of an any-case quick
// search in any letter case), and only a line that holds them is read as JSON,
// and then only the members along the looked-up paths. Nothing on this path
// builds a JSON document.
//
// Events of a run on its channel (`type` first):
//   progress  {linesScanned, linesTotal, matches, shown}   every 100 ms
//   done      {matches, linesScanned, linesParsed, linesSkippedByPrefilter, typeMismatches, elapsedMs}
//   cancelled {matches, linesScanned}   the matches among the first linesScanned lines are kept
//   failed    {message}
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"
#include "viewer/filter_scan.hpp"
#include "viewer/filter_values.hpp"
#include "viewer/records.hpp"
#include "viewer/text_match.hpp"

namespace fw::jsonl {

// One condition on one column, told apart by `kind` ("compare", "text",
// "isNull"); only the fields of its kind are meaningful.
struct Predicate {
  enum class Kind : uint8_t { Compare, Text, IsNull };
  Kind kind = Kind::Compare;
  uint64_t column = 0;                                   // index into the file's columns
  viewer::CompareOp compare_op = viewer::CompareOp::Eq;  // Compare
  viewer::TextOp text_op = viewer::TextOp::Contains;     // Text
  std::string value;                                     // Compare, Text
  bool case_sensitive = false;                           // Text
  bool negated = false;                                  // IsNull: true keeps the non-null values
};

// One filter of the JSONL viewer. `combine` has no default: a filter always
// names it.
struct FilterSpec {
  std::vector<Predicate> predicates;
  viewer::Combine combine = viewer::Combine::All;
  std::optional<viewer::QuickSearch> quick_search;
  bool bad_lines_only = false;  // keep only the lines that are not one JSON value

  // A quick search whose text is not empty (a single space counts).
  bool has_quick_search() const { return quick_search && !quick_search->text.empty(); }
  // Filters nothing: every line is shown, nothing is scanned.
  bool empty() const { return predicates.empty() && !has_quick_search() && !bad_lines_only; }
};

// Argument readers (they throw fw::json::DecodeError with the deserializer
// reason; a key of FilterSpec given twice is "duplicate field").
Predicate read_json(const fw::json::Json& v, fw::json::Tag<Predicate>);
FilterSpec read_json(const fw::json::Json& v, fw::json::Tag<FilterSpec>);

using viewer::PrefilterLiterals;

// The prefilter of a spec, or none. A value gives a literal only when its
// presence in the raw line is certain for every matching line: never a
// number (`5` also matches `5.0` and `5e0`), the bare word of a boolean, and
// for text only printable ASCII without `"`, `\` or `/`, which a JSON writer
// has no reason to escape.
std::optional<PrefilterLiterals> jsonl_filter_literals(const FilterSpec& spec);

// What the line tests of one range add up.
struct JsonlFilterCounters {
  uint64_t lines_parsed = 0;
  uint64_t lines_skipped_by_prefilter = 0;
  uint64_t type_mismatches = 0;
};

// Whether a line is bad: not exactly one well-formed JSON value (of any
// kind) with only JSON white space around it. Empty and blank lines are bad.
bool jsonl_is_bad_line(std::string_view line);

// A decimal floating-point number as a compare reads it: an optional sign,
// digits with an optional fraction and exponent, or inf, infinity, nan in
// any letter case; nothing else around it. Magnitudes past a double become
// infinity or zero.
std::optional<double> jsonl_parse_number(std::string_view text);

// The test of one line, with the filter compiled once (operators, the
// compare's kind of value, lowered needles) and scratch buffers reused from
// line to line. Not shared between threads: each range has its own.
class LineTester {
 public:
  LineTester(const FilterSpec& spec, const std::vector<JsonlColumn>& columns);
  ~LineTester();
  LineTester(const LineTester&) = delete;
  LineTester& operator=(const LineTester&) = delete;

  // The line test after the prefilter: counts the line as parsed and judges
  // it by the bad-lines rule or by the predicates and the quick search.
  bool matches(std::string_view line, JsonlFilterCounters& counters);
  // One predicate of the filter, by its position.
  bool eval_predicate(std::string_view line, size_t index, JsonlFilterCounters& counters);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One predicate on one line (a compare on a value of another kind adds 1 to
// the type mismatches and is false).
bool jsonl_eval_predicate(std::string_view line, const Predicate& predicate, const std::vector<JsonlColumn>& columns,
                          JsonlFilterCounters& counters);
// One line through the prefilter and the test, with the counters.
bool jsonl_filter_line(std::string_view line, const FilterSpec& spec, const std::optional<PrefilterLiterals>& literals,
                       const std::vector<JsonlColumn>& columns, JsonlFilterCounters& counters);

// The scan plan {linesTotal, bytesTotal, prefilterable, scanFields, notes}
// of a spec; reads nothing from the file.
nlohmann::ordered_json jsonl_filter_plan(const OpenFile& file, const FilterSpec& spec);

// What a run reads, copied from the open file under the registry lock so
// the run holds no lock.
struct FilterScanInput {
  std::filesystem::path path;
  LineIndex index;
  std::vector<JsonlColumn> columns;
  EditedLines edited;
};
FilterScanInput filter_scan_input(const OpenFile& file);

// The sums over every range of a run that ended without a read error.
// When it was cancelled `matches` is empty; the caller takes the partial
// result from the scan state's range matches.
struct FilterRunResult {
  Roaring64Map matches;
  uint64_t lines_scanned = 0;
  JsonlFilterCounters counters;
  bool cancelled = false;
};

// Runs the filter over the copy and blocks until every range has ended:
// one range below 8 MiB, else one per processor; `threads`
// other than 0 sets the count (tests). Answers the error of the first
// failing range in range order ("Cannot open file: {}", "Read failed: {}",
// "scan thread panicked"). Ranges whose thread the system refuses run on the
// started ones.
Result<FilterRunResult> jsonl_filter_run(const FilterScanInput& input, const FilterSpec& spec,
                                         viewer::FilterScanState& state, unsigned threads = 0);

// ---- the bodies of the filter commands -----------------------------------

using FilterEventSink = std::function<void(const nlohmann::ordered_json&)>;

Result<nlohmann::ordered_json> jsonl_filter_preview(JsonlFiles& files, const std::string& id, const FilterSpec& spec);

// Runs a filter to its end and installs its result, sending the events
// above; answers once the run has ended. A failed run is sent as `failed`
// and answered with the same sentence; a run superseded by a later start or
// a clear ends without a final event. Errors also
// "That file is no longer open", "failed to spawn thread", "Filter task
// failed: {}". `tick` is the progress period.
Status jsonl_filter_start(JsonlFiles& files, const std::string& id, const FilterSpec& spec, const FilterEventSink& send,
                          std::chrono::milliseconds tick = std::chrono::milliseconds(100));

// Raises the current run's cancel flag; the run keeps the matches it found
// below the line it covered. "That file is no longer open" for an unknown id.
Status jsonl_filter_cancel(JsonlFiles& files, const std::string& id);

// Stops the current run without a final event and shows every line again.
// An unknown id is no error.
void jsonl_filter_clear(JsonlFiles& files, const std::string& id);

// Installs the given lines below the line count (order and repeats do not
// matter) as the filter result and answers its size. A running scan goes on
// installing its own results over it.
Result<uint64_t> jsonl_filter_rows(JsonlFiles& files, const std::string& id, const std::vector<uint64_t>& rows);

}  // namespace fw::jsonl
