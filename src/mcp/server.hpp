#pragma once
// The life cycle of the one local MCP server: start (replacing a running
// one), stop, status, and the access-token generator.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/result.hpp"
#include "mcp/config.hpp"
#include "mcp/mcp_state.hpp"

namespace fw::mcp {

// The answer of mcp_start, mcp_stop and mcp_status.
struct McpStatus {
  bool running = false;
  std::optional<uint16_t> port;
  std::vector<std::string> tools;
};
// {running, port, url, tools} in this order.
nlohmann::ordered_json status_json(const McpStatus& status);

// Stops a running server first, ends every grant, then starts a server with
// this configuration on 127.0.0.1. Failures: "The access token is too
// short." (fewer than 24 bytes), "Cannot listen on 127.0.0.1:{}: {}", the
// system's text when the bound address cannot be read, or the tool list's
// failure; after a failure no server runs. Starts never interleave.
Result<McpStatus> start_mcp_server(App& app, McpState& state, McpConfig config);

// Stops the running server (if any; a start under way is waited for) and
// answers every pending exchange:
// approvals as declined, password prompts as cancelled, window calls with
// "The MCP server was stopped."; ends every grant.
McpStatus stop_mcp_server(McpState& state);

McpStatus mcp_server_status(McpState& state);

// 32 bytes from the operating system's random source in URL-safe Base64
// without padding: 43 characters.
std::string new_access_token();

inline constexpr size_t kMinTokenBytes = 24;
inline constexpr std::string_view kServerStoppedText = "The MCP server was stopped.";

}  // namespace fw::mcp
