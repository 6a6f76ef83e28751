#pragma once
// The JSONL viewer's open files and what is read from them: the flattened
// columns of a sample of lines, pages of cells, whole lines and cells.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <set>
#include <string>
#include <vector>

#include "app/json_text.hpp"
#include "app/result.hpp"
#include "jsonl/jsonl_columns.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonl/jsonl_state.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/file_io.hpp"
#include "viewer/open_file.hpp"
#include "viewer/records.hpp"

namespace fw::jsonl {

// Unsaved edits, keyed by line number.
using LineEdits = viewer::EditStore;

// One open file. Copying it (the snapshot a long job works on) copies every
// value and shares what viewer::OpenFileCommon shares, so a job that outlives
// the entry still finds them.
//
// `data` and `index` change together, under the registry lock: the bytes
// [0, index.file_size) of the file open as `data` are the ones the index
// describes for as long as that pair is installed (a save installs a new
// pair; a fetch only appends). A read takes what it needs of both under the
// lock (line_source) and reads without it.
class OpenFile : public viewer::OpenFileCommon {
 public:
  std::filesystem::path path;  // the file that is read
  LineIndex index;
  std::vector<JsonlColumn> columns;
  unsigned flatten_depth = kDefaultFlattenDepth;
  uint64_t sampled_lines = 0;

  viewer::RangeSource data_source() const { return {data, path}; }
};

// What a read of some lines needs of an open file: its data file, the
// index's figures with only the Blocks those lines need, and their unsaved
// texts. Taken under the registry lock (it reads nothing) and read after the
// lock is released.
struct LineSource {
  viewer::RangeSource data;
  LineIndex index;
  EditedLines edits;
};
// `with_edits` false: the lines as the file holds them.
LineSource line_source(const OpenFile& file, const std::vector<uint64_t>& lines, bool with_edits = true);
// Whether both read the same text for their lines, edits aside: the same
// file through the same descriptor and the same Blocks.
bool same_file_lines(const LineSource& a, const LineSource& b);
Result<LineSlots> jsonl_read_lines(const LineSource& source, const std::vector<uint64_t>& lines);

// --- columns ---------------------------------------------------------------

// The line numbers the column sample reads: the first 200 and up to 800
// spread over the rest, within about 24 MiB of average-length lines.
std::vector<uint64_t> jsonl_sample_lines(const LineIndex& index);

// The sampled lines as the sample reads them: edited text where edited;
// lines of a block longer than kLongSampleBlockBytes (a line of megabytes)
// as their stand-ins (SampleLineCut), read in pieces, so a line of any
// length costs a read piece and its keys; the others whole through the line
// reader. Fails with the line reader's sentences. With `page`, the
// stand-ins are a page's (SampleLineCut(true)), and the bytes read are added
// to `bytes_read`.
inline constexpr uint64_t kLongSampleBlockBytes = uint64_t{4} << 20;
Result<std::vector<std::optional<std::string>>> jsonl_read_sample(const viewer::RangeSource& file,
                                                                  const LineIndex& index, const EditedLines& edited,
                                                                  const std::vector<uint64_t>& numbers,
                                                                  bool page = false, uint64_t* bytes_read = nullptr);

// Builds the columns from the sampled lines (jsonl_read_sample).
Result<SchemaResult> jsonl_schema_task(const viewer::RangeSource& file, const LineIndex& index, unsigned depth,
                                       const EditedLines& edited);
// A column's JsonlColumnInfo; put_column_json writes the same text.
nlohmann::ordered_json column_json(const JsonlColumn& column);
void put_column_json(json::JsonText& text, const JsonlColumn& column);

// --- open files ------------------------------------------------------------

// `jsonl_probe`'s record for a path.
nlohmann::ordered_json jsonl_probe(const std::filesystem::path& index_dir, const std::string& path);

// The JsonlFileInfo of an open file as answer text, its column list written
// straight from the columns: a list of 100,000 columns costs its text, never
// a document of them. A text past json::kMaxValueAnswerBytes is refused with
// a sentence.
Result<std::string> jsonl_file_info(const std::string& id, const OpenFile& file, bool index_cached,
                                    uint32_t elapsed_ms);

struct OpenArgs {
  viewer::Source source;
  std::optional<uint64_t> flatten_depth;
  std::optional<bool> full;
};
// Indexes, samples and registers the file; answers its JsonlFileInfo as
// answer text (jsonl_file_info).
Result<std::string> jsonl_open_answer(JsonlFiles& files, const std::filesystem::path& index_dir, const OpenArgs& args);
// The same JsonlFileInfo as a document, for callers that read its members.
Result<nlohmann::ordered_json> jsonl_open(JsonlFiles& files, const std::filesystem::path& index_dir,
                                          const OpenArgs& args);
void jsonl_close(JsonlFiles& files, const std::string& id);
// The entry under `id` (call with the registry's lock held).
Result<std::shared_ptr<OpenFile>> find_open_file(JsonlFiles& files, const std::string& id);

// Re-samples the columns with another depth; answers the JsonlFileInfo as
// answer text.
Result<std::string> jsonl_set_flatten_depth(JsonlFiles& files, const std::string& id, uint64_t depth);

// --- pages, lines and cells ----------------------------------------------------

// What a page read needs, taken under the registry lock (jsonl_page_read
// reads nothing): the lines of the view positions, the paths of the asked
// columns and the lines' source.
struct PageRead {
  std::chrono::steady_clock::time_point started;
  uint64_t start = 0;
  std::vector<uint64_t> column_indices;
  std::vector<std::vector<std::string>> paths;  // of the asked columns that exist
  std::vector<uint64_t> lines;
  bool filtered = false;
  LineSource source;
};
PageRead jsonl_page_read(const OpenFile& file, uint64_t start, uint32_t limit,
                         const std::vector<uint64_t>& column_indices);
Result<nlohmann::ordered_json> jsonl_read_page(const PageRead& read);
Result<nlohmann::ordered_json> jsonl_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                                               const std::vector<uint64_t>& column_indices);

// A read of one cell, taken under the registry lock; "No column {}" for a
// column the file does not have.
struct CellRead {
  uint64_t line = 0;
  std::vector<std::string> path;
  LineSource source;
};
Result<CellRead> jsonl_cell_read(const OpenFile& file, uint64_t line, uint64_t column);
Result<std::optional<std::string>> jsonl_get_cell_value(const CellRead& read);
Result<std::optional<std::string>> jsonl_get_cell_value(const OpenFile& file, uint64_t line, uint64_t column);

// The answer text of jsonl_get_cell: jsonl_get_cell_value's text as a JSON
// string, none for a missing value or JSON null. The value is found in the
// line's bytes and written straight from them, the line being read once
// and let go before a value of a line as the file holds it is written from
// the file: a cell costs the larger of its line and its text, never a
// decoded copy. A text past `limit` answers "This cell is too large to show
// here (N MiB as text, more than 256 MiB): export its line to a file to read
// it whole."
Result<std::optional<std::string>> jsonl_cell_answer(const CellRead& read, uint64_t limit = json::kMaxValueAnswerBytes);

}  // namespace fw::jsonl
