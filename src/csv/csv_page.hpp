#pragma once
// The grid's pages: a range of view positions (rows, or the members of the
// filter result in ascending order) and the columns it shows, with every
// value cut to 200 characters so a page stays small.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::csv {

class OpenFile;

// Most cells one page carries (rows × asked columns): a page of a very wide
// file holds fewer rows, at least one, and `len` says how many.
inline constexpr size_t kPageCells = 250'000;

// Decodes the field text `span` into `out`, cut to its first 200 characters
// without decoding the rest; answers whether it cut. Page values and column
// names are cut alike.
bool csv_cut_field(std::string_view span, char quote, std::string& out);

// The `CsvPage` of view positions [start, start + limit) and the given
// columns. Reads one byte range per run of consecutive records and decodes
// only the asked columns.
Result<nlohmann::ordered_json> csv_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                                             const std::vector<uint64_t>& columns);

}  // namespace fw::csv
