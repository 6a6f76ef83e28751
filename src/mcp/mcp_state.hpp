#pragma once
// The MCP server's managed state, shared by the `mcp_` commands, the MCP
// tools and the terminal-access server for the whole run. Each part has its
// own mutex; where two are held together the order is pending approvals,
// then grants, then the activity log, and no lock is held while an exchange
// waits, while an event is emitted or across any other wait.
#include <chrono>
#include <cstdint>
#include <deque>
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

// A question waiting in the window. The waiting side holds the other end of
// `answer`; whoever settles the exchange takes the entry out of its map first.
struct PendingApproval {
  std::shared_ptr<OneShot<ApprovalAnswer>> answer;
};
// A password prompt: the typed text, or nothing when cancelled.
struct PendingPrompt {
  std::shared_ptr<OneShot<std::optional<std::string>>> answer;
};
// An operation only the window can run: its value, or the failure text.
struct PendingWindowCall {
  std::shared_ptr<OneShot<Result<nlohmann::ordered_json>>> answer;
};

// An auto-approve grant under one key.
struct Grant {
  std::string label;
  std::string subject;
  std::string short_label;
  // Absent: until the server stops or the application quits.
  std::optional<std::chrono::steady_clock::time_point> expires;
};

// The activity log keeps at most this many entries in memory.
inline constexpr size_t kMemoryLogLimit = 1000;

struct McpState {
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
