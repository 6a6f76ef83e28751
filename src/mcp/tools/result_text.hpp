#pragma once
// The one text every tool answers: data rendered as indented JSON, cut after
// 100,000 characters (Unicode scalar values).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::mcp {

inline constexpr size_t kOutputCharLimit = 100000;
inline constexpr std::string_view kTruncationMarker = "\n\u2026 (output truncated)";

// The text itself when it has at most 100,000 characters, else its first
// 100,000 characters and the marker. Never cuts inside a character.
std::string truncate_output(std::string text);

// A JSON value built by a tool (members in ascending key order) or a typed
// result record (an ordered_json, members in declared order), written with a
// two-space indent and truncated; the failure is the JSON writer's message.
Result<std::string> result_json(const nlohmann::json& value);
Result<std::string> result_json(const nlohmann::ordered_json& value);

}  // namespace fw::mcp
