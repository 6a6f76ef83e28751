/*
 * Passes the vault's window exchanges on to the MCP functions of the same names, turning the
 * vault's types into MCP ones and handing their results back unchanged. Nothing is kept between
 * calls.
 */
#include "mcp/terminal_link.hpp"

#include "mcp/activity_log.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/redact.hpp"

namespace fw::mcp {

namespace {

class TerminalExchanges : public vault::WindowExchanges {
 public:
  Result<nlohmann::ordered_json> call_window_op(App& app, std::string_view op, const nlohmann::ordered_json& args,
                                                std::chrono::seconds limit) override {
    // The mcp:: prefix is needed: a bare name would find this member instead of the free function.
    return mcp::call_window_op(app, op, args, limit);
  }

  Status request_approval(App& app, const vault::ApprovalRequest& request) override {
    std::vector<ApprovalOffer> offers;
    // The braces fill ApprovalOffer by position, so this order must follow its fields.
    for (const auto& offer : request.offers)
      offers.push_back(
          {offer.key, offer.choice, offer.label, offer.grant_keys, offer.subject, offer.short_label, offer.wide});
    std::optional<std::string_view> summary;
    // Only a view into request, which outlives the call.
    if (request.summary) summary = *request.summary;
    return mcp::request_approval(app, request.tool, request.text, std::move(offers), request.grant_keys,
                                 request.secrets, summary);
  }

  Result<std::string> request_password(App& app, const std::string& summary, const std::optional<std::string>& error,
                                       const std::string& tool, const std::string& kind) override {
    std::optional<std::string_view> error_text;
    if (error) error_text = *error;
    // The argument order differs here: tool and kind come before the summary.
    return mcp::request_password(app, tool, kind, summary, error_text);
  }

  void log_activity(App& app, const vault::TerminalLogEntry& entry) override {
    // Filled by position as well, so the order matters.
    mcp::log_activity(app, McpLogEntry{entry.at_ms, entry.tool, entry.summary, entry.ok, entry.detail, entry.elapsed_ms,
                                       entry.approval, entry.full, entry.secrets});
  }

  std::string redact_for_log(std::string_view text) override { return mcp::redact_for_log(text); }
};

}  // namespace

std::shared_ptr<vault::WindowExchanges> terminal_exchanges() { return std::make_shared<TerminalExchanges>(); }

}  // namespace fw::mcp
