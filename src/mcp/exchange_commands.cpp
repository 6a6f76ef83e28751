// The `mcp_` commands of the window's side of the exchanges: answers to
// approvals, prompts and window calls, the waiting approvals, grants, the
// activity log, the tool catalogue and the notes folders.
#include <span>

#include "app/command.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/grants.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/notes_folders.hpp"
#include "mcp/tools/catalog.hpp"

namespace fw::mcp::exchanges {

namespace {

// Answers with the ids this settled: the given one first, then other waiting approvals that a new
// grant covers, or an empty list when the id no longer waits. `forSeconds` and `grant` count only
// together and with `allow`.
Result<Json> mcp_approval_respond(Call& call) {
  auto id = call.arg<std::string>("id");
  auto allow = call.arg<bool>("allow");
  auto for_seconds = call.optional_arg<uint64_t>("forSeconds");
  auto grant = call.optional_arg<std::string>("grant");
  return answer_approval(call.app(), call.state<McpState>(), id, allow, for_seconds, std::move(grant));
}

// A missing password means that the user cancelled, which the waiting tool call tells apart from
// no answer at all.
Result<Json> mcp_password_respond(Call& call) {
  auto id = call.arg<std::string>("id");
  auto password = call.optional_arg<std::string>("password");
  answer_password(call.state<McpState>(), id, std::move(password));
  // Must follow the reads above, since it clears the arguments they come from, the password among
  // them.
  call.wipe_arguments();
  return Json(nullptr);
}

// With `ok` false, `value` should be the error text as a string; anything else, including a
// missing value, gives a general message.
Result<Json> mcp_call_respond(Call& call) {
  auto id = call.arg<std::string>("id");
  auto ok = call.arg<bool>("ok");
  auto value = call.optional_arg<Json>("value").value_or(Json(nullptr));
  answer_window_call(call.state<McpState>(), id, ok, std::move(value));
  // The answer may carry resolved secret values; the caller holds its own.
  call.wipe_arguments();
  return Json(nullptr);
}

Result<Json> mcp_pending_approvals(Call& call) { return pending_approvals(call.state<McpState>()); }

Result<Json> mcp_grants(Call& call) { return list_grants(call.state<McpState>()); }

// Answers null without reporting whether the key named a grant.
Result<Json> mcp_revoke_grant(Call& call) {
  auto key = call.arg<std::string>("key");
  revoke_grant(call.app(), call.state<McpState>(), key);
  return Json(nullptr);
}

// A failed read of the stored log becomes the command's error, not an empty list.
Result<Json> mcp_log(Call& call) {
  (void)call.state<McpState>();
  return read_activity_log(call.app());
}

// On an error, the memory log is already empty while the stored one may remain.
Result<Json> mcp_clear_log(Call& call) {
  (void)call.state<McpState>();
  FW_TRY_STATUS(clear_activity_log(call.app()));
  return Json(nullptr);
}

Result<Json> mcp_tool_catalog(Call&) { return tool_catalog(); }

Result<Json> mcp_set_notes_folders(Call& call) {
  set_notes_folders(call.arg<std::vector<NotesFolderRef>>("folders"));
  return Json(nullptr);
}

// The commands that respond can be Sync because they only hand over a value; the long wait takes
// place in the tool call that asked.
constexpr CommandSpec kCommands[] = {
    {"mcp_approval_respond", CommandKind::Sync, mcp_approval_respond},
    {"mcp_password_respond", CommandKind::Sync, mcp_password_respond},
    {"mcp_call_respond", CommandKind::Sync, mcp_call_respond},
    {"mcp_pending_approvals", CommandKind::Sync, mcp_pending_approvals},
    {"mcp_grants", CommandKind::Sync, mcp_grants},
    {"mcp_revoke_grant", CommandKind::Sync, mcp_revoke_grant},
    {"mcp_log", CommandKind::Sync, mcp_log},
    {"mcp_clear_log", CommandKind::Sync, mcp_clear_log},
    {"mcp_tool_catalog", CommandKind::Sync, mcp_tool_catalog},
    {"mcp_set_notes_folders", CommandKind::Sync, mcp_set_notes_folders},
};

}  // namespace

// Shares its name with the life-cycle commands' function; the nested namespace keeps the two
// apart.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::mcp::exchanges
