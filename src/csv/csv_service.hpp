#pragma once
// Open CSV files: the entry of the registry (`OpenFile`), the readers that
// turn record numbers into reads of just the byte ranges that hold them, the
// column profiles, and the probe and open of a file.
//
// Numbers: record numbers count every record from 0, the header included;
// row = record − 1 with a header, else row = record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_index.hpp"
#include "csv/csv_records.hpp"
#include "csv/csv_state.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/file_io.hpp"
#include "viewer/open_file.hpp"
#include "viewer/records.hpp"

namespace fw::csv {

// The profile of one column from a sample of rows.
struct ColumnProfile {
  uint64_t index = 0;
  std::string name;
  std::string data_type;                    // the observed families joined by " | ", or "string"
  std::string family;                       // "null", the one non-null family, or "mixed"
  uint64_t present = 0;                     // sampled cells whose family is not null
  uint64_t sampled = 0;                     // sampled records (the same for every column)
  std::vector<std::string> observed_types;  // distinct families, byte order
  uint64_t empty = 0;                       // sampled cells whose family is null
};

struct CsvSchema {
  std::vector<ColumnProfile> columns;
  uint64_t sampled_rows = 0;
  uint64_t ragged_sampled = 0;
};

// One open CSV file. Copies (csv_open_file_clone) copy every list and table
// and share what viewer::OpenFileCommon shares.
//
// `data` and `index` change together, under the registry lock: the bytes
// [0, index.file_size) of the file open as `data` are the ones the index
// describes for as long as that pair is installed (a save installs a new
// pair; a fetch only appends). A read takes what it needs of both under the
// lock (record_source) and reads without it.
class OpenFile : public viewer::OpenFileCommon {
 public:
  std::string path;  // the file that is read: the local path, or a download copy
  Dialect dialect;
  RecordIndex index;
  std::vector<ColumnProfile> columns;
  uint64_t sampled_rows = 0;
  uint64_t ragged_sampled = 0;
  // The unsaved changes, keyed by record number: `edits` (of
  // viewer::OpenFileCommon) and the columns each record's cell edits changed.
  std::map<uint64_t, std::set<uint64_t>> edited_columns;

  uint64_t header_offset() const { return dialect.has_header ? 1 : 0; }
  viewer::RangeSource data_source() const { return {data, path}; }
  // max(0, num_records − header).
  uint64_t rows_total() const;
};

// Where a long job of the viewer (filter, save, export) sends its events;
// a failed send is ignored by the sink.
using EventSink = std::function<void(const nlohmann::ordered_json&)>;

// A full copy of the entry; flags and background fetch shared.
std::shared_ptr<OpenFile> csv_open_file_clone(const OpenFile& file);

// ---- record reads --------------------------------------------------------------

struct RecordReads {
  std::vector<std::optional<std::string>> records;  // one per asked number, in the asked order
  uint64_t bytes_read = 0;
};
// The texts of the asked records (line ends removed), none for records past
// the end; unsaved edits replace the file's text. One range read per run of
// consecutive numbers.
Result<RecordReads> csv_read_records(RecordSource source, const std::vector<uint64_t>& record_numbers);
Result<RecordReads> csv_read_records(const OpenFile& file, const std::vector<uint64_t>& record_numbers);

// A read of one row, taken under the registry lock (csv_row_read reads
// nothing) and read after it is released.
struct RowRead {
  std::optional<uint64_t> record;  // none for a row no record number can hold
  RecordSource source;
};
RowRead csv_row_read(const OpenFile& file, uint64_t row);
// The record text of a row (with its edit), or none.
Result<std::optional<std::string>> csv_read_row_text(RowRead read);
Result<std::optional<std::string>> csv_read_row_text(const OpenFile& file, uint64_t row);
// The decoded text of one field, or none when the row or field is missing.
Result<std::optional<std::string>> csv_read_cell(RowRead read, uint64_t column);
Result<std::optional<std::string>> csv_read_cell(const OpenFile& file, uint64_t row, uint64_t column);

// Names the columns and profiles a sample of at most 1,000 rows (the first
// 200, then up to 800 spread over the rest, capped at about 24 MiB). A first
// record of more than kMaxColumns fields is refused with a sentence.
Result<CsvSchema> csv_schema_task(const OpenFile& file);
// The per-column fold of the sampled families into profiles.
std::vector<ColumnProfile> csv_column_profiles_fold(const std::vector<std::string>& names,
                                                    const std::vector<std::vector<std::string>>& observed,
                                                    const std::vector<uint64_t>& present,
                                                    const std::vector<uint64_t>& empty, uint64_t sampled);

// ---- probe and open --------------------------------------------------------------

inline constexpr size_t kHeadBytes = 262144;
inline constexpr uint64_t kLargeFileBytes = 5368709120ull;  // 5 GiB

// What the window learns of a local file before it opens it; never fails.
nlohmann::ordered_json csv_probe(const std::string& path);

struct OpenArgs {
  viewer::Source source;
  std::optional<std::string> delimiter;
  std::optional<std::string> quote;
  std::optional<bool> has_header;
};
// Opens the file, registers it under a new id and answers its `CsvFileInfo`.
Result<nlohmann::ordered_json> csv_open(CsvFiles& files, const OpenArgs& args);
// Removes the entry when present.
void csv_close(CsvFiles& files, const std::string& id);

// The entry registered under `id`, or "That file is no longer open".
Result<std::shared_ptr<OpenFile>> find_open_file(CsvFiles& files, const std::string& id);

// The `CsvFileInfo` of an entry.
nlohmann::ordered_json csv_file_info(const std::string& id, const OpenFile& file, bool index_cached,
                                     uint32_t elapsed_ms);
nlohmann::ordered_json column_profile_json(const ColumnProfile& profile);

}  // namespace fw::csv
