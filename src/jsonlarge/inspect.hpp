#pragma once
// What value starts on a line of the formatted copy: its path, the lines of
// its enclosing containers, its span, its text when small and a summary of
// its first children. Reads only near the line and the value itself.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"
#include "jsonlarge/position_reader.hpp"
#include "jsonlarge/structure.hpp"

namespace fw::jsonlarge {

struct ChildSummary {
  std::optional<PathSegment> key;  // none: a value in an object without a name before it
  std::string kind;
  uint64_t bytes = 0;
  uint64_t line = 0;
  std::string preview;
};

struct InspectedNode {
  std::vector<PathSegment> path;
  std::vector<uint64_t> ancestors;
  std::string kind;
  uint64_t start_line = 0, end_line = 0;
  uint64_t start = 0, end = 0;
  std::optional<std::string> text;
  uint64_t child_count = 0;
  std::vector<ChildSummary> children;
  uint64_t elapsed_ms = 0;
};
nlohmann::json inspected_node_json(const InspectedNode& node);

// The kind of a value from its first byte.
const char* value_kind(unsigned char first);

// Opens the file at an offset behind a 1 MiB buffer ("Cannot read {}: {}",
// or the system's error text when it cannot be positioned).
Result<PositionReader> open_at_offset(const fs::path& file, uint64_t offset);
// The 0-based line of a byte offset, counted from the nearest block.
Result<uint64_t> line_at_offset(const fs::path& file, const LineIndex& index, uint64_t offset);
std::string append_ellipsis(std::string text);

// Inspects the value that starts on `line` (0-based) of the formatted file.
// `checkpoints` may be null. Fails with "Line {} is past the end of the
// document.", "Nothing starts on that line.", "The document ends early.",
// "The document ends inside a value." or a read's sentence.
Result<InspectedNode> json_inspect_line(const fs::path& file, const LineIndex& index, const CheckpointList* checkpoints,
                                        uint64_t line, uint64_t max_text, uint64_t max_children);

}  // namespace fw::jsonlarge
