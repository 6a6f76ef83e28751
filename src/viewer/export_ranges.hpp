#pragma once
// The written path of the viewers' exports on several threads. The selected
// rows are cut into ranges of a few thousand rows (plan_export_ranges); the
// ranges are read and formatted on up to one thread per processor, at most
// about two ranges per thread held at once, and their bytes go to the
// destination strictly in order through the export's buffered writer
// (write_export_ranges). What a row is and how it is formatted stays with
// each viewer.
//
// Progress is sent every 5,000 rows written, and the cancel flag is read
// before each stretch of at most 5,000 rows is written, so a cancel raised
// by a progress event stops the export exactly there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/save_file.hpp"

namespace fw::viewer {

// Selected rows [begin, end): positions in the export's list of numbers.
struct ExportRange {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const ExportRange&) const = default;
};

// Where the file's numbered items (records, lines) begin: item `first` at
// byte `offset`. Ascending in both, as the checkpoints of a file's index.
struct ItemMark {
  uint64_t first = 0;
  uint64_t offset = 0;
};

// A range closes, at a checkpoint, once it holds this many rows or the
// stretches of the file its rows lie in reach this many bytes; a range past
// every checkpoint closes at twice the rows.
inline constexpr size_t kExportRangeRows = 4096;
inline constexpr uint64_t kExportRangeBytes = 4u << 20;

// Cuts the ascending item numbers into consecutive ranges covering them all.
// A range begins at a checkpoint where it can, so two ranges seldom read the
// same stretch of the file. Empty for no numbers.
std::vector<ExportRange> plan_export_ranges(std::span<const uint64_t> numbers, std::span<const ItemMark> marks,
                                            uint64_t file_size);

// The threads of an export reading a file of `size` bytes: those of a filter
// over it.
unsigned export_threads_for(uint64_t size);

// What one range gives: its output lines one after another, each with its
// line feed, and where each line ends. A row that is skipped adds nothing.
struct FormattedRange {
  std::string bytes;
  std::vector<size_t> line_ends;
  bool cancelled = false;  // the cancel flag was up when the range was to be read
  void end_line() {
    bytes.push_back('\n');
    line_ends.push_back(bytes.size());
  }
};

// Reads and formats one range (on any thread); a failure's sentence ends the
// export.
using RangeFormatter = std::function<Status(const ExportRange&, FormattedRange&)>;

// Formats the ranges on `threads` threads and writes them in order, counting
// rows and bytes into `outcome`. A raised cancel flag flushes what was
// written (ignoring a flush error) and marks the outcome cancelled; a write
// failure answers "Write failed: {}", a formatter's failure its own
// sentence. The final flush is the caller's.
Status write_export_ranges(std::span<const ExportRange> ranges, unsigned threads, const RangeFormatter& format,
                           BufferedFileWriter& writer, const std::atomic<bool>& cancel, uint64_t rows_total,
                           const EventSink& send, ExportOutcome& outcome);

// Refuses an export over the file it reads from: the open file's data at
// `data_path`, or its source when that is a local file.
Status refuse_export_over_source(const std::string& destination, const std::string& data_path, const Source& source);

// The export that leaves every one of the file's `units` as it is: a copy of
// the whole of `in`, written as an ExportFile.
Result<ExportOutcome> export_unchanged_copy(int in, const std::string& destination, uint64_t units);

// Writes an export to `destination` as an ExportFile: `head` (a header line,
// or nothing), then the ranges as write_export_ranges does. A finished or
// cancelled export takes the destination's place (a cancelled one with the
// rows written so far); a failed one leaves the destination as it was.
Result<ExportOutcome> write_export_file(const std::string& destination, std::string_view head,
                                        std::span<const ExportRange> ranges, unsigned threads,
                                        const RangeFormatter& format, const std::atomic<bool>& cancel,
                                        uint64_t rows_total, const EventSink& send);

}  // namespace fw::viewer
