#pragma once
// Page and naming helpers shared by the CSV, JSONL and Parquet viewers: the
// column of a page, the `rowIndices` field, the display name of a source,
// the count of non-null value families, and the Blocks of a sparse index
// that a read of some rows needs.
#include <algorithm>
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

// Rows per page of the grid from the average size of a row (record, line):
// 512 up to 4 KiB, fewer for longer rows, about 2 MiB a page, at least 32.
uint32_t suggested_page_rows(uint64_t avg_row_bytes);

// Cuts `text` (UTF-8) to its first `max_chars` characters; answers whether
// it cut. Multi-byte characters count as one.
bool truncate_chars(std::string& text, size_t max_chars = kPageValueChars);

// The display name of a file: the text after the last slash or backslash of
// the label (a local path or a URL), cut before its first question mark.
std::string source_file_name(std::string_view label);

// The entries that are not exactly "null", in order.
std::vector<std::string> skip_null_values(const std::vector<std::string>& families);

// The Blocks of a sparse index (ascending by `first(block)`, the number of
// their first unit) that the text viewers' readers use for the given unit
// numbers: for each number the last Block at or before it, and the first
// Block after the number that follows it, where a read of a run ending there
// stops. A reader given only these finds the same byte ranges as over every
// Block, so a read can copy them under its registry's lock (a few per row,
// never the whole index) and read without it.
template <class Block, class First>
std::vector<Block> blocks_for_reads(const std::vector<Block>& blocks, const std::vector<uint64_t>& numbers,
                                    First first) {
  std::vector<size_t> picked;
  picked.reserve(numbers.size() * 2);
  auto after = [&](uint64_t n) {
    return static_cast<size_t>(
        std::upper_bound(blocks.begin(), blocks.end(), n, [&](uint64_t v, const Block& b) { return v < first(b); }) -
        blocks.begin());
  };
  for (uint64_t n : numbers) {
    if (blocks.empty()) break;
    const size_t at = after(n);
    picked.push_back(at == 0 ? 0 : at - 1);
    const size_t next = n == UINT64_MAX ? blocks.size() - 1 : after(n + 1);
    if (next < blocks.size()) picked.push_back(next);
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<Block> out;
  out.reserve(picked.size());
  for (size_t i : picked) out.push_back(blocks[i]);
  return out;
}

}  // namespace fw::viewer
