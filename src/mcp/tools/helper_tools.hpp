#pragma once
// The helper tools that only transform text: decode_jwt and cidr_info.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// The decode_jwt answer: header, payload, exp/iat/nbf as RFC 3339 dates,
// whether it expired; the signature is never checked.
Result<nlohmann::json> decode_jwt_text(std::string_view text);
// The JSON value one Base64url token part encodes.
Result<nlohmann::json> decode_jwt_part(std::string_view part);
// The cidr_info answer for an IPv4 or IPv6 network in CIDR form.
Result<nlohmann::json> cidr_summary(std::string_view text);

// Adds decode_jwt and cidr_info to a catalogue under construction.
Status add_jwt_cidr_tools(ToolRouter& catalog);

}  // namespace fw::mcp
