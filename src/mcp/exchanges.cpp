/*
 * Lets a tool call stop and wait for the user or the window, in three forms: approvals, password
 * prompts and window calls. Each request puts an entry with a one-shot channel into McpState under
 * a fresh id, emits an event with that id and waits on the channel; the matching answer function
 * finds the entry by id and sends the value. After the wait the request withdraws its entry and
 * checks for an answer that arrived at the last moment. If the client abandons the call, a
 * cancellation callback withdraws the entry and closes the channel.
 */
#include "mcp/exchanges.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#include "app/json_reader.hpp"
#include "base/secret_memory.hpp"
#include "base/utf8.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/grants.hpp"
#include "mcp/redact.hpp"
#include "vault/secure_random.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

// Counts characters, not bytes, so the cut does not split a UTF-8 sequence.
constexpr size_t kShortSummaryChars = 200;

// Keeps apart the ids of approvals asked by one tool within the same millisecond.
std::atomic<uint64_t> g_approval_sequence{0};

McpState* mcp_state(App& app) { return app.state().try_get<McpState>(); }

constexpr std::string_view kNoState = "The MCP server's state is not ready.";

// Callers add their entry to the state before emitting, so a failed event leaves them waiting, not
// broken.
void emit(App& app, std::string_view event, const ordered_json& payload, bool holds_secrets = false) {
  try {
    if (holds_secrets) {
      app.emit_secret(event, payload);
    } else {
      app.emit(event, payload);
    }
  } catch (const std::exception&) {
    // The waiting side reaches its time limit.
  }
}

// Waits for the one-shot value; a limit too long to represent waits without one.
template <class T>
std::optional<T> wait_answer(OneShot<T>& channel, std::chrono::nanoseconds limit) {
  // About 3.15e18 nanoseconds, which still fits a signed 64-bit count (up to about 9.22e18).
  constexpr auto kForever = std::chrono::hours(24 * 365 * 100);
  if (limit >= kForever) {
    std::optional<T> value;
    // A wait that runs out starts again; only a value or a closed channel ends the loop.
    while (!(value = channel.wait_for(kForever)) && !channel.closed()) {
    }
    return value;
  }
  return channel.wait_for(limit);
}

// The outcome of a wait once the entry was taken out of its map (`was_there`
// tells whether it still waited): when an answer took it first, the answer
// was sent while the map was locked, so it is read now.
template <class T>
std::optional<T> settle(bool was_there, OneShot<T>& channel, std::optional<T> outcome) {
  // Covers an answer that lands between the end of the wait and the removal of the entry; without
  // it, the user's answer would be taken for silence.
  if (!outcome && !was_there) outcome = channel.wait_for(std::chrono::nanoseconds(0));
  return outcome;
}

// Rounds up, so a grant with 1 second left shows 1 minute and one with 61 seconds shows 2.
std::string minutes_left_text(uint64_t seconds) { return std::to_string((seconds + 59) / 60); }

// What a tool call's exchange answers once the client abandoned the call.
// Nobody reads it: the wrapper writes no entry and the client gets no answer.
Error abandoned_call() { return fail(ErrorKind::Cancelled, "The MCP client abandoned this call."); }

// Calls outside a cancellation scope have no token and never count as abandoned.
bool abandoned(const CancellationToken* token) { return token && token->cancelled(); }

// While an exchange of an abandoned call waits, `withdraw` takes its entry
// out of its map (so a later answer finds nothing) and the waiter wakes up.
template <class T>
CancellationToken::Registration withdraw_on_abandon(CancellationToken* token, std::function<void()> withdraw,
                                                    std::shared_ptr<OneShot<T>> channel) {
  // The 0 is just a placeholder: callers pass a registration to `forget` only when there is a
  // token.
  if (!token) return 0;
  // The entry goes before the channel closes, so by the time the waiter wakes, no answer can find
  // it any more. The callback shares ownership of the channel, which therefore outlives the
  // waiting function if need be.
  return token->on_cancel([withdraw = std::move(withdraw), channel = std::move(channel)] {
    withdraw();
    channel->close();
  });
}

}  // namespace

// Terminal programs and AI clients get differently worded failures; this prefix picks which.
bool is_terminal_tool(std::string_view tool) { return tool.size() >= 9 && tool.starts_with("terminal_"); }

// Takes the given summary or else the first line of the text: "a\r\nb" gives "a", while a text
// without a line feed is used whole, a trailing carriage return included.
std::string short_summary(std::string_view text, std::optional<std::string_view> summary) {
  std::string_view line;
  if (summary) {
    line = *summary;
  } else {
    size_t lf = text.find('\n');
    line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  }
  // Redaction comes before the cut, since a credential cut in half might no longer be recognised.
  return std::string(first_utf8_chars(redact_for_log(line), kShortSummaryChars));
}

// Serves both the event and the list of waiting approvals, so the window reads one shape from
// either.
ordered_json approval_request_json(const ApprovalRequest& request) {
  ordered_json out;
  out["id"] = request.id;
  out["tool"] = request.tool;
  out["summary"] = request.summary;
  ordered_json offers = ordered_json::array();
  for (const auto& offer : request.offers) {
    ordered_json o;
    o["key"] = offer.key;
    o["choice"] = offer.choice;
    o["label"] = offer.label;
    o["wide"] = offer.wide;
    offers.push_back(std::move(o));
  }
  out["offers"] = std::move(offers);
  return out;
}

// ---- approvals -------------------------------------------------------------

Status request_approval(App& app, std::string_view tool, std::string_view text, std::vector<ApprovalOffer> offers,
                        std::vector<std::vector<std::string>> key_groups, std::vector<std::string> secrets,
                        std::optional<std::string_view> summary) {
  McpState* state = mcp_state(app);
  if (!state) return fail(std::string(kNoState));
  CancellationToken* token = current_call_cancellation();
  // Checked before anything is shown, so an abandoned call opens no dialog.
  if (abandoned(token)) return abandoned_call();
  std::string short_text = short_summary(text, summary);
  std::string full = redact_for_log(text);

  // A matching grant replaces the dialog, but the action is still logged as allowed, with the
  // grant named in the detail.
  if (auto grant = state->find_grant(key_groups)) {
    std::string detail =
        grant->seconds_left > kMaxTimedGrantSeconds
            ? "Auto-approved: " + grant->label + " (this session)"
            : "Auto-approved: " + grant->label + " (" + minutes_left_text(grant->seconds_left) + " min left)";
    log_approval_event(&app, std::string(tool), short_text, full, secrets, true, std::move(detail));
    return {};
  }

  // Time, tool and sequence number, as in `1700000000000-hash_file-0`; the leading time lets
  // pending_approvals sort by age.
  const std::string id =
      std::to_string(now_unix_ms()) + "-" + std::string(tool) + "-" + std::to_string(g_approval_sequence.fetch_add(1));
  auto channel = std::make_shared<OneShot<ApprovalAnswer>>();
  // The dialog gets the text as given, whereas `short_text` and `full` were redacted for the log.
  ApprovalRequest request{id, std::string(tool), std::string(text), std::move(offers)};
  // Built now because the next step moves the request into the state.
  ordered_json payload = approval_request_json(request);
  // Added before the event goes out, so that even an immediate answer finds its entry. The log
  // texts travel along, because answer_approval writes the log entry.
  state->add_approval(id, PendingApproval{std::move(request), channel, std::move(key_groups), std::string(tool),
                                          short_text, full, secrets});
  emit(app, "mcp-approval", payload);
  if (WindowHost* host = app.window_host(); host && host->has_window("main")) host->request_attention("main");
  auto registration = withdraw_on_abandon(
      token, [state, id] { state->withdraw_approval(id); }, channel);

  std::optional<ApprovalAnswer> waited = wait_answer(*channel, state->answer_limit);
  if (token) token->forget(registration);
  // False means that someone else took the entry out first, by an answer or by abandonment.
  const bool was_pending = state->withdraw_approval(id);
  std::optional<ApprovalAnswer> answer = settle(was_pending, *channel, std::move(waited));
  if (abandoned(token)) {
    // Whatever the user answered, the call no longer acts. A dialog that
    // the user did not allow may still be on the screen (a stop declines
    // without telling the window); withdrawing one that is gone does nothing.
    if (!answer || !answer->allow) emit(app, "mcp-approval-closed", ordered_json(id));
    return abandoned_call();
  }
  const bool terminal = is_terminal_tool(tool);
  // No logging here: answer_approval has already logged what the user chose.
  if (answer) {
    if (answer->allow) return {};
    return fail(terminal ? "Declined in Fennowick; nothing was run."
                         : "The Fennowick user declined this action. Don't call it again: ask the user what they "
                           "want instead.");
  }
  // Nobody answered, so this side has to take down the dialog and write the log entry itself.
  emit(app, "mcp-approval-closed", ordered_json(id));
  log_approval_event(&app, std::string(tool), std::move(short_text), std::move(full), std::move(secrets), false,
                     "No answer within 2 minutes");
  return fail(terminal ? "No answer in Fennowick within 2 minutes; nothing was run."
                       : "No answer from the Fennowick user within 2 minutes; the action was not taken. Ask the user "
                         "whether they saw the approval dialog in the Fennowick window before trying again.");
}

ordered_json answer_approval(App& app, McpState& state, std::string_view id, bool allow,
                             std::optional<uint64_t> for_seconds, std::optional<std::string> grant) {
  std::optional<GrantWish> wish;
  // A grant needs all of it: an allowing answer, a key and a duration other than 0. Otherwise the
  // answer holds for this one call.
  if (allow && for_seconds && *for_seconds != 0 && grant) wish = GrantWish{*grant, grant_duration(*for_seconds)};
  std::optional<AnsweredApproval> answered = state.answer_approval(std::string(id), allow, wish);
  // The approval was answered, withdrawn or never existed; nothing is logged a second time.
  if (!answered) return ordered_json::array();

  // The answered approval is logged first, then those its grant let pass;
  // a grant is made only for an allowing answer.
  std::string detail = !allow ? "Declined" : "Allowed once";
  // `wish` is set whenever a grant was made, since the state can only make one from it.
  if (answered->granted)
    detail = "Auto-approved for " + duration_in_words(wish->seconds) + ": " + answered->granted->label;
  // Moves the texts out of the entry, so call it once for each. `detail` is captured by reference,
  // and the covered approvals get the same wording as the answered one.
  const auto log = [&](PendingApproval& pending, bool allowed) {
    log_approval_event(&app, std::move(pending.tool), std::move(pending.summary), std::move(pending.full),
                       std::move(pending.secrets), allowed, detail);
  };
  log(answered->answered, allow);
  ordered_json ids = ordered_json::array();
  ids.push_back(std::string(id));
  for (auto& [other_id, other] : answered->covered) {
    log(other, true);
    ids.push_back(other_id);
  }
  return ids;
}

ordered_json pending_approvals(McpState& state) {
  std::vector<ApprovalRequest> requests = state.approval_requests();
  // Compares ids as text, which follows time because the millisecond counts have equal length.
  // Within one millisecond the tool name decides, then the sequence number as text, so 10 comes
  // before 9.
  std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ordered_json out = ordered_json::array();
  for (const auto& request : requests) out.push_back(approval_request_json(request));
  return out;
}

// ---- password prompts ------------------------------------------------------

Result<std::string> request_password(App& app, std::string_view tool, std::string_view kind, std::string_view question,
                                     std::optional<std::string_view> error) {
  McpState* state = mcp_state(app);
  if (!state) return fail(std::string(kNoState));
  CancellationToken* token = current_call_cancellation();
  if (abandoned(token)) return abandoned_call();
  // Two levels of optional: an empty outer one means no answer came, an empty inner one that the
  // user cancelled.
  auto channel = std::make_shared<OneShot<std::optional<std::string>>>();
  std::string id;
  // Two prompts of one tool in the same millisecond must not share an id.
  for (uint64_t ms = now_unix_ms();; ++ms) {
    id = std::to_string(ms) + "-" + std::string(tool) + "-pw";
    // An id already in use is refused and the next millisecond tried; the channel is shared, so it
    // serves each attempt.
    if (state->add_prompt(id, PendingPrompt{channel})) break;
  }
  ordered_json payload;
  payload["id"] = id;
  payload["tool"] = tool;
  payload["kind"] = kind;
  payload["summary"] = question;
  payload["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  emit(app, "mcp-password", payload);
  auto registration = withdraw_on_abandon(
      token, [state, id] { state->withdraw_prompt(id); }, channel);

  auto waited = wait_answer(*channel, state->answer_limit);
  // From here on an answer finds no prompt; one that was faster is picked up by `settle`.
  const bool was_waiting = state->withdraw_prompt(id);
  auto answer = settle(was_waiting, *channel, std::move(waited));
  if (token) token->forget(registration);
  if (abandoned(token) || !answer) {
    // The prompt still on the screen asks for a value nobody waits for: the
    // window takes it down (what is typed into it later finds no prompt).
    emit(app, "mcp-password-closed", ordered_json(id));
    // This password arrived for a call that will not use it, so it is cleared here instead of
    // being returned.
    if (answer && *answer) wipe(**answer);
  }
  if (abandoned(token)) return abandoned_call();
  const bool terminal = is_terminal_tool(tool);
  if (!answer)
    return fail(terminal ? "No answer in Fennowick within 2 minutes; nothing was saved."
                         : "No answer from the Fennowick user within 2 minutes. Ask the user whether they saw the "
                           "password prompt in the Fennowick window before trying again.");
  if (!*answer)
    return fail(terminal ? "Cancelled in Fennowick; nothing was saved." : "The Fennowick user cancelled the prompt.");
  return std::move(**answer);
}

// An id that no longer waits is not reported back.
void answer_password(McpState& state, std::string_view id, std::optional<std::string> password) {
  state.answer_prompt(std::string(id), std::move(password));
}

// ---- window calls ----------------------------------------------------------

Result<ordered_json> call_window_op(App& app, std::string_view op, const ordered_json& args,
                                    std::chrono::nanoseconds limit) {
  McpState* state = mcp_state(app);
  if (!state) return fail(std::string(kNoState));
  CancellationToken* token = current_call_cancellation();
  if (abandoned(token)) return abandoned_call();
  uint32_t random = 0;
  vault::fill_random(&random, sizeof random);
  // Eight hex digits for the four random bytes, plus the closing zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", random);
  const std::string id = std::to_string(now_unix_ms()) + "-" + std::string(op) + "-" + hex;
  // Carries a Result, so a failure reported by the window arrives as an answer too and is not
  // mistaken for silence.
  auto channel = std::make_shared<OneShot<Result<ordered_json>>>();
  state->add_window_call(id, PendingWindowCall{channel});
  ordered_json payload;
  payload["id"] = id;
  payload["op"] = op;
  payload["args"] = args;
  // The arguments may carry a secret value (`secret_ask`): the window's
  // copies are wiped once the page has them, and this one once sent.
  emit(app, "mcp-call", payload, true);
  // Clears only this payload; `args` still belongs to the caller.
  json::wipe_strings(payload);
  auto registration = withdraw_on_abandon(
      token, [state, id] { state->withdraw_window_call(id); }, channel);

  auto waited = wait_answer(*channel, limit);
  if (token) token->forget(registration);
  // Read straight after the wait: an open channel means the time ran out, a closed one that the
  // other side is gone. The two get different messages below.
  const bool timed_out = !waited && !channel->closed();
  const bool was_waiting = state->withdraw_window_call(id);
  auto answer = settle(was_waiting, *channel, std::move(waited));
  if (abandoned(token)) return abandoned_call();
  // Tested before `timed_out`, because `settle` may have found an answer that came just after the
  // limit.
  if (answer) return std::move(*answer);
  // The limit is cut to whole seconds for the message: 1500 ms reads as 1 s.
  if (timed_out)
    return fail("Fennowick did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s.");
  return fail("The Fennowick window went away before answering.");
}

// Turns the window's reply into a Result: `value` itself on success, on failure its text as the
// error or a general message when it is not a string.
void answer_window_call(McpState& state, std::string_view id, bool ok, ordered_json value) {
  Result<ordered_json> answer =
      ok ? Result<ordered_json>(std::move(value))
         : Result<ordered_json>(fail(value.is_string() ? value.get<std::string>() : "The app could not do that."));
  state.answer_window_call(std::string(id), std::move(answer));
}

// ---- entry operations ------------------------------------------------------

Status approve(App* app, std::string_view tool, std::string_view text, std::optional<std::string_view> scope) {
  // These entry functions take a pointer because a tool may run without an app; they then fail at
  // once, as nobody could answer.
  if (!app) return fail("Approval needs the Fennowick window.");
  OffersAndKeys offers;
  // Without a scope, the offers and key groups stay empty, so the dialog has no longer-lasting
  // grant to propose.
  if (scope) offers = tool_approval_offers(tool, *scope);
  return request_approval(*app, tool, text, std::move(offers.offers), std::move(offers.key_groups), {}, std::nullopt);
}

// Uses the tool's own name as the scope, so the offers are made for the tool as such and not for a
// narrower target.
Status approve_change(App* app, std::string_view tool, std::string_view text) { return approve(app, tool, text, tool); }

Result<std::string> ask_password(App* app, std::string_view tool, std::string_view kind, std::string_view question,
                                 std::optional<std::string_view> error) {
  if (!app) return fail("A password prompt needs the Fennowick window.");
  return request_password(*app, tool, kind, question, error);
}

Result<ordered_json> call_in_window(App* app, std::string_view op, const ordered_json& args,
                                    std::chrono::nanoseconds limit) {
  if (!app) return fail("The API Client needs the Fennowick window.");
  return call_window_op(*app, op, args, limit);
}

}  // namespace fw::mcp
