#include "viewer/open_file.hpp"

#include <nlohmann/json.hpp>

namespace fw::viewer {

void put_open_file_flags(nlohmann::ordered_json& out, const OpenFileCommon& file) {
  out["readOnly"] = file.read_only;
  out["preview"] = file.preview;
  out["remoteTotalBytes"] =
      file.remote_total_bytes ? nlohmann::ordered_json(*file.remote_total_bytes) : nlohmann::ordered_json(nullptr);
  out["rangeIgnored"] = file.range_ignored;
  out["remoteChanged"] = file.remote_changed;
}

}  // namespace fw::viewer
