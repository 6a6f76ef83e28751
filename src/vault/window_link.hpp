#pragma once
// How terminal requests reach the user: the exchanges with the window that
// the MCP server core carries (window operations on the vault, approvals,
// password prompts, the activity log). The request handler speaks only to
// this interface, so it runs the same against the MCP core and against a
// scripted window in the tests.
//
// The MCP core provides the implementation and installs it once at start-up
// with `set_window_exchanges`; until then terminal requests answer a
// sentence that the window cannot be reached.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw {
class App;
}

namespace fw::vault {

// An auto-approve choice shown with an approval. `key`, `choice`, `label`
// and `wide` go to the window; a grant made from the offer covers
// `grant_keys` and keeps `subject` and `short_label`.
struct ApprovalOffer {
  std::string key;
  std::string choice;
  std::string label;
  bool wide = false;
  std::vector<std::string> grant_keys;
  std::string subject;
  std::string short_label;
};

// One approval: the text the window shows, the offers, the candidate grant
// keys (one list per secret; when every list has a key an unexpired grant
// covers, the action is approved without asking), the secret paths for the
// log and the summary (the shown command line).
struct ApprovalRequest {
  std::string tool;
  std::string text;
  std::vector<ApprovalOffer> offers;
  std::vector<std::vector<std::string>> grant_keys;
  std::vector<std::string> secrets;
  std::optional<std::string> summary;
};

// One activity-log entry of a terminal access (the MCP core's log entry).
struct TerminalLogEntry {
  uint64_t at_ms = 0;
  std::string tool;
  std::string summary;
  bool ok = true;
  std::string detail;
  uint64_t elapsed_ms = 0;
  bool approval = false;
  std::string full;
  std::vector<std::string> secrets;
};

// The exchanges, each blocking its caller (a worker thread) until the
// window answers or the limit passes. Implementations are thread-safe:
// several requests wait at the same time.
class WindowExchanges {
 public:
  virtual ~WindowExchanges() = default;

  // Emits "mcp-call" {id, op, args} and waits up to `limit` for the answer:
  // the window's value, or its failure text ("The app could not do that."
  // when it gives none); "Fennowick did not answer within {} s."; "The
  // Fennowick window went away before answering.".
  virtual Result<nlohmann::ordered_json> call_window_op(App& app, std::string_view op,
                                                        const nlohmann::ordered_json& args,
                                                        std::chrono::seconds limit) = 0;

  // Succeeds when the user (or an active grant) approves; the failure
  // sentences for tools named "terminal_…" are "Declined in Fennowick;
  // nothing was run." and "No answer in Fennowick within 2 minutes; nothing
  // was run.".
  virtual Status request_approval(App& app, const ApprovalRequest& request) = 0;

  // Emits "mcp-password" and answers the typed text; "Cancelled in
  // Fennowick; nothing was saved." or "No answer in Fennowick within 2
  // minutes; nothing was saved." for terminal tools.
  virtual Result<std::string> request_password(App& app, const std::string& summary,
                                               const std::optional<std::string>& error, const std::string& tool,
                                               const std::string& kind) = 0;

  // Appends to the activity log; never fails towards the caller.
  virtual void log_activity(App& app, const TerminalLogEntry& entry) = 0;

  // The text with secret-looking values replaced by "[hidden]", at most
  // 6,000 characters.
  virtual std::string redact_for_log(std::string_view text) = 0;
};

// Installs the exchanges for the whole run (replacing earlier ones) and
// answers the one installed now (null when none). Thread-safe.
void set_window_exchanges(std::shared_ptr<WindowExchanges> exchanges);
std::shared_ptr<WindowExchanges> window_exchanges();

// The sentence of a terminal request when no exchanges are installed.
inline constexpr const char* kNoWindowExchanges =
    "Fennowick cannot reach its window for terminal requests yet; use the Secret Vault in the window.";

}  // namespace fw::vault
