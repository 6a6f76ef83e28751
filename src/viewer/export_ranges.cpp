/*
 * Cuts an export's selected rows into ranges, formats them on several threads and writes the
 * results in order to one destination. Planning looks only at item numbers and checkpoints;
 * write_export_file then opens the destination, writes the head and hands the ranges to
 * write_export_ranges, where one lambda produces a range and the other writes it. Only the writing
 * lambda counts rows and sends progress. Both ways of exporting call `finish` last, and an earlier
 * return reports a failure.
 */
#include "viewer/export_ranges.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/ordered_work.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "viewer/filter_scan.hpp"

namespace fw::viewer {

namespace {

constexpr uint64_t kProgressRows = 5000;

// A range's lines with the failure that ended its reading, if any.
struct Produced {
  FormattedRange range;
  Status status;
};

}  // namespace

// One pass adds each touched stretch of the file to `bytes` once, at its first selected item. With
// every row selected and a checkpoint per 1,000 rows and 1 MiB, four stretches make exactly 4 MiB;
// the fifth, at item 4000, would exceed that, so the first range is {0, 4000}.
std::vector<ExportRange> plan_export_ranges(std::span<const uint64_t> numbers, std::span<const ItemMark> marks,
                                            uint64_t file_size) {
  std::vector<ExportRange> out;
  const size_t n = numbers.size();
  // `counted` is the checkpoint whose stretch was added last; SIZE_MAX equals no index, so the
  // first stretch counts too.
  size_t begin = 0, mark = 0, counted = SIZE_MAX;
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    // The checkpoint at or before this item (numbers ascend, so it only
    // moves forward).
    while (mark + 1 < marks.size() && marks[mark + 1].first <= numbers[i]) ++mark;
    const bool fresh = !marks.empty() && mark != counted;
    uint64_t stretch = 0;
    if (fresh) {
      const uint64_t from = marks[mark].offset;
      const uint64_t to = mark + 1 < marks.size() ? marks[mark + 1].offset : file_size;
      // The comparison keeps the unsigned subtraction from wrapping when the end does not lie past
      // the start.
      stretch = to > from ? to - from : 0;
    }
    const size_t rows = i - begin;
    const bool at_mark = marks.empty() || fresh;
    // `rows > 0` keeps one stretch above the byte limit from closing an empty range. Without
    // checkpoints the cut falls at 4,096 rows; inside a stretch it waits for 8,192.
    if (rows > 0 && ((at_mark && (rows >= kExportRangeRows || bytes + stretch > kExportRangeBytes)) ||
                     rows >= 2 * kExportRangeRows)) {
      out.push_back({begin, i});
      begin = i;
      bytes = 0;
    }
    if (fresh) {
      bytes += stretch;
      counted = mark;
    }
  }
  if (begin < n) out.push_back({begin, n});
  return out;
}

unsigned export_threads_for(uint64_t size) { return filter_threads_for(size); }

Status write_export_ranges(std::span<const ExportRange> ranges, unsigned threads, const RangeFormatter& format,
                           BufferedFileWriter& writer, const std::atomic<bool>& cancel, uint64_t rows_total,
                           const EventSink& send, ExportOutcome& outcome) {
  // The writing lambda can only answer false to stop, so its error waits here until the read-ahead
  // returns.
  std::optional<Error> failure;
  const size_t t = std::max<size_t>(1, threads);
  fw::ordered_read_ahead<Produced>(
      ranges.size(), t,
      [&](size_t i) {
        Produced p;
        // A cancel is only acted on in order, when this range's turn comes.
        if (cancel.load(std::memory_order_relaxed)) {
          p.range.cancelled = true;
          return p;
        }
        // `format` must bear concurrent calls when there are several threads; each call fills a
        // `Produced` of its own.
        p.status = format(ranges[i], p.range);
        return p;
      },
      [&](size_t, Produced& p) {
        if (p.range.cancelled) {
          outcome.cancelled = true;
          return false;
        }
        if (!p.status.ok()) {
          failure = p.status.take_error();
          return false;
        }
        const FormattedRange& r = p.range;
        size_t line = 0, from = 0;
        while (line < r.line_ends.size()) {
          if (cancel.load(std::memory_order_relaxed)) {
            outcome.cancelled = true;
            return false;
          }
          // Up to the next multiple of the progress step.
          const uint64_t room = kProgressRows - outcome.rows_written % kProgressRows;
          // `room` is at least 1, so the loop always advances. With 4,096 rows written it is 904:
          // that many lines bring the count to 5,000 and send progress, then the rest of the range
          // follows.
          const size_t stop = static_cast<size_t>(std::min<uint64_t>(r.line_ends.size(), line + room));
          const size_t to = r.line_ends[stop - 1];
          if (auto w = writer.write(std::string_view(r.bytes).substr(from, to - from)); !w) {
            failure = fail("Write failed: " + w.message());
            return false;
          }
          outcome.rows_written += stop - line;
          outcome.bytes += to - from;
          if (outcome.rows_written % kProgressRows == 0) {
            nlohmann::ordered_json e;
            e["type"] = "progress";
            e["rowsWritten"] = outcome.rows_written;
            e["rowsTotal"] = rows_total;
            send(e);
          }
          line = stop;
          from = to;
        }
        return true;
      },
      2 * t);
  if (failure) return std::move(*failure);
  // Flushed here because write_export_file skips its own flush for a cancelled outcome.
  if (outcome.cancelled) (void)writer.flush();
  return {};
}

Status refuse_export_over_source(const std::string& destination, const std::string& data_path, const Source& source) {
  if (same_file(destination, data_path) || (source.is_local() && same_file(destination, source.path)))
    return fail("The export cannot be written over the file it reads from. Choose another name or folder.");
  return {};
}

Result<ExportOutcome> export_unchanged_copy(int in, const std::string& destination, uint64_t units) {
  ExportFile out;
  FW_TRY_STATUS(out.open(destination));
  auto copied = copy_whole_file(in, out.fd());
  if (!copied) return fail("Could not write the export: " + copied.message());
  FW_TRY_STATUS(out.finish());
  ExportOutcome outcome;
  outcome.rows_written = units;
  outcome.bytes = *copied;
  outcome.fast_path = true;
  return outcome;
}

Result<ExportOutcome> write_export_file(const std::string& destination, std::string_view head,
                                        std::span<const ExportRange> ranges, unsigned threads,
                                        const RangeFormatter& format, const std::atomic<bool>& cancel,
                                        uint64_t rows_total, const EventSink& send) {
  ExportFile out;
  FW_TRY_STATUS(out.open(destination));
  BufferedFileWriter writer(out.fd());
  ExportOutcome outcome;
  if (!head.empty()) {
    if (auto w = writer.write(head); !w) return fail("Write failed: " + w.message());
    // The head counts toward the bytes but not the rows.
    outcome.bytes += head.size();
  }
  FW_TRY_STATUS(write_export_ranges(ranges, threads, format, writer, cancel, rows_total, send, outcome));
  // A cancelled export keeps the rows written so far: they take the
  // destination's place as a finished one's do.
  if (!outcome.cancelled) {
    if (auto f = writer.flush(); !f) return fail("Flush failed: " + f.message());
  }
  FW_TRY_STATUS(out.finish());
  return outcome;
}

}  // namespace fw::viewer
