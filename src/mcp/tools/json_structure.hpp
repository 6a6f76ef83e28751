#pragma once
// `inspect_json`: the structure of one JSON document of any size, read in one
// streaming pass: every path with its counts, types, sizes, number range and
// sample strings, and optionally the whole value at a JSON pointer.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// Describes the JSON document read from `file` (an open stream, which the
// call reads to its end); `bytes` is the file's size.
Result<nlohmann::ordered_json> describe_json_stream(std::FILE* file, uint64_t bytes, uint64_t max_depth,
                                                    uint64_t max_paths, const std::optional<std::string>& pointer);

Status add_json_structure_tool(ToolRouter& catalog);

}  // namespace fw::mcp
