/*
 * Builds the JSON description of an open file in two parts, leaving room between them for the
 * fields a format adds itself. The head writes identity and size; the tail writes the paging
 * advice, then the shared flags, then the timings. The output object keeps insertion order, so the
 * order of these statements is the order of the keys.
 */
#include "viewer/open_file.hpp"

#include <nlohmann/json.hpp>

#include "viewer/page.hpp"

namespace fw::viewer {

void put_open_file_flags(nlohmann::ordered_json& out, const OpenFileCommon& file) {
  out["readOnly"] = file.read_only;
  out["preview"] = file.preview;
  // Both branches are made JSON values because the conditional needs one type for a number and for
  // null.
  out["remoteTotalBytes"] =
      file.remote_total_bytes ? nlohmann::ordered_json(*file.remote_total_bytes) : nlohmann::ordered_json(nullptr);
  out["rangeIgnored"] = file.range_ignored;
  out["remoteChanged"] = file.remote_changed;
}

void put_open_answer_head(nlohmann::ordered_json& out, const std::string& id, const OpenFileCommon& file,
                          uint64_t file_size) {
  out["id"] = id;
  out["name"] = source_file_name(file.source.label());
  out["sourceLabel"] = file.source.label();
  out["fileSize"] = file_size;
}

void put_open_answer_tail(nlohmann::ordered_json& out, const OpenFileCommon& file, uint64_t avg_row_bytes,
                          uint64_t index_ms, bool index_cached, uint32_t elapsed_ms) {
  out["suggestedPageRows"] = suggested_page_rows(avg_row_bytes);
  put_open_file_flags(out, file);
  out["indexMs"] = index_ms;
  out["indexCached"] = index_cached;
  out["elapsedMs"] = elapsed_ms;
}

}  // namespace fw::viewer
