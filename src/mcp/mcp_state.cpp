/*
 * Holds the state that several threads share: waiting exchanges, grants, the server slot and
 * recent log entries. An exchange is registered under an id and leaves its map either by an
 * answer, which removes the entry and sends through its channel, or by a withdrawal, which removes
 * it and sends nothing. Approvals and grants meet in answer_approval, where a new grant can
 * release other waiting approvals; the grants lock is taken inside the approvals lock there, so
 * taking them the other way round elsewhere could deadlock.
 */
#include "mcp/mcp_state.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fw::mcp {

namespace {

// Rounds down: 59.9 seconds left gives 59, and a grant with 0.4 seconds left gives 0 although it
// is still in force. The check comes first because a negative count would become a huge unsigned
// one.
uint64_t whole_seconds_left(MonotonicClock::time_point now, MonotonicClock::time_point expires) {
  if (expires <= now) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(expires - now).count());
}

// The caller passes `now` so that it can test the new grant at the same instant. With 0 seconds
// the grant expires at `now` and covers nothing.
Grant grant_from(const ApprovalOffer& offer, MonotonicClock::time_point now, uint64_t seconds) {
  return Grant{offer.label, offer.subject, offer.short_label, offer.keys, now, now + std::chrono::seconds(seconds)};
}

// One shared key is enough, since a group lists alternatives: keys {a, b} cover the group {b, c}.
// An empty group is not covered by any grant.
bool covers(const Grant& grant, const std::vector<std::string>& group) {
  return std::any_of(grant.keys.begin(), grant.keys.end(),
                     [&](const std::string& key) { return std::find(group.begin(), group.end(), key) != group.end(); });
}

// The three kinds of waiting exchange share these; `waiting` is one of
// McpState's Waiting parts.

template <class W, class Pending>
void put_entry(W& waiting, const std::string& id, Pending pending) {
  std::lock_guard lock(waiting.mutex);
  waiting.entries.insert_or_assign(id, std::move(pending));
}

// True tells the withdrawing side that it came before any answer.
template <class W>
bool erase_entry(W& waiting, const std::string& id) {
  std::lock_guard lock(waiting.mutex);
  return waiting.entries.erase(id) > 0;
}

// An unknown id yields an empty node, so nothing is sent. Taking the entry out also means a second
// answer to the same id finds nothing.
template <class W, class Answer>
void answer_entry(W& waiting, const std::string& id, Answer answer) {
  std::lock_guard lock(waiting.mutex);
  auto node = waiting.entries.extract(id);
  if (node && node.mapped().answer) node.mapped().answer->send(std::move(answer));
}

// Each channel gets its own copy of the answer. Sending and clearing share one hold of the lock,
// so no entry can slip in between and be dropped unanswered.
template <class W, class Answer>
void answer_every_entry(W& waiting, const Answer& answer) {
  std::lock_guard lock(waiting.mutex);
  for (auto& [_, pending] : waiting.entries)
    if (pending.answer) pending.answer->send(answer);
  waiting.entries.clear();
}

}  // namespace

// ---- start and the server slot ------------------------------------------------

std::unique_lock<std::mutex> McpState::hold_start() { return std::unique_lock(start_mutex_); }

std::optional<RunningServer> McpState::server() const {
  std::lock_guard lock(server_mutex_);
  return server_;
}

std::optional<RunningServer> McpState::take_server() {
  std::lock_guard lock(server_mutex_);
  std::optional<RunningServer> taken = std::move(server_);
  // A moved-from optional still counts as filled; without the reset the slot would go on reporting
  // a server.
  server_.reset();
  return taken;
}

std::optional<RunningServer> McpState::put_server(RunningServer server) {
  std::lock_guard lock(server_mutex_);
  // The replaced server is not cancelled here; ending it is left to the caller.
  std::optional<RunningServer> replaced = std::move(server_);
  server_ = std::move(server);
  return replaced;
}

// ---- approvals ------------------------------------------------------------------

void McpState::add_approval(const std::string& id, PendingApproval pending) {
  put_entry(approvals_, id, std::move(pending));
}

bool McpState::withdraw_approval(const std::string& id) { return erase_entry(approvals_, id); }

std::vector<ApprovalRequest> McpState::approval_requests() const {
  std::lock_guard lock(approvals_.mutex);
  std::vector<ApprovalRequest> out;
  out.reserve(approvals_.entries.size());
  // Only the part meant for the window is copied; the channel, the key groups and the secrets stay
  // behind.
  for (const auto& [_, pending] : approvals_.entries) out.push_back(pending.request);
  return out;
}

std::optional<AnsweredApproval> McpState::answer_approval(const std::string& id, bool allow,
                                                          const std::optional<GrantWish>& grant) {
  std::lock_guard lock(approvals_.mutex);
  auto it = approvals_.entries.find(id);
  if (it == approvals_.entries.end()) return std::nullopt;
  AnsweredApproval out{std::move(it->second), std::nullopt, {}};
  // Erased before the loop below, which therefore meets only the other approvals.
  approvals_.entries.erase(it);

  if (allow && grant) {
    const auto& offers = out.answered.request.offers;
    auto offer =
        std::find_if(offers.begin(), offers.end(), [&](const ApprovalOffer& o) { return o.key == grant->offer_key; });
    // A wish naming none of this approval's own offers makes no grant, but the approval is still
    // allowed.
    if (offer != offers.end()) {
      out.granted = *offer;
      std::lock_guard grants_lock(grants_mutex_);
      // Read once, so the new grant and the checks of the waiting approvals use the same instant.
      const auto now = monotonic_now();
      grants_[offer->key] = grant_from(*offer, now, grant->seconds);
      for (auto other = approvals_.entries.begin(); other != approvals_.entries.end();) {
        // Looks at all grants, not just the new one: an approval with two groups passes when an
        // older grant covers the first and the new grant the second.
        if (!find_grant_locked(other->second.key_groups, now)) {
          ++other;
          continue;
        }
        // Sent before the move in the next line, which empties this channel pointer.
        if (other->second.answer) other->second.answer->send(ApprovalAnswer{true});
        out.covered.emplace_back(other->first, std::move(other->second));
        other = approvals_.entries.erase(other);
      }
    }
  }
  // Sent last, so a waiter that wakes up finds the grant already stored.
  if (out.answered.answer) out.answered.answer->send(ApprovalAnswer{allow});
  return out;
}

void McpState::decline_all_approvals() { answer_every_entry(approvals_, ApprovalAnswer{false}); }

// ---- password prompts -----------------------------------------------------------

bool McpState::add_prompt(const std::string& id, PendingPrompt prompt) {
  std::lock_guard lock(prompts_.mutex);
  // When the id is taken, the prompt already there keeps its place and its channel.
  return prompts_.entries.try_emplace(id, std::move(prompt)).second;
}

bool McpState::withdraw_prompt(const std::string& id) { return erase_entry(prompts_, id); }

// A cancel is a delivered value too: the waiter gets a filled outer optional with nothing inside,
// whereas a timeout or a closed channel gives an empty outer one.
void McpState::answer_prompt(const std::string& id, std::optional<std::string> password) {
  answer_entry(prompts_, id, std::move(password));
}

void McpState::cancel_all_prompts() { answer_every_entry(prompts_, std::optional<std::string>()); }

// ---- window calls ---------------------------------------------------------------

void McpState::add_window_call(const std::string& id, PendingWindowCall call) {
  std::lock_guard lock(window_calls_.mutex);
  // When the id is taken, try_emplace leaves `call` unmoved, so it can still be assigned below.
  auto [it, added] = window_calls_.entries.try_emplace(id, std::move(call));
  if (added) return;
  // Wakes the earlier waiter at once instead of letting it sit out its time limit.
  if (it->second.answer) it->second.answer->close();
  it->second = std::move(call);
}

bool McpState::withdraw_window_call(const std::string& id) { return erase_entry(window_calls_, id); }

void McpState::answer_window_call(const std::string& id, Result<nlohmann::ordered_json> answer) {
  answer_entry(window_calls_, id, std::move(answer));
}

void McpState::fail_all_window_calls(const Error& failure) {
  answer_every_entry(window_calls_, Result<nlohmann::ordered_json>(failure));
}

// ---- grants -----------------------------------------------------------------------

void McpState::make_grant(const ApprovalOffer& offer, uint64_t seconds) {
  std::lock_guard lock(grants_mutex_);
  // Approvals already waiting are not looked at here; only answer_approval releases those.
  grants_[offer.key] = grant_from(offer, monotonic_now(), seconds);
}

std::optional<FoundGrant> McpState::find_grant(const std::vector<std::vector<std::string>>& key_groups) const {
  std::lock_guard lock(grants_mutex_);
  return find_grant_locked(key_groups, monotonic_now());
}

// The caller must hold grants_mutex_. answer_approval already does, and calling find_grant there
// would lock the same mutex twice.
std::optional<FoundGrant> McpState::find_grant_locked(const std::vector<std::vector<std::string>>& key_groups,
                                                      MonotonicClock::time_point now) const {
  if (key_groups.empty()) return std::nullopt;
  std::optional<FoundGrant> fewest;
  for (const auto& group : key_groups) {
    const Grant* latest = nullptr;
    for (const auto& [_, grant] : grants_) {
      // Expired grants can stay in the map until grants_in_force drops them, so they are passed
      // over here.
      if (now >= grant.expires || !covers(grant, group)) continue;
      if (!latest || grant.expires > latest->expires) latest = &grant;
    }
    if (!latest) return std::nullopt;
    uint64_t left = whole_seconds_left(now, latest->expires);
    // If the first group is covered by grants with 30 and 90 seconds left and the second by one
    // with 45, the choices are 90 and 45, and the result is 45.
    if (!fewest || left < fewest->seconds_left) fewest = FoundGrant{latest->label, left};
  }
  return fewest;
}

std::vector<GrantInForce> McpState::grants_in_force() {
  std::lock_guard lock(grants_mutex_);
  const auto now = monotonic_now();
  std::erase_if(grants_, [&](const auto& item) { return item.second.expires <= now; });
  std::vector<GrantInForce> out;
  out.reserve(grants_.size());
  for (const auto& [key, grant] : grants_) out.push_back({key, grant, whole_seconds_left(now, grant.expires)});
  return out;
}

std::optional<Grant> McpState::take_grant(const std::string& key) {
  std::lock_guard lock(grants_mutex_);
  auto node = grants_.extract(key);
  // Expiry is not checked, so an expired grant that is still in the map is handed over as well.
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

void McpState::end_grants() {
  std::lock_guard lock(grants_mutex_);
  grants_.clear();
}

// ---- the activity log kept in memory --------------------------------------------

void McpState::append_log(McpLogEntry entry) {
  std::lock_guard lock(log_mutex_);
  log_.push_back(std::move(entry));
  while (log_.size() > kMemoryLogLimit) log_.pop_front();
}

std::vector<McpLogEntry> McpState::log_entries() const {
  std::lock_guard lock(log_mutex_);
  return {log_.begin(), log_.end()};
}

void McpState::clear_log() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

}  // namespace fw::mcp
