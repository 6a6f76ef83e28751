#include "mcp/tools/catalog.hpp"

#include <algorithm>

#include "mcp/config.hpp"
#include "mcp/tools/helper_tools.hpp"

namespace fw::mcp {

void ToolRouter::add(Tool tool) {
  std::string name = tool.name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRouter::remove(std::string_view name) {
  auto it = tools_.find(name);
  if (it != tools_.end()) tools_.erase(it);
}

const Tool* ToolRouter::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

std::vector<const Tool*> ToolRouter::tools() const {
  std::vector<const Tool*> out;
  out.reserve(tools_.size());
  for (const auto& [_, tool] : tools_) out.push_back(&tool);
  return out;
}

std::vector<std::string> ToolRouter::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& [name, _] : tools_) out.push_back(name);
  return out;
}

Result<ToolRouter> build_tool_catalog() {
  ToolRouter catalog;
  // One line per tool family, as the families land.
  FW_TRY_STATUS(add_jwt_cidr_tools(catalog));
  return catalog;
}

Result<ToolRouter> build_tool_router(const McpServer& server) {
  FW_TRY(ToolRouter router, build_tool_catalog());
  const auto& groups = server.config.groups;
  const auto& disabled = server.config.disabled_tools;
  for (const auto& name : router.names()) {
    bool group_on = std::find(groups.begin(), groups.end(), tool_group(name)) != groups.end();
    bool switched_off = std::find(disabled.begin(), disabled.end(), name) != disabled.end();
    if (!group_on || switched_off) router.remove(name);
  }
  return router;
}

std::optional<std::string_view> asks_in_app(std::string_view tool_name) {
  static constexpr std::string_view kEveryTime[] = {"convert_file",
                                                    "notes_append",
                                                    "calendar_add_event",
                                                    "calendar_update_event",
                                                    "calendar_delete_event",
                                                    "api_create_request",
                                                    "api_update_request",
                                                    "api_import_curl",
                                                    "api_move_request",
                                                    "api_delete_request",
                                                    "api_create_environment",
                                                    "api_set_variables",
                                                    "api_set_active_environment"};
  for (auto name : kEveryTime)
    if (name == tool_name) return "Approve every time";
  if (tool_name == "api_send") return "Approve methods other than GET and HEAD, and a secret's first send to a host";
  if (tool_name == "api_run") return "Approve once when any request is not GET or HEAD";
  if (tool_name == "secret_ask" || tool_name == "api_ask_secret") return "You type the secret";
  if (tool_name == "decode_keystore") return "You type the password, when it has one";
  if (tool_name == "secret_run") return "Approve each command; a time limit covers only that exact command";
  return std::nullopt;
}

}  // namespace fw::mcp
