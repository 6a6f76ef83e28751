#pragma once
// The website analyzer's first step: the status line and headers of a URL
// after redirects, also when the server's certificate is invalid. Certificate
// verification is off for this inspection request only. Blocking.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct WebsiteCheckResult {
  uint16_t status = 0;
  std::string status_text;
  std::map<std::string, std::string> headers;
};

Json to_json(const WebsiteCheckResult& r);

Result<WebsiteCheckResult> check_website(std::string_view url);

}  // namespace fw::nettools
