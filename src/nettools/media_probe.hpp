#pragma once
// One request on the interface's behalf to learn what a link serves: status,
// media type, announced length and, for a small HTML page fetched with GET,
// the page (at most 256 KiB). Certificates are verified. Blocking.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct MediaProbeResult {
  bool ok = false;
  uint16_t status = 0;
  std::string mime;
  std::optional<uint64_t> content_length;
  std::optional<std::string> html;
};

Json to_json(const MediaProbeResult& r);

inline constexpr uint64_t kMediaProbeHtmlLimit = 262'144;

// The media type of a Content-Type value: up to ";", trimmed, lower case;
// "" for none or for a value outside visible ASCII.
std::string media_type_of(std::optional<std::string_view> content_type);

Result<MediaProbeResult> media_probe(std::string_view url, std::string_view method,
                                     const std::optional<std::string>& range);

}  // namespace fw::nettools
