#pragma once
// Page and naming helpers shared by the CSV, JSONL and Parquet viewers: the
// column of a page, the `rowIndices` field, the display name of a source and
// the count of non-null value families.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::viewer {

// Longest value a page carries, in characters (Unicode scalar values); the
// full text is fetched on demand.
inline constexpr size_t kPageValueChars = 200;

// One column of a page: a value per page row (none when the row has no such
// field) and the page positions, ascending, whose value was cut.
struct PageColumn {
  std::vector<std::optional<std::string>> values;
  std::vector<uint32_t> truncated;
};

// Writes {"values": [...], "truncated": [...]} in that order.
nlohmann::ordered_json page_column_json(const PageColumn& column);
// Sets the field `rowIndices` of a page object: the row numbers, or null.
void serialize_field_row_indices(nlohmann::ordered_json& page, const std::optional<std::vector<uint64_t>>& rows);

// Cuts `text` (UTF-8) to its first `max_chars` characters; answers whether
// it cut. Multi-byte characters count as one.
bool truncate_chars(std::string& text, size_t max_chars = kPageValueChars);

// The display name of a file: the text after the last slash or backslash of
// the label (a local path or a URL), cut before its first question mark.
std::string source_file_name(std::string_view label);

// The entries that are not exactly "null", in order.
std::vector<std::string> skip_null_values(const std::vector<std::string>& families);

}  // namespace fw::viewer
