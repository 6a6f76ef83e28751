#pragma once
// Remote JSONL files: a URL is read through a download copy in the folder
// `fennowick-jsonl` of the private temporary folder, either its first 8 MiB
// cut back to the last line feed (a partial copy that grows) or the whole
// file. The copy rules (http and https only, private 0600 files, one download
// per copy, If-Range on growth, host-only sentences) are those of
// viewer/download_copy.hpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonl/jsonl_state.hpp"
#include "viewer/download_copy.hpp"

namespace fw::jsonl {

struct JsonlColumn;

// `fennowick-jsonl/{fnv1a of the URL}-stream.jsonl` (partial) or `-full.jsonl`
// in the private temporary folder (created private).
Result<std::filesystem::path> jsonl_download_path(const std::string& url, bool partial);

// What the open of a URL reads: the copy, what is known of the remote file,
// and the lease that keeps other opens and growths of the copy away until
// the open has indexed it.
struct RemoteCopy {
  std::filesystem::path path;
  bool preview = false;
  bool range_ignored = false;
  std::optional<uint64_t> total;
  std::optional<std::string> etag;
  viewer::CopyLease lease;
};
// Reuses a partial copy while the server reports a total at least as large,
// else fetches the first 8 MiB (or, with `full`, the whole file).
Result<RemoteCopy> jsonl_fetch_remote(const std::string& url, bool full);

// Folds the columns of a fresh sample into the current list, matched by
// path: existing columns keep their place and index, new ones are appended.
std::vector<JsonlColumn> jsonl_merge_columns(const std::vector<JsonlColumn>& current,
                                             const std::vector<JsonlColumn>& fresh);

// The growth commands. jsonl_prefetch answers only lookup failures; the rest
// goes to the entry's error slot. jsonl_extend answers the JsonlFileInfo as
// answer text.
Result<std::string> jsonl_extend(JsonlFiles& files, const std::string& id);
Status jsonl_prefetch(JsonlFiles& files, const std::string& id);
Status jsonl_prefetch_cancel(JsonlFiles& files, const std::string& id);
Result<nlohmann::ordered_json> jsonl_prefetch_status(JsonlFiles& files, const std::string& id);
Status jsonl_reset_cache(JsonlFiles& files, const std::string& id);

}  // namespace fw::jsonl
