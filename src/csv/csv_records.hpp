#pragma once
// The record reader underneath every read of an open file: record numbers
// become one range read per run of consecutive numbers, found through the
// Blocks of the index, and the records are handed out as views into the
// read buffers (no copy per record). Unsaved edits take the place of the
// file's text.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::csv {

class OpenFile;

struct RecordViews {
  // One per asked record number, in the asked order; none past the end.
  // Views point into `buffers` or into the file's edit buffer, so they live
  // as long as this object and the unchanged entry.
  std::vector<std::optional<std::string_view>> records;
  uint64_t bytes_read = 0;
  std::deque<std::string> buffers;  // a deque: growing it never moves a buffer
};

Status read_record_views(const OpenFile& file, const std::vector<uint64_t>& record_numbers, RecordViews& out);

// Streams the texts of ascending record numbers for long walks (exports):
// records that lie in the same or neighbouring Blocks share one read of
// about 4 MiB at most, so neither a dense nor a scattered selection costs a
// read per record. `visit(i, text)` gets the position in `records` and the
// text (an unsaved edit in place of the file's), none past the end of the
// file; the view lives until `visit` returns, which answers false to stop.
// Reads go to `fd`, the data file opened once by the caller, so a save that
// renames a new file over the path meanwhile does not change what is read.
Status for_each_record_batched(const OpenFile& file, int fd, const std::vector<uint64_t>& records,
                               const std::function<bool(size_t, std::optional<std::string_view>)>& visit);

}  // namespace fw::csv
