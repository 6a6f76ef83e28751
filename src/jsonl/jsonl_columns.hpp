#pragma once
// The flattened columns of sampled JSONL lines: each object member is a
// column, and members holding objects are followed down to the flatten
// depth, their names joined with ".". Pure: the lines are given.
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
  std::string name;               // the path joined with "."
  std::vector<std::string> path;  // `name` split at every "."
  std::string data_type;          // observed kinds joined with " | "
  std::string family;             // one kind, "null" or "mixed"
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

}  // namespace fw::jsonl
