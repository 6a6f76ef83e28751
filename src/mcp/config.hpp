#pragma once
// The MCP server's settings as the window sends them to `mcp_start`, and the
// tool groups they switch on.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/params/record.hpp"

namespace fw::mcp {

struct McpConfig {
  uint16_t port = 0;                      // 0: the system chooses
  std::string token;                      // the bearer token clients must present
  std::vector<std::string> allowed_dirs;  // folders shared with clients, as the user picked them
  std::optional<std::string> notes_root;  // absent, null or empty: no notes library
  std::vector<std::string> groups;        // tool groups switched on
  std::vector<std::string> disabled_tools;

  static constexpr std::string_view kName = "McpConfig";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<value::U16>("port", &McpConfig::port),
        required<Str>("token", &McpConfig::token),
        required<value::List<Str>>("allowedDirs", &McpConfig::allowed_dirs),
        optional<OptStr>("notesRoot", &McpConfig::notes_root),
        required<value::List<Str>>("groups", &McpConfig::groups),
        defaulted<value::List<Str>>("disabledTools", &McpConfig::disabled_tools, {}),
    };
  }
};

// Read as a command argument: an object with these camelCase keys (unknown
// keys ignored, a repeated key refused) or an array of the six values.
inline McpConfig read_json(const json::Json& v, json::Tag<McpConfig>) {
  return params::read_parameter_record<McpConfig>(v);
}

// The seven tool groups, in the order the window shows them.
inline constexpr std::array<std::string_view, 7> kToolGroups = {"data",      "system", "helpers", "storage",
                                                                "workspace", "api",    "secrets"};

// The group of a tool, decided by its name alone; unknown names are
// `workspace`.
std::string_view tool_group(std::string_view tool_name);

}  // namespace fw::mcp
