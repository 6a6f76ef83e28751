/*
 * Starts, stops and reports the one local MCP server, whose record lives in McpState. Start and
 * stop both take the start hold first, so they run one after the other. One cancellation token is
 * shared by the endpoint, the McpServer and the state's record, and cancelling it is how a server
 * is ended.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/base64.hpp"
#include "mcp/http/endpoint.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tools/catalog.hpp"
#include "vault/secure_random.hpp"

namespace fw::mcp {

std::shared_ptr<McpServer> make_mcp_server(App* app, McpConfig config) {
  auto server = std::make_shared<McpServer>();
  server->app = app;
  // Folders are resolved to canonical paths; one that does not resolve or is no directory is left
  // out without failing the start. The loop reads config, so the move has to come after it.
  for (const auto& dir : config.allowed_dirs) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(dir, ec);
    if (ec || !std::filesystem::is_directory(resolved, ec) || ec) continue;
    server->shared_folders.push_back(std::move(resolved));
  }
  server->config = std::move(config);
  return server;
}

nlohmann::ordered_json status_json(const McpStatus& status) {
  nlohmann::ordered_json out;
  out["running"] = status.running;
  if (status.port) {
    out["port"] = *status.port;
    out["url"] = "http://127.0.0.1:" + std::to_string(*status.port) + "/mcp";
  } else {
    out["port"] = nullptr;
    out["url"] = nullptr;
  }
  out["tools"] = status.tools;
  return out;
}

McpStatus mcp_server_status(McpState& state) {
  std::optional<RunningServer> running = state.server();
  if (!running) return {};
  return {true, running->port, std::move(running->tool_names)};
}

Result<McpStatus> start_mcp_server(App& app, McpState& state, McpConfig config) {
  auto start = state.hold_start();

  if (auto previous = state.take_server()) {
    previous->cancellation->cancel();
    // Leaves the cancelled server time to wind down before the new bind, which may ask for the
    // same port.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  auto cancellation = std::make_shared<CancellationToken>();
  // Grants end before the token check, so a start that then fails has still ended them.
  state.end_grants();

  if (config.token.size() < kMinTokenBytes) return fail("The access token is too short.");

  // Token and port are taken out before config is moved away.
  auto token = std::make_shared<const std::string>(config.token);
  const uint16_t port = config.port;
  std::shared_ptr<McpServer> server = make_mcp_server(&app, std::move(config));
  server->stopping = cancellation;
  // Building the tools before binding means that a failing tool list never opens the port.
  FW_TRY(ToolRouter router, build_tool_router(*server));
  std::vector<std::string> names = router.names();  // ascending byte order

  FW_TRY(auto endpoint, http::bind_mcp_endpoint(port));
  const uint16_t bound = http::endpoint_port(*endpoint);
  http::start_mcp_endpoint(endpoint, std::move(server), std::move(token), cancellation);

  std::optional<RunningServer> replaced = state.put_server(RunningServer{std::move(names), cancellation, bound});
  // Nothing else stores a server while a start runs; should one appear, it
  // is stopped rather than left running unowned.
  if (replaced) replaced->cancellation->cancel();
  return mcp_server_status(state);
}

McpStatus stop_mcp_server(McpState& state) {
  // A start under way finishes first, so the answer says what runs.
  auto start = state.hold_start();
  // The server is cancelled first; the calls below then answer whatever is still pending, so no
  // exchange is left waiting for it.
  if (auto running = state.take_server()) running->cancellation->cancel();
  state.decline_all_approvals();
  state.end_grants();
  state.cancel_all_prompts();
  state.fail_all_window_calls(fail(std::string(kServerStoppedText)));
  return mcp_server_status(state);
}

std::string new_access_token() {
  unsigned char bytes[32];
  vault::fill_random(bytes, sizeof bytes);
  // The length is given explicitly because a random byte may be zero.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace fw::mcp
