#pragma once
// The MCP server's managed state, shared by the `mcp_` commands, the MCP
// tools and the terminal-access server for the whole run: the slot of the
// running server, the exchanges waiting for the window (approvals, password
// prompts, window calls), the auto-approve grants and the activity log kept
// in memory. Each part has its own lock, which only the methods below take.
// Where one holds two, the order is start, then pending approvals, then
// grants, then the activity log; no method returns with a lock held but
// `hold_start`, and none holds one while an exchange waits, while an event
// is emitted or across any other wait.
//
// Whoever settles a waiting exchange takes its entry out and sends the
// answer in one hold of the lock, so a waiter that finds its entry gone
// once its wait ended has the answer in its channel already.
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
#include <utility>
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

// The covering grant of an approval: the label and whole seconds left.
struct FoundGrant {
  std::string label;
  uint64_t seconds_left = 0;
};

// A grant in force under its key, with the whole seconds it has left.
struct GrantInForce {
  std::string key;
  Grant grant;
  uint64_t seconds_left = 0;
};

// The grant an allowing answer asks for: the key of one of the approval's
// offers and how long it lasts.
struct GrantWish {
  std::string offer_key;
  uint64_t seconds = 0;
};

// What answering an approval settled.
struct AnsweredApproval {
  PendingApproval answered;
  // The offer the wished grant was made from; none when no grant was made.
  std::optional<ApprovalOffer> granted;
  // The other waiting approvals that grant lets pass, by id, each already
  // answered as allowed.
  std::vector<std::pair<std::string, PendingApproval>> covered;
};

class McpState {
 public:
  // The monotonic clock grants are measured on, and how long approvals and
  // password prompts wait for the window; tests shorten or replace them
  // before anything waits.
  std::function<MonotonicClock::time_point()> monotonic_now = [] { return MonotonicClock::now(); };
  std::chrono::milliseconds answer_limit = std::chrono::seconds(120);

  // ---- start and the server slot --------------------------------------------

  // Held for the whole of one start or stop, so that they never interleave
  // and leave a server nobody owns. Taken before any other part's lock: the
  // other methods may be called while it is held.
  [[nodiscard]] std::unique_lock<std::mutex> hold_start();

  // A copy of the running server's entry; none when no server runs.
  std::optional<RunningServer> server() const;
  // Empties the slot and hands over what was in it.
  std::optional<RunningServer> take_server();
  // Fills the slot and hands over what was in it before.
  std::optional<RunningServer> put_server(RunningServer server);

  // ---- approvals ---------------------------------------------------------------

  void add_approval(const std::string& id, PendingApproval pending);
  // Takes the approval out unanswered; false when it was no longer waiting.
  bool withdraw_approval(const std::string& id);
  // What the window is shown of each waiting approval, in no set order.
  std::vector<ApprovalRequest> approval_requests() const;
  // Takes the approval out and answers it. When it is allowed with a grant
  // wish naming one of its offers, the grant is kept first and every other
  // waiting approval it then covers is taken out and allowed too, all in one
  // hold of the approvals lock (the grants lock taken inside it). None when
  // the id is not waiting.
  std::optional<AnsweredApproval> answer_approval(const std::string& id, bool allow,
                                                  const std::optional<GrantWish>& grant);
  // Answers every waiting approval as declined.
  void decline_all_approvals();

  // ---- password prompts ----------------------------------------------------------

  // Registers the prompt; false (and nothing registered) when the id is taken.
  bool add_prompt(const std::string& id, PendingPrompt prompt);
  bool withdraw_prompt(const std::string& id);
  // A password, or nothing for a cancel. Unknown ids change nothing.
  void answer_prompt(const std::string& id, std::optional<std::string> password);
  // Answers every waiting prompt as cancelled.
  void cancel_all_prompts();

  // ---- window calls --------------------------------------------------------------

  // Registers the call; one already under the id is closed unanswered.
  void add_window_call(const std::string& id, PendingWindowCall call);
  bool withdraw_window_call(const std::string& id);
  // Unknown ids change nothing.
  void answer_window_call(const std::string& id, Result<nlohmann::ordered_json> answer);
  // Answers every waiting call with the failure.
  void fail_all_window_calls(const Error& failure);

  // ---- grants ----------------------------------------------------------------------

  // Keeps a grant made from the offer under its key (replacing one there),
  // from now for `seconds`.
  void make_grant(const ApprovalOffer& offer, uint64_t seconds);
  // The grant that lets an approval with these key groups pass: for each
  // group the covering grant in force that expires last; of those the one
  // with the fewest seconds left. None when a group is not covered or there
  // are no groups.
  std::optional<FoundGrant> find_grant(const std::vector<std::vector<std::string>>& key_groups) const;
  // The grants in force, in key order; expired ones are dropped on the way.
  std::vector<GrantInForce> grants_in_force();
  // Takes the grant under the key out; none when there was none.
  std::optional<Grant> take_grant(const std::string& key);
  void end_grants();

  // ---- the activity log kept in memory ----------------------------------------

  // Appends the entry, dropping the oldest beyond kMemoryLogLimit.
  void append_log(McpLogEntry entry);
  // The entries, oldest first.
  std::vector<McpLogEntry> log_entries() const;
  void clear_log();

 private:
  template <class Pending>
  struct Waiting {
    mutable std::mutex mutex;
    std::map<std::string, Pending> entries;
  };

  std::optional<FoundGrant> find_grant_locked(const std::vector<std::vector<std::string>>& key_groups,
                                              MonotonicClock::time_point now) const;

  std::mutex start_mutex_;

  mutable std::mutex server_mutex_;
  std::optional<RunningServer> server_;

  Waiting<PendingApproval> approvals_;
  Waiting<PendingPrompt> prompts_;
  Waiting<PendingWindowCall> window_calls_;

  mutable std::mutex grants_mutex_;
  std::map<std::string, Grant> grants_;

  mutable std::mutex log_mutex_;
  std::deque<McpLogEntry> log_;  // oldest first
};

}  // namespace fw::mcp
