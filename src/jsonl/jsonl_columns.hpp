#pragma once
// The flattened columns of sampled JSONL lines: each object member is a
// column, and members holding objects are followed down to the flatten
// depth. A column is the list of keys that leads to its value; its name
// joins them with ".". Pure: the lines are given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::jsonl {

inline constexpr unsigned kDefaultFlattenDepth = 2;
inline constexpr unsigned kMaxFlattenDepth = 6;
// 0 reads as 1, anything above 6 as 6.
unsigned clamp_flatten_depth(uint64_t depth);

// One flattened column and what the sample saw in it.
struct JsonlColumn {
  uint64_t index = 0;
  std::string name;  // the path joined with "." for display
  // The keys from the line's object down to the value. A key may itself
  // hold a "." (`service.name`), so two columns can share a name (the
  // member `a.b` and the member `b` of `a`); they are told apart by this.
  std::vector<std::string> path;
  std::string data_type;  // observed kinds joined with " | "
  std::string family;     // one kind, "null" or "mixed"
  uint64_t present = 0;
  uint64_t sampled = 0;
  std::vector<std::string> observed_types;  // sorted by byte order
};

struct SchemaResult {
  std::vector<JsonlColumn> columns;
  uint64_t sampled = 0;
};

// The most columns the viewer shows: each costs its description in the file
// info and its place in every page, and no real table comes near this.
inline constexpr size_t kMaxColumns = 100000;
// The columns of the sampled lines, in the order first seen (blank entries
// and nothing are skipped). Lines that name more than kMaxColumns columns
// between them are refused with a sentence.
Result<SchemaResult> jsonl_columns_from_lines(const std::vector<std::optional<std::string>>& lines, unsigned depth);

// A long line's stand-in for the column sample, made from its bytes handed
// over in pieces: jsonl_columns_from_lines reads the same columns, kinds and
// validity from it as from the whole line, and it holds its keys and
// structure but not its values: each value string is emptied (its escapes
// and bytes still checked), each run of digits kept to two bytes and of
// white space to one, and what follows the line's object is dropped, since
// the sample reads none of these. A line that cannot be one object becomes
// "x"; a blank one "". Structure, keys and short tokens are kept as they
// are, so an array of a million numbers still costs its size.
//
// Made for a page or a cell (`page` true), the stand-in keeps what a page
// shows of every value instead: the first `kPageStringBytes` of each value
// string (enough for more than a page's cut of characters, however they
// are escaped) and of each run of digits or white space, as written; only
// white space may follow the object; and it notes where it left bytes out,
// so that a value found in it is found in the line (line_offset).
class SampleLineCut {
 public:
  static constexpr size_t kPageStringBytes = 4096;
  explicit SampleLineCut(bool page = false);
  void add(std::string_view piece);
  // The stand-in, made valid UTF-8 as the line reader makes a line.
  std::string finish();
  // The stand-in's bytes as cut from the line's (a page stand-in's values
  // are then where line_offset says).
  std::string finish_bytes();
  // Where the byte at `offset` of a page stand-in (or the end of a value
  // ending there) lies in the line.
  uint64_t line_offset(uint64_t offset) const;

 private:
  enum class Mode : uint8_t { kStart, kOutside, kKey, kValueString, kDone, kBad };
  void outside(char c);
  void value_string(char c);
  void leave_out(uint64_t bytes = 1);
  bool page_;
  Mode mode_ = Mode::kStart;
  std::string out_;
  // Page stand-ins: at each offset of the stand-in where bytes were left
  // out, how many were left out there.
  std::vector<std::pair<uint64_t, uint64_t>> cuts_;
  size_t string_bytes_ = 0;  // of the value string being read, kept so far
  bool keeping_ = false;     // its bytes go into a page's stand-in
  std::vector<bool> open_;   // the open brackets, true for "{"
  bool expect_key_ = false;
  bool key_escape_ = false;
  uint8_t escape_ = 0;  // in a value string: 1 after "\", 2 to 5 waiting for the hex digits of "\u"
  char run_ = 0;        // the kind of the run of bytes just copied
  size_t run_bytes_ = 0;
};

// The keys joined with ".": a column's name.
std::string jsonl_path_name(const std::vector<std::string>& path);

// A column's path as a key of a hash table.
struct JsonlPathHash {
  size_t operator()(const std::vector<std::string>& path) const noexcept;
};

// What names each column where one name must stand for one column (a CSV
// header, the keys of a JSON Lines export): its name, unless another column
// has the same one; then its path, each key bare after a "." where it can
// stand so (not empty, no ".", "[", "]" or quote) and otherwise in brackets
// as a JSON string: `a.b` and `["a.b"]`, `["a.b"].c` and `a["b.c"]`.
std::vector<std::string> jsonl_column_labels(const std::vector<JsonlColumn>& columns);

}  // namespace fw::jsonl
