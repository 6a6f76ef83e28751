#pragma once
// The CSV filter engine: what a filter would cost (the plan), the byte
// strings every matching row must hold (the prefilter), and the run over a
// snapshot of an open file: the data rows in at most eight ranges on
// parallel threads, each range in windows of about 4 MiB read through the
// Blocks of the record index. A record is first searched for the prefilter's
// bytes and only split into fields when they are all there.
//
// The run's result is every matching row number, ascending; while it runs,
// its FilterScanState (viewer/filter_scan.hpp) holds the matches found so far
// per range, for the progress reporter.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "viewer/filter_scan.hpp"
#include "viewer/filter_values.hpp"
#include "viewer/records.hpp"

namespace fw::csv {

class OpenFile;

using viewer::PrefilterLiterals;

// The prefilter of a spec, or none when it cannot be narrowed by bytes. A
// text gives a literal only when it is not empty and holds no LF, CR, double
// quote or the file's own quote byte: quoting doubles a quote inside a field,
// so a literal with one would rule out rows that do match. An eq compare
// gives its value only when the value is text: a number or boolean value also
// equals cells spelled otherwise (1 for 1.0, TRUE or yes for true).
std::optional<PrefilterLiterals> csv_filter_literals(const viewer::FilterSpec& spec, char quote);

// Whether a FilterSpec filters anything: a predicate, a quick search with text,
// or raggedOnly.
bool csv_spec_filters_something(const viewer::FilterSpec& spec);

// The ScanPlan {rowsTotal, bytesTotal, prefilterable, scanFields, notes} of a
// spec; reads only the index, the header flag and the column profiles.
nlohmann::ordered_json csv_filter_plan(const OpenFile& file, const viewer::FilterSpec& spec);

// What one range did.
struct RangeCounts {
  uint64_t rows_parsed = 0;             // rows split into fields
  uint64_t rows_skipped_prefilter = 0;  // rows ruled out by the raw-byte search
  uint64_t type_mismatches = 0;         // compares whose cell was not of the value's kind
  uint64_t rows_scanned = 0;            // rows examined
};

// The answer of a run that ended without a read error. When it was
// cancelled `matches` is empty; the caller takes the partial result from
// the scan state's range matches.
struct FilterOutcome {
  Roaring64Map matches;
  RangeCounts totals;
  bool cancelled = false;
};

// Runs the filter over the snapshot and blocks until every range has ended:
// files of 8 MiB and more on one thread per processor. Answers the error of the first
// failing range in range order ("scan thread panicked" for a range that
// threw). Ranges whose thread the system refuses run on the started ones.
// `threads` other than 0 sets the count (tests).
Result<FilterOutcome> csv_filter_run(const OpenFile& file, const viewer::FilterSpec& spec,
                                     viewer::FilterScanState& state, unsigned threads = 0);

// One range [first, end) of data rows, for slot `slot` of the scan state.
Result<RangeCounts> csv_filter_scan_range(const OpenFile& file, const viewer::FilterSpec& spec,
                                          const std::optional<PrefilterLiterals>& literals, uint64_t first,
                                          uint64_t end, viewer::FilterScanState& state, size_t slot);

// One predicate on the decoded fields of a row; a compare whose cell is not
// of the value's kind is false and adds 1 to `counts.type_mismatches`.
bool csv_eval_predicate(const std::vector<std::string>& fields, const viewer::Predicate& predicate,
                        RangeCounts& counts);

// A decimal floating-point number as the compare reads it: optional sign,
// digits with optional fraction and exponent, or inf, infinity, nan in any
// letter case. None for anything else.
std::optional<double> csv_parse_number(std::string_view text);

}  // namespace fw::csv
