#pragma once
// The grid's pages: a range of view positions (rows, or the members of the
// filter result in ascending order) and the columns it shows, with every
// value cut to 200 characters so a page stays small.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "app/result.hpp"

namespace fw::csv {

class OpenFile;

// The `CsvPage` of view positions [start, start + limit) and the given
// columns. Reads one byte range per run of consecutive records and decodes
// only the asked columns.
Result<nlohmann::ordered_json> csv_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                                             const std::vector<uint64_t>& columns);

}  // namespace fw::csv
