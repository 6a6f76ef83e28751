#pragma once
// Remote CSV files and dialect changes. A URL is read through a download
// copy of its first 8 MiB cut at a record end (viewer/download_copy.hpp); the
// rest is fetched on request in the background, appended in whole records
// and indexed as it arrives. A dialect change indexes the file again.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_state.hpp"
#include "viewer/download_copy.hpp"

namespace fw::csv {

// `fennowick-csv/{fnv1a of the URL}-stream.csv` in the private temporary
// folder (created private).
Result<std::string> csv_remote_cache_path(const std::string& url);

// The length of the prefix that ends right after the last line feed outside
// quotes, or none.
std::optional<size_t> csv_complete_records_len(std::string_view bytes, char delimiter, char quote);
// That prefix, or all the bytes when there is none.
std::string_view csv_complete_prefix(std::string_view bytes, char delimiter, char quote);

// What the open of a URL starts from. The lease keeps every other open or
// growth of the same copy away until the open has indexed it.
struct RemotePrepared {
  std::string path;
  bool preview = false;
  std::optional<uint64_t> total;
  bool range_ignored = false;
  std::optional<std::string> etag;
  std::optional<Dialect> sniffed;  // when this open downloaded
  viewer::CopyLease lease;
};
// Probes the URL, reuses its copy when the server still reports a total at
// least as large, else downloads the first 8 MiB.
Result<RemotePrepared> csv_remote_prepare(const std::string& url);

// Fetches the rest of a preview into its copy; answers only lock and lookup
// failures ("That file is no longer open"), the rest goes to the entry's
// error slot. Returns when the fetch has ended.
Status csv_prefetch(CsvFiles& files, const std::string& id);
Status csv_prefetch_cancel(CsvFiles& files, const std::string& id);
Result<nlohmann::ordered_json> csv_prefetch_status(CsvFiles& files, const std::string& id);
// Deletes the copy and its cached index; the entry stays.
Status csv_reset_cache(CsvFiles& files, const std::string& id);

struct SetDialectArgs {
  std::string id;
  std::optional<std::string> delimiter;
  std::optional<std::string> quote;
  std::optional<bool> has_header;
};
// Changes delimiter, quote or header flag; answers the `CsvFileInfo`.
Result<nlohmann::ordered_json> csv_set_dialect(CsvFiles& files, const SetDialectArgs& args);

}  // namespace fw::csv
