#pragma once
// The record reader underneath every read of an open file: record numbers
// become one range read per run of consecutive numbers, found through the
// Blocks of the index, and the records are handed out as views into the
// read buffers (no copy per record). Unsaved edits take the place of the
// file's text.
//
// A read works on a `RecordSource`: what it needs of the open file, taken
// under the registry lock without reading anything (the shared descriptor,
// the dialect, the few Blocks the asked records need and their edits), then
// read after the lock is released.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_text.hpp"
#include "app/result.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_index.hpp"
#include "viewer/file_io.hpp"

namespace fw::csv {

class OpenFile;

struct RecordSource {
  viewer::RangeSource data;
  char delimiter = ',';
  char quote = '"';
  RecordIndex index;                      // the file's figures and the Blocks the asked records need
  std::map<uint64_t, std::string> edits;  // the unsaved texts of the asked records
};
// Copies what reads of `records` need; reads nothing, so it may run under
// the registry lock.
RecordSource record_source(const OpenFile& file, const std::vector<uint64_t>& records);
// Whether both read the same text for their records, edits aside: the same
// file through the same descriptor, cut into records the same way.
bool same_file_records(const RecordSource& a, const RecordSource& b);

struct RecordViews {
  // One per asked record number, in the asked order; none past the end.
  // Views point into `buffers` or `edits`, so they live as long as this
  // object.
  std::vector<std::optional<std::string_view>> records;
  uint64_t bytes_read = 0;
  std::deque<std::string> buffers;  // a deque: growing it never moves a buffer
  std::map<uint64_t, std::string> edits;
};

Status read_record_views(RecordSource source, const std::vector<uint64_t>& record_numbers, RecordViews& out);
// The same on an entry that no other thread changes (a snapshot).
Status read_record_views(const OpenFile& file, const std::vector<uint64_t>& record_numbers, RecordViews& out);

// Where field `column` of record `record` lies in the file, quotes included:
// [start, end). Found by one forward read in pieces from the Block before
// the record, by the same quote rule as the record walk and the field
// split, so a record or field of any length costs a piece buffer. None when
// the record or the field is not there. Unsaved edits are not looked at.
struct FieldPlace {
  uint64_t start = 0;
  uint64_t end = 0;
};
Result<std::optional<FieldPlace>> locate_field(const RecordSource& source, int fd, uint64_t record, uint64_t column);

// Where record `record` lies in the file, without its line end (one CR
// before the LF is the line end's), found as locate_field finds a field.
Result<std::optional<FieldPlace>> locate_record(const RecordSource& source, int fd, uint64_t record);

// Hands the decoded text of the field at `place` (csv_decode_field of its
// bytes) to the string being written in `text`, in pieces read into
// `buffer`; 0 or an error number.
int decode_field_pieces(int fd, FieldPlace place, char quote, std::string& buffer, json::JsonText& text);
// Writes the decoded fields of the record at `place` (csv_decode_record of
// its text) into `text` as a JSON list of strings, in pieces read into
// `buffer`; 0 or an error number.
int decode_record_pieces(int fd, FieldPlace place, char delimiter, char quote, std::string& buffer,
                         json::JsonText& text);
// The same for a record text held in memory (an unsaved edit).
void decode_record_text(std::string_view record, char delimiter, char quote, json::JsonText& text);

// One record as a page or the column sample needs it: the first `cap` bytes
// of each field's text (quotes included, bytes that are not UTF-8 replaced)
// and whether the field was longer.
struct CutRecord {
  std::vector<std::string> fields;  // the first `max_fields` fields
  std::vector<bool> longer;
  size_t field_count = 0;  // every field of the record
  bool has_cr = false;     // a CR anywhere but just before the line end
};
// The asked records (none past the end), each run of consecutive numbers
// read forward in pieces from its Block, the first `max_fields` fields kept
// to `cap` bytes each and the rest only counted, so a record of any length
// costs those cut texts and a piece buffer. Unsaved edits take the place of
// the file's text.
Status read_cut_records(const RecordSource& source, const std::vector<uint64_t>& numbers, size_t cap, size_t max_fields,
                        std::vector<std::optional<CutRecord>>& out);
// The bytes the range reads of these records would take at once, each run
// from its Block to the Block after it (what read_record_views reads).
uint64_t record_read_bytes(const RecordSource& source, const std::vector<uint64_t>& numbers);
// Above this, a page or sample reads its records with read_cut_records.
inline constexpr uint64_t kCutReadBytes = uint64_t{64} << 20;

// Streams the texts of ascending record numbers for long walks (exports):
// records that lie in the same or neighbouring Blocks share one read of
// about 4 MiB at most, so neither a dense nor a scattered selection costs a
// read per record. `visit(i, text)` gets the position in `records` and the
// text (an unsaved edit in place of the file's), none past the end of the
// file; the view lives until `visit` returns, which answers false to stop.
// Reads go to `fd`, the data file opened once by the caller, so a save that
// renames a new file over the path meanwhile does not change what is read.
Status for_each_record_batched(const OpenFile& file, int fd, std::span<const uint64_t> records,
                               const std::function<bool(size_t, std::optional<std::string_view>)>& visit);

}  // namespace fw::csv
