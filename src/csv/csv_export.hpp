#pragma once
// Export: a chosen part of an open file (all rows, the filter result, a
// range of view positions or a list of rows; all columns or some) written to
// a new file as CSV in the file's own dialect or as JSON Lines, unsaved edits
// included. It reads and formats ranges of rows on several threads from a
// snapshot and writes them in order, reports progress every 5,000 rows and
// can be cancelled. When the output would equal the file (whole file, CSV,
// nothing edited), the file is copied instead.
//
// Events on the channel (`type` first):
//   progress  {rowsWritten, rowsTotal}
//   done      {rowsWritten, bytes, path, elapsedMs, fastPath}
//   cancelled {rowsWritten}
//   failed    {message}
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "csv/csv_service.hpp"
#include "viewer/records.hpp"
#include "viewer/save_file.hpp"

namespace fw::csv {

using viewer::ExportOutcome;

// The rows an export writes, ascending and without repeats.
std::vector<uint64_t> csv_export_rows(const OpenFile& file, const viewer::ExportOptions& options);

// The writer. Refuses a destination that is the file being read (or the
// same file under another name), since creating it would empty the data
// before it is read. `threads` 0 means export_threads_for the file's size.
Result<ExportOutcome> csv_export_write(const OpenFile& snapshot, const viewer::ExportOptions& options,
                                       const std::atomic<bool>& cancel, const EventSink& send, unsigned threads = 0);

// The JSON value of a cell in a JSON Lines export: null for a blank cell,
// a number kept as written, true or false, else the text as a string.
std::string csv_json_cell_value(std::string_view text);

// The command bodies.
Status csv_export(CsvFiles& files, const std::string& id, const viewer::ExportOptions& options, const EventSink& send);
Status csv_export_cancel(CsvFiles& files, const std::string& id);
Result<std::string> csv_suggest_filename(CsvFiles& files, const std::string& id, viewer::ExportFormat format,
                                         bool matches_only);
// "{stem}[-filtered]-{%Y%m%d-%H%M%S local}.{csv|jsonl}" for a source label.
std::string csv_suggested_name(std::string_view source_label, viewer::ExportFormat format, bool matches_only,
                               std::time_t now);

}  // namespace fw::csv
