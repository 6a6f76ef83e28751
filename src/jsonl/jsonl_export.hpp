#pragma once
// Export: chosen lines of an open JSONL file (all lines, the filter matches,
// a range of view rows or a list of line numbers; all columns or some)
// written to a new file as JSON Lines or CSV, unsaved edits included. It
// reads and formats ranges of lines on several threads from a snapshot of
// the entry and writes them in order, reports progress every 5,000 rows and
// can be cancelled. When the output would equal the file (JSON Lines, every
// line, nothing edited or chosen), the file is copied byte for byte instead.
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
#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"
#include "viewer/records.hpp"
#include "viewer/save_file.hpp"

namespace fw::jsonl {

using viewer::ExportOutcome;

// The line numbers an export writes, ascending and without repeats.
std::vector<uint64_t> jsonl_export_lines(const OpenFile& file, const viewer::ExportOptions& options);

// A CSV field, in double quotes (inner ones doubled) when it holds a comma,
// a double quote, a carriage return or a line feed.
std::string quote_csv_field(std::string_view field);

// The writer. Refuses a destination that is the file being read (or the
// same file under another name), since creating it would empty the data
// before it is read. `source_fd`, when given, is the data file opened when
// the snapshot was taken (it is read, not closed); otherwise the snapshot's
// path is opened here. Lines are read up to the size the index describes.
// `threads` 0 means export_threads_for the file's size.
Result<ExportOutcome> jsonl_export_write(const OpenFile& snapshot, const viewer::ExportOptions& options,
                                         const std::atomic<bool>& cancel, const EventSink& send, int source_fd = -1,
                                         unsigned threads = 0);

// The command bodies.
Status jsonl_export(JsonlFiles& files, const std::string& id, const viewer::ExportOptions& options,
                    const EventSink& send);
Status jsonl_export_cancel(JsonlFiles& files, const std::string& id);
Result<std::string> jsonl_suggest_filename(JsonlFiles& files, const std::string& id, viewer::ExportFormat format,
                                           bool matches_only);
// "{stem}[-filtered]-{%Y%m%d-%H%M%S local}.{csv|jsonl}" for a source label.
std::string jsonl_suggest_export_name(std::string_view source_label, viewer::ExportFormat format, bool matches_only,
                                      std::time_t now);

}  // namespace fw::jsonl
