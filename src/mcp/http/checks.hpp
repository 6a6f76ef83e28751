#pragma once
// The checks every request to the MCP endpoint passes: the path, the bearer
// token, the Host and the Origin. Pure functions, so each rule is tested on
// its own.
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

// Whether two tokens are equal, in time that depends only on the longer
// length: never on where the first difference lies. An empty configured
// token matches nothing.
bool tokens_match(std::string_view presented, std::string_view configured);

// Whether the first Authorization header's value presents the token:
// visible ASCII or tab only, "Bearer " and then exactly the token.
bool authorization_matches(std::optional<std::string_view> header, std::string_view configured);

// Whether a Host header value names this machine's loopback interface:
// localhost (any letter case), 127.0.0.1 or [::1], each with an optional
// port of up to five digits. Anything else, the empty value included, is
// refused.
bool is_loopback_host(std::string_view host);

}  // namespace fw::mcp::http
