#pragma once
// The exchanges with the window: approvals, password prompts and window
// calls. The back end registers each under a fresh id in McpState, emits
// `mcp-approval`, `mcp-password` or `mcp-call`, and the waiting task sleeps
// until the window answers with `mcp_approval_respond`,
// `mcp_password_respond` or `mcp_call_respond`, or the time limit passes.
// MCP tools and the terminal-access server both use them; texts differ by
// who asked (tool names beginning with "terminal_" are terminal requests).
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/result.hpp"
#include "mcp/mcp_state.hpp"

namespace fw::mcp {

// ---- entry operations of the MCP tools (no application: no window) -------

// Asks the user to approve; with a scope the approval offers auto-approve
// grants for it (tool_approval_offers), without one it is asked every time.
Status approve(App* app, std::string_view tool, std::string_view text, std::optional<std::string_view> scope);
// `approve` with the tool's own name as the scope: the writing tools.
Status approve_change(App* app, std::string_view tool, std::string_view text);
Result<std::string> ask_password(App* app, std::string_view tool, std::string_view kind, std::string_view question,
                                 std::optional<std::string_view> error);
Result<nlohmann::ordered_json> call_in_window(App* app, std::string_view op, const nlohmann::ordered_json& args,
                                              std::chrono::nanoseconds limit);

// ---- the exchanges --------------------------------------------------------

// Nothing when the action may go ahead (allowed by the user or by a grant
// in force), else the sentence to return instead of acting. `summary`
// replaces the text's first line in the activity log.
Status request_approval(App& app, std::string_view tool, std::string_view text, std::vector<ApprovalOffer> offers,
                        std::vector<std::vector<std::string>> key_groups, std::vector<std::string> secrets,
                        std::optional<std::string_view> summary);
// The typed text (possibly empty), or the sentence of a cancel or time-out.
Result<std::string> request_password(App& app, std::string_view tool, std::string_view kind, std::string_view question,
                                     std::optional<std::string_view> error);
// The window's answer unchanged, or its failure text; a limit too large to
// represent waits without one.
Result<nlohmann::ordered_json> call_window_op(App& app, std::string_view op, const nlohmann::ordered_json& args,
                                              std::chrono::nanoseconds limit);

// ---- the window's answers -------------------------------------------------

// The ids this answer settled: the answered approval first, then those a
// new grant lets pass. An unknown id settles nothing.
nlohmann::ordered_json answer_approval(App& app, McpState& state, std::string_view id, bool allow,
                                       std::optional<uint64_t> for_seconds, std::optional<std::string> grant);
// A password, or nothing for a cancel. Unknown ids change nothing.
void answer_password(McpState& state, std::string_view id, std::optional<std::string> password);
// `ok` false: the failure is `value` when it is a string, else "The app
// could not do that.".
void answer_window_call(McpState& state, std::string_view id, bool ok, nlohmann::ordered_json value);
// The waiting approvals, by id in ascending byte order.
nlohmann::ordered_json pending_approvals(McpState& state);

nlohmann::ordered_json approval_request_json(const ApprovalRequest& request);

// The short summary of an approval text for the activity log: the first
// line (or the given summary), redacted, at most 200 characters.
std::string short_summary(std::string_view text, std::optional<std::string_view> summary);

// Whether a tool name is a terminal request's ("terminal_" and more).
bool is_terminal_tool(std::string_view tool);

}  // namespace fw::mcp
