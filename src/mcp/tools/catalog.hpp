#pragma once
// The tool catalogue: the one place that lists the MCP tools that exist.
// Each tool family adds its tools from a file of its own; the catalogue
// calls the families, and the server filters the result by the configured
// groups and switched-off tools.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/params/record.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// The published input schema of a record, or the failure that stops the
// building of a tool list ("Invalid input schema for `{}`: {}").
template <class Args>
Result<nlohmann::ordered_json> input_schema_for() {
  const Result<nlohmann::ordered_json>& schema = params::record_input_schema<Args>();
  if (!schema) return fail("Invalid input schema for `fw::mcp::" + std::string(Args::kName) + "`: " + schema.message());
  return *schema;
}

// A new router holding every tool of the catalogue. Keeps no state.
Result<ToolRouter> build_tool_catalog();

// The catalogue without the tools whose group is not switched on or whose
// name is switched off; no group switched on gives an empty router.
Result<ToolRouter> build_tool_router(const McpServer& server);

// Every tool of the catalogue, whatever the configuration, as the window's
// MCP page lists it: by group (data first), then by name; each with its
// group, description, hints, what the user is asked and its parameters.
Result<nlohmann::ordered_json> tool_catalog();

// The approval rule the window shows for a tool, or nothing.
std::optional<std::string_view> asks_in_app(std::string_view tool_name);

}  // namespace fw::mcp
