/*
 * Builds the set of tools and describes it. build_tool_catalog collects the families into one
 * ToolRouter; build_tool_router then takes out what the server's configuration does not allow,
 * while tool_catalog turns the full set into JSON whatever the configuration says. A router keeps
 * its tools ordered by name, and the listings rely on that.
 */
#include "mcp/tools/catalog.hpp"

#include <algorithm>

#include "mcp/config.hpp"
#include "mcp/tools/calendar_tools.hpp"
#include "mcp/tools/disk_tools.hpp"
#include "mcp/tools/file_tools.hpp"
#include "mcp/tools/generator_tools.hpp"
#include "mcp/tools/helper_tools.hpp"
#include "mcp/tools/json_structure.hpp"
#include "mcp/tools/keystore_tool.hpp"
#include "mcp/tools/network_tools.hpp"
#include "mcp/tools/notes_tools.hpp"
#include "mcp/tools/secret_run.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "mcp/tools/storage_tools.hpp"
#include "mcp/tools/system_tools.hpp"
#include "mcp/tools/window_tools.hpp"

namespace fw::mcp {

void ToolRouter::add(Tool tool) {
  // Copied first, because tool is moved in the same call below. A second tool of the same name
  // replaces the first.
  std::string name = tool.name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

// An unknown name changes nothing.
void ToolRouter::remove(std::string_view name) {
  auto it = tools_.find(name);
  if (it != tools_.end()) tools_.erase(it);
}

// Null when no tool has the name; otherwise a pointer into the router, good until that tool is
// removed or the router goes away.
const Tool* ToolRouter::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

// Gives pointers, not copies, so the router must outlive the list.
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
  // The first family that fails ends the build, and the partly filled catalogue is dropped with
  // it.
  ToolRouter catalog;
  // One line per tool family, as the families land.
  FW_TRY_STATUS(add_jwt_cidr_tools(catalog));
  FW_TRY_STATUS(add_window_tools(catalog));
  // Data: shared folders, files and JSON structure.
  FW_TRY_STATUS(add_shared_folder_tools(catalog));
  FW_TRY_STATUS(add_file_tools(catalog));
  FW_TRY_STATUS(add_json_structure_tool(catalog));
  // Workspace: notes.
  FW_TRY_STATUS(add_notes_tools(catalog));
  // Workspace: My Calendar.
  FW_TRY_STATUS(add_calendar_tools(catalog));
  // System and helpers: DNS, TCP, certificates, HTTP headers.
  FW_TRY_STATUS(add_network_tools(catalog));
  // System: ports, connections, traffic, this machine.
  FW_TRY_STATUS(add_system_tools(catalog));
  // Storage: the S3 explorer's connection.
  FW_TRY_STATUS(add_storage_tools(catalog));
  // System: Disk Usage scans and summaries.
  FW_TRY_STATUS(add_disk_tools(catalog));
  // Passwords, keystores and programs run with secrets.
  FW_TRY_STATUS(add_generator_tools(catalog));
  FW_TRY_STATUS(add_keystore_tool(catalog));
  FW_TRY_STATUS(add_secret_run_tool(catalog));
  return catalog;
}

Result<ToolRouter> build_tool_router(const McpServer& server) {
  FW_TRY(ToolRouter router, build_tool_catalog());
  const auto& groups = server.config.groups;
  const auto& disabled = server.config.disabled_tools;
  // names() returns a copy, so removing from the router inside the loop does not disturb the
  // iteration.
  for (const auto& name : router.names()) {
    bool group_on = std::find(groups.begin(), groups.end(), tool_group(name)) != groups.end();
    bool switched_off = std::find(disabled.begin(), disabled.end(), name) != disabled.end();
    // A tool stays only if its group is switched on and it is not disabled by its own name; with
    // no groups configured the router ends up empty.
    if (!group_on || switched_off) router.remove(name);
  }
  return router;
}

namespace {

// Describes one parameter from its JSON schema, with fallbacks so that all four keys are present
// whatever the schema leaves out.
nlohmann::ordered_json catalog_param(const std::string& name, const nlohmann::ordered_json& schema,
                                     const std::vector<std::string>& required) {
  std::string type;
  if (auto it = schema.find("type"); it != schema.end()) {
    if (it->is_string()) {
      type = it->get<std::string>();
    } else if (it->is_array()) {
      for (const auto& item : *it) {
        // null is dropped and the other names are joined: ["string", "null"] gives "string", and
        // ["string", "integer"] gives "string | integer".
        if (!item.is_string() || item == "null") continue;
        if (!type.empty()) type += " | ";
        type += item.get<std::string>();
      }
    }
  }
  nlohmann::ordered_json out;
  out["name"] = name;
  // A schema with no usable type shows as "value" rather than as an empty text.
  out["type"] = type.empty() ? "value" : type;
  out["required"] = std::find(required.begin(), required.end(), name) != required.end();
  auto description = schema.find("description");
  out["description"] = description != schema.end() && description->is_string() ? description->get<std::string>() : "";
  return out;
}

nlohmann::ordered_json tool_catalog_entry(const Tool& tool) {
  nlohmann::ordered_json entry;
  entry["name"] = tool.name;
  entry["group"] = tool_group(tool.name);
  entry["description"] = tool.description;
  // An unset hint reads as false, so the listing does not tell unset from false.
  entry["readOnly"] = tool.hints.read_only.value_or(false);
  entry["destructive"] = tool.hints.destructive.value_or(false);
  entry["openWorld"] = tool.hints.open_world.value_or(false);
  auto asks = asks_in_app(tool.name);
  // The key is present either way; null means that asks_in_app has no rule for the tool.
  entry["asksInApp"] = asks ? nlohmann::ordered_json(*asks) : nlohmann::ordered_json(nullptr);
  std::vector<std::string> required;
  // A schema may lack this list; then every parameter is shown as not required.
  if (auto it = tool.input_schema.find("required"); it != tool.input_schema.end() && it->is_array())
    for (const auto& item : *it)
      if (item.is_string()) required.push_back(item.get<std::string>());
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  if (auto props = tool.input_schema.find("properties"); props != tool.input_schema.end() && props->is_object()) {
    std::vector<std::string> names;
    for (auto it = props->begin(); it != props->end(); ++it) names.push_back(it.key());
    // Sorting makes the order independent of how the schema lists its properties. Without
    // properties, params stays an empty array.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) params.push_back(catalog_param(name, (*props)[name], required));
  }
  entry["params"] = std::move(params);
  return entry;
}

// The index of the tool's group in kToolGroups. A group not found there gives the list's size,
// which sorts after every known one.
size_t group_position(std::string_view tool_name) {
  auto group = tool_group(tool_name);
  return static_cast<size_t>(std::find(kToolGroups.begin(), kToolGroups.end(), group) - kToolGroups.begin());
}

}  // namespace

Result<nlohmann::ordered_json> tool_catalog() {
  // router has to stay alive until the entries are made, as the list below points into it.
  FW_TRY(ToolRouter router, build_tool_catalog());
  std::vector<const Tool*> tools = router.tools();  // by name already
  // Only groups are compared; the stable sort keeps the name order within each group.
  std::stable_sort(tools.begin(), tools.end(),
                   [](const Tool* a, const Tool* b) { return group_position(a->name) < group_position(b->name); });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Tool* tool : tools) out.push_back(tool_catalog_entry(*tool));
  return out;
}

// Says when the user is asked in the app, judged by the tool's name alone, and nullopt when no
// rule here names it. Names are matched exactly, so renaming a tool means renaming it here too, or
// its entry turns to null. This is text for the listing and enforces nothing itself. The returned
// views point at string literals and stay valid.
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
