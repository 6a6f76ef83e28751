#pragma once
// What a tool is to the MCP server: its listing (name, description, input
// schema, behaviour hints) and its route, the function a tools/call runs.
// A router is the set of tools one session offers, keyed by name.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/result.hpp"
#include "mcp/cancellation.hpp"
#include "mcp/mcp_server.hpp"

namespace fw::mcp {

// The behaviour hints a client sees; an unset hint is left out.
struct ToolHints {
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> idempotent;
  std::optional<bool> open_world;
};

// The outcome of a tool: its answer text, or its failure text.
using ToolOutcome = Result<std::string>;

// A protocol-level failure of a route (arguments that do not read).
struct RouteError {
  int code = 0;
  std::string message;
  // The arguments did not fit the tool's parameters: answered as a tool
  // result with the reason, not as a protocol error.
  bool bad_arguments = false;
};
using RouteResult = std::variant<ToolOutcome, RouteError>;

// What a route may use of the request it serves.
struct RequestContext {
  // The request's `_meta.progressToken`, when it carried one.
  std::optional<nlohmann::ordered_json> progress_token;
  // Sends a notification to the client on this request's stream; failures
  // are dropped. Empty when the request has no stream.
  std::function<void(const nlohmann::ordered_json& notification)> notify;
  // Cancelled when the client abandons the request; null when nothing
  // watches the request (direct calls in tests).
  std::shared_ptr<CancellationToken> abandoned;
};

using ToolRoute =
    std::function<RouteResult(McpServer& server, const nlohmann::ordered_json& arguments, RequestContext&)>;

struct Tool {
  std::string name;
  std::string description;
  nlohmann::ordered_json input_schema;  // members in ascending key order at every level
  ToolHints hints;
  ToolRoute route;
};

class ToolRouter {
 public:
  void add(Tool tool);
  // Takes the tool out by name; the others stay untouched.
  void remove(std::string_view name);
  // Exact, case-sensitive lookup.
  const Tool* find(std::string_view name) const;
  // Every tool, in ascending byte order of the name.
  std::vector<const Tool*> tools() const;
  std::vector<std::string> names() const;
  size_t size() const { return tools_.size(); }

 private:
  std::map<std::string, Tool, std::less<>> tools_;
};

}  // namespace fw::mcp
