#pragma once
// The grid's pages: a range of view positions (rows, or the members of the
// filter result in ascending order) and the columns it shows, with every
// value cut to 200 characters so a page stays small.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "csv/csv_records.hpp"

namespace fw::csv {

class OpenFile;

// Most cells one page carries (rows × asked columns): a page of a very wide
// file holds fewer rows, at least one, and `len` says how many.
inline constexpr size_t kPageCells = 250'000;

// Bytes of a field decoded for a page value: enough for more than 200
// characters whatever the field holds (at most 4 bytes per character, and
// every byte that writes nothing is followed by one that writes), so a long
// field is never decoded whole.
inline constexpr size_t kPageDecodeBytes = 2048;

// Decodes the field text `span` into `out`, cut to its first 200 characters
// without decoding the rest; answers whether it cut. Page values and column
// names are cut alike.
bool csv_cut_field(std::string_view span, char quote, std::string& out);

// What a page read needs of the open file, taken under the registry lock
// (csv_page_read reads nothing): the rows of the view positions, the column
// count and the records' source.
struct PageRead {
  std::chrono::steady_clock::time_point started;
  uint64_t start = 0;
  std::vector<uint64_t> columns;
  std::optional<std::vector<uint64_t>> filtered_rows;  // the rows, when a filter chose them
  std::vector<uint64_t> records;
  size_t column_count = 0;
  RecordSource source;
};
PageRead csv_page_read(const OpenFile& file, uint64_t start, uint32_t limit, const std::vector<uint64_t>& columns);

// The `CsvPage` of view positions [start, start + limit) and the given
// columns. Reads one byte range per run of consecutive records and decodes
// only the asked columns.
Result<nlohmann::ordered_json> csv_read_page(PageRead read);
Result<nlohmann::ordered_json> csv_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                                             const std::vector<uint64_t>& columns);

}  // namespace fw::csv
