#pragma once
// The MCP server's managed state, shared by the `mcp_` commands, the MCP
// tools and the terminal-access server for the whole run. Each part has its
// own mutex; where two are held together the order is pending approvals,
// then grants, then the activity log, and no lock is held while an exchange
// waits, while an event is emitted or across any other wait.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "mcp/cancellation.hpp"
#include "mcp/log_entry.hpp"
#include "mcp/oneshot.hpp"

namespace fw::mcp {

// The server of one successful start, as the slot keeps it.
struct RunningServer {
  std::vector<std::string> tool_names;  // ascending byte order
  // Cancelling it ends the listener, every connection and every session.
  std::shared_ptr<CancellationToken> cancellation;
  uint16_t port = 0;  // the port actually bound
};

// What a waiting approval is answered with.
struct ApprovalAnswer {
  bool allow = false;
};

// An auto-approve choice of one approval. `key`, `choice`, `label` and
// `wide` go to the window; a grant made from it covers `keys` and keeps
// `subject` and `short_label`.
struct ApprovalOffer {
  std::string key;
  std::string choice;
  std::string label;
  std::vector<std::string> keys;
  std::string subject;
  std::string short_label;
  bool wide = false;
};

// What the window is shown: the id, the tool (or terminal action), the text
// exactly as the caller gave it, and the offers.
struct ApprovalRequest {
  std::string id;
  std::string tool;
  std::string summary;
  std::vector<ApprovalOffer> offers;
};

// A question waiting in the window. The waiting side holds the other end of
// `answer`; whoever settles the exchange takes the entry out of its map first.
struct PendingApproval {
  ApprovalRequest request;
  std::shared_ptr<OneShot<ApprovalAnswer>> answer;
  // One list of candidate grant keys per thing approved; every list must be
  // covered for a grant to let the action pass.
  std::vector<std::vector<std::string>> key_groups;
  std::string tool;
  std::string summary;  // short and redacted, for the activity log
  std::string full;     // the whole text redacted, for the activity log
  std::vector<std::string> secrets;
};
// A password prompt: the typed text, or nothing when cancelled.
struct PendingPrompt {
  std::shared_ptr<OneShot<std::optional<std::string>>> answer;
};
// An operation only the window can run: its value, or the failure text.
struct PendingWindowCall {
  std::shared_ptr<OneShot<Result<nlohmann::ordered_json>>> answer;
};

using MonotonicClock = std::chrono::steady_clock;

// An auto-approve grant under the key of the offer it was made from.
struct Grant {
  std::string label;
  std::string subject;
  std::string short_label;
  std::vector<std::string> keys;
  MonotonicClock::time_point created;
  MonotonicClock::time_point expires;
};

// The activity log keeps at most this many entries in memory.
inline constexpr size_t kMemoryLogLimit = 1000;

struct McpState {
  // The monotonic clock grants are measured on, and how long approvals and
  // password prompts wait for the window; tests shorten or replace them.
  std::function<MonotonicClock::time_point()> monotonic_now = [] { return MonotonicClock::now(); };
  std::chrono::milliseconds answer_limit = std::chrono::seconds(120);

  // Held for the whole of one start or stop, so that they never interleave
  // and leave a server nobody owns. Taken before any other part's mutex.
  std::mutex start_mutex;

  std::mutex server_mutex;
  std::optional<RunningServer> server;

  std::mutex approvals_mutex;
  std::map<std::string, PendingApproval> approvals;

  std::mutex prompts_mutex;
  std::map<std::string, PendingPrompt> prompts;

  std::mutex window_calls_mutex;
  std::map<std::string, PendingWindowCall> window_calls;

  std::mutex grants_mutex;
  std::map<std::string, Grant> grants;

  std::mutex log_mutex;
  std::deque<McpLogEntry> log;  // oldest first
};

}  // namespace fw::mcp
