#pragma once
// MCP request handling as clients see it: what the server says about itself,
// which protocol versions it accepts and how it agrees on one, and the answer
// to every MCP method. One handler serves one MCP session; the transport
// (mcp/http/) hands it the session's requests.
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/result.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

inline constexpr std::string_view kServerName = "fennowick";
inline constexpr std::string_view kServerVersion = "0.1.0";
// The first version whose requests carry their version and the client's
// capabilities in their own `_meta`.
inline constexpr std::string_view kMetaVersion = "2026-07-28";
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// The protocol versions the server knows, oldest first.
const std::vector<std::string>& known_protocol_versions();
// The text given to every client at initialization.
extern const std::string_view kInstructions;

// The server information for `initialize`, with the agreed version.
nlohmann::ordered_json server_info(std::string_view protocol_version = kMetaVersion);

// What the transport keeps per session; the handler reads and updates it
// under its mutex (several requests of one session run at once).
struct SessionData {
  std::mutex mutex;
  std::optional<std::string> agreed_version;  // set by initialize
  nlohmann::ordered_json client_capabilities;
  nlohmann::ordered_json client_info;
  bool requires_meta = false;  // set by a request before initialization
  // The requests being answered, by the JSON text of their id, so that a
  // client's notifications/cancelled reaches the one it names.
  std::multimap<std::string, std::weak_ptr<CancellationToken>> running;
};

// A request of the session is being answered until untrack_request;
// notifications/cancelled naming its id cancels its token.
void track_request(SessionData& session, const nlohmann::ordered_json& id,
                   const std::shared_ptr<CancellationToken>& token);
void untrack_request(SessionData& session, const nlohmann::ordered_json& id, const CancellationToken* token);
// A notification of the session: notifications/cancelled cancels the
// running requests its `requestId` names; any other changes nothing.
void handle_mcp_notification(SessionData& session, const nlohmann::ordered_json& message);

struct RpcError {
  int code = 0;
  std::string message;
  std::optional<nlohmann::ordered_json> data;
};
using RpcOutcome = std::variant<nlohmann::ordered_json, RpcError>;

class McpSessionHandler {
 public:
  McpSessionHandler(std::shared_ptr<McpServer> server, ToolRouter router)
      : server_(std::move(server)), router_(std::move(router)) {}

  // Answers one request of the session. `params` is the request's params
  // (null when absent). May run as long as a tool waits for the user.
  RpcOutcome handle_mcp_request(SessionData& session, std::string_view method, const nlohmann::ordered_json& params,
                                RequestContext& context) const;

  const ToolRouter& router() const { return router_; }

 private:
  nlohmann::ordered_json list_tools(bool new_version) const;
  RpcOutcome call_tool(const nlohmann::ordered_json& params, RequestContext& context, bool new_version) const;

  std::shared_ptr<McpServer> server_;
  ToolRouter router_;
};

// The handler of a new session: a fresh router over the same server.
Result<std::shared_ptr<McpSessionHandler>> new_session_handler(const std::shared_ptr<McpServer>& server);

}  // namespace fw::mcp
