#pragma once
// The tools the window answers: the API Client's requests and environments
// and the Secret Vault's listing, reading and new secrets. The back end
// sends each call to the window (`mcp-call`), runs the approval the window
// asks for, and hands the window's answer back as the tool's text.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// One window-backed call: the first answer may ask for approval
// ({approve, grant}); once approved the same arguments go again with
// `approved` true. `log_request` of the final answer becomes the activity
// entry's full text (and is not passed on); `secrets_used` its secrets.
ToolOutcome window_tool_body(McpServer& server, std::string_view op, const nlohmann::ordered_json& args,
                             std::chrono::seconds limit);

// `secret_ask` and `api_ask_secret`: the window says what to ask, the user
// types the value in a password prompt, and the same arguments go again
// with `value`.
ToolOutcome ask_secret_body(McpServer& server, std::string_view op, const nlohmann::ordered_json& args);

// Adds the API Client tools and the Secret Vault's window tools.
Status add_window_tools(ToolRouter& catalog);

}  // namespace fw::mcp
