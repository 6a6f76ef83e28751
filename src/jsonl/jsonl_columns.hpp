#pragma once
// The flattened columns of sampled JSONL lines: each object member is a
// column, and members holding objects are followed down to the flatten
// depth. A column is the list of keys that leads to its value; its name
// joins them with ".". Pure: the lines are given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
