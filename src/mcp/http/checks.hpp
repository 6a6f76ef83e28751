#pragma once
// The checks every request to the MCP endpoint passes: the path and the
// bearer token (the Host is judged by the one loopback rule,
// app/loopback_request.hpp; any Origin is refused). Pure functions, so each
// rule is tested on its own.
#include <optional>
#include <string_view>

namespace fw::mcp::http {

inline constexpr std::string_view kEndpointPath = "/mcp";
inline constexpr std::string_view kNotFoundText =
    "Not found. The MCP endpoint is /mcp; send the token as Authorization: Bearer.";
inline constexpr std::string_view kUnauthorizedText =
    "Missing or wrong bearer token. Copy it from Fennowick \u25B8 MCP Server.";
inline constexpr std::string_view kHostRefusedText = "Forbidden: Host header is not allowed";
inline constexpr std::string_view kOriginRefusedText = "Forbidden: Origin header is not allowed";

// The path of a request target without its query string; "/" for an empty one.
std::string_view target_path(std::string_view target);

}  // namespace fw::mcp::http
