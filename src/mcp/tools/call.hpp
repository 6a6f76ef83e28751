#pragma once
// The wrapper every tool runs through: it times the tool's body inside a
// per-call context, writes one activity entry and hands the outcome back as
// the tool result. Also the helpers that declare a tool from its record,
// summary rule and body.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/params/record.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// What a body may tell the activity log beyond its outcome. Visible only to
// code running as part of its call (the body runs on one thread).
struct ToolCallContext {
  std::string full;                  // the whole redacted text of what the call did
  std::vector<std::string> secrets;  // Secret Vault paths the call used
};

// The context of the call whose body runs on this thread, or null.
ToolCallContext* current_tool_call();
// Replace the context's values; outside a call they do nothing.
void set_call_full(std::string full);
void set_call_secrets(std::vector<std::string> secrets);

using ToolBody = std::function<ToolOutcome()>;

// Runs the body with a fresh context, then logs one entry (when the server
// has an application) and answers the body's outcome unchanged. `summary`
// was made from the arguments before the call. While the body runs, the
// request's token is the current call's (current_call_cancellation); a call
// whose request was abandoned before its body ended leaves no entry.
ToolOutcome logged_tool_call(McpServer& server, std::string_view tool, std::string summary, const ToolBody& body,
                             const RequestContext& request = RequestContext{});

// The message a route fails with when the arguments do not read.
inline constexpr std::string_view kDeserializeFailure = "failed to deserialize parameters: ";
inline constexpr int kInvalidParams = -32602;

// A tool that takes the parameter record Args.
template <class Args>
Tool make_tool(std::string name, std::string description, ToolHints hints, nlohmann::ordered_json input_schema,
               std::function<std::string(const Args&)> summary,
               std::function<ToolOutcome(McpServer&, const Args&)> body) {
  Tool tool{std::move(name), std::move(description), std::move(input_schema), hints, {}};
  tool.route = [name = tool.name, summary = std::move(summary), body = std::move(body)](
                   McpServer& server, const nlohmann::ordered_json& arguments, RequestContext& request) -> RouteResult {
    auto args = params::read_tool_arguments<Args>(arguments);
    if (!args) return RouteError{kInvalidParams, std::string(kDeserializeFailure) + args.message(), true};
    return logged_tool_call(
        server, name, summary(*args), [&] { return body(server, *args); }, request);
  };
  return tool;
}

// A tool without arguments: whatever `arguments` holds is not looked at.
Tool make_tool_without_args(std::string name, std::string description, ToolHints hints,
                            std::function<std::string()> summary, std::function<ToolOutcome(McpServer&)> body);

}  // namespace fw::mcp
