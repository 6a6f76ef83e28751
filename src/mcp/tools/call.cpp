/*
 * Runs a tool's body with a per-call context that the body reaches through a thread-local pointer,
 * then writes one activity entry from the outcome and that context. The setters therefore take
 * effect only on the thread that runs the body.
 */
#include "mcp/tools/call.hpp"

#include <chrono>

#include "base/utf8.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

namespace {
thread_local ToolCallContext* t_call = nullptr;

// Puts the previous pointer back at the end, also when the body throws, so a call made inside
// another gives the outer one its context back.
class CallScope {
 public:
  explicit CallScope(ToolCallContext* context) : previous_(t_call) { t_call = context; }
  ~CallScope() { t_call = previous_; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  ToolCallContext* previous_;
};
}  // namespace

ToolCallContext* current_tool_call() { return t_call; }

void set_call_full(std::string full) {
  if (t_call) t_call->full = std::move(full);
}

void set_call_secrets(std::vector<std::string> secrets) {
  if (t_call) t_call->secrets = std::move(secrets);
}

ToolOutcome logged_tool_call(McpServer& server, std::string_view tool, std::string summary, const ToolBody& body,
                             const RequestContext& request) {
  const auto start = std::chrono::steady_clock::now();
  ToolCallContext context;
  ToolOutcome outcome = fail("");
  {
    // Both scopes close before the entry is made, while context itself outlives them and still
    // holds what the body set.
    CallScope scope(&context);
    CallCancellationScope cancellation(request.abandoned.get());
    outcome = body();
  }
  // Nobody waits for the answer of an abandoned call, and what it did not
  // finish is no activity.
  if (request.abandoned && request.abandoned->cancelled()) return outcome;
  McpLogEntry entry;
  // The entry is stamped with the end of the call, not its start.
  entry.at_ms = now_unix_ms();
  entry.tool = std::string(tool);
  entry.summary = std::move(summary);
  entry.ok = outcome.ok();
  // Characters are counted, not bytes: an outcome of "né" gives 2, though it takes 3 bytes.
  entry.detail = outcome.ok() ? std::to_string(utf8_char_count(*outcome)) + " characters returned" : outcome.message();
  entry.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  entry.approval = false;
  entry.full = std::move(context.full);
  entry.secrets = std::move(context.secrets);
  if (server.app) log_activity(*server.app, entry);
  return outcome;
}

Tool make_tool_without_args(std::string name, std::string description, ToolHints hints,
                            std::function<std::string()> summary, std::function<ToolOutcome(McpServer&)> body) {
  Tool tool{std::move(name), std::move(description), params::empty_input_schema(), hints, {}};
  // The name is copied from tool.name because the parameter was moved from above. The captures own
  // their values, as the route runs after this function has returned.
  tool.route = [name = tool.name, summary = std::move(summary), body = std::move(body)](
                   McpServer& server, const nlohmann::ordered_json&, RequestContext& request) -> RouteResult {
    return logged_tool_call(
        server, name, summary(), [&] { return body(server); }, request);
  };
  return tool;
}

}  // namespace fw::mcp
