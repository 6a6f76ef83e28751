// The `mcp_` commands of the server's life cycle.
#include <span>

#include "app/command.hpp"
#include "mcp/config.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/server.hpp"

namespace fw::mcp {

namespace {

// The config is moved into the start, whose resulting status is the answer; a failed start returns
// its error instead.
Result<Json> mcp_start(Call& call) {
  auto config = call.arg<McpConfig>("config");
  App& app = call.app();
  auto& state = call.state<McpState>();
  FW_TRY(McpStatus status, start_mcp_server(app, state, std::move(config)));
  return Json(status_json(status));
}

Result<Json> mcp_stop(Call& call) { return Json(status_json(stop_mcp_server(call.state<McpState>()))); }

Result<Json> mcp_status(Call& call) { return Json(status_json(mcp_server_status(call.state<McpState>()))); }

// Only hands out a new token: a server takes its token from the config passed to `mcp_start`.
Result<Json> mcp_new_token(Call&) { return Json(new_access_token()); }

// Keeps the order of kToolGroups, which is the order of display.
Result<Json> mcp_groups(Call&) {
  Json groups = Json::array();
  for (auto group : kToolGroups) groups.push_back(group);
  return groups;
}

constexpr CommandSpec kCommands[] = {
    {"mcp_start", CommandKind::Async, mcp_start},  {"mcp_stop", CommandKind::Sync, mcp_stop},
    {"mcp_status", CommandKind::Sync, mcp_status}, {"mcp_new_token", CommandKind::Sync, mcp_new_token},
    {"mcp_groups", CommandKind::Sync, mcp_groups},
};

}  // namespace

// The span points at a static array, so it stays valid for the life of the program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::mcp
