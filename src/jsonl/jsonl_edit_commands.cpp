// The jsonl_ commands of the edit, save and export group.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_export.hpp"
#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl::edits {

namespace {

// Events go to the call's channel; a failed send is the channel's concern.
EventSink channel_sink(const Channel& channel) {
  // The sink captures the channel by value, so it holds its own copy and does not depend on the
  // reference passed in here.
  return [channel](const nlohmann::ordered_json& event) { channel.send(event); };
}

// The JSON that jsonl_set_line returns is the answer as it stands. A failure there leaves through
// FW_TRY, so the caller gets either a status or an error.
Result<Json> set_line_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto text = call.arg<std::string>("text");
  FW_TRY(Json status, jsonl_set_line(call.state<JsonlFiles>(), id, row, text));
  return status;
}

// The new value arrives as a string whatever kinds the column holds, and it is handed on unparsed:
// any reading of it as JSON is up to jsonl_set_cell.
Result<Json> set_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  const auto value = call.arg<std::string>("value");
  FW_TRY(Json status, jsonl_set_cell(call.state<JsonlFiles>(), id, row, column, value));
  return status;
}

Result<Json> revert_line_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(Json status, jsonl_revert_line(call.state<JsonlFiles>(), id, row));
  return status;
}

Result<Json> discard_edits_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Json status, jsonl_discard_edits(call.state<JsonlFiles>(), id));
  return status;
}

// One command both marks and unmarks a line, so sending it twice is not the same as sending it
// once; the boolean answer tells which state the line ended in. The argument key is "line" here,
// where the set and revert commands use "row".
Result<Json> toggle_delete_line_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto line = call.arg<uint64_t>("line");
  FW_TRY(bool deleted, jsonl_toggle_delete_line(call.state<JsonlFiles>(), id, line));
  return Json(deleted);
}

// With no deleted lines the answer is an empty array, not null, because it is built from a vector.
Result<Json> deleted_lines_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(std::vector<uint64_t> lines, jsonl_deleted_lines(call.state<JsonlFiles>(), id));
  return Json(lines);
}

Result<Json> edit_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Json status, jsonl_edit_status(call.state<JsonlFiles>(), id));
  return status;
}

Result<Json> edited_lines_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Json lines, jsonl_edited_lines(call.state<JsonlFiles>(), id));
  return lines;
}

// What happens during the save reaches the caller as events on the "onEvent" channel; the answer
// itself is null on success and an error otherwise.
Result<Json> save_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(jsonl_save(call.state<JsonlFiles>(), id, channel_sink(channel)));
  return Json(nullptr);
}

// As with a save, the events go to the channel and the answer carries only success or failure.
Result<Json> export_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto options = call.arg<viewer::ExportOptions>("options");
  const Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(jsonl_export(call.state<JsonlFiles>(), id, options, channel_sink(channel)));
  return Json(nullptr);
}

// An export is named by the id of its open file; there is no separate export id to pass.
Result<Json> export_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(jsonl_export_cancel(call.state<JsonlFiles>(), id));
  return Json(nullptr);
}

Result<Json> suggest_filename_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto format = call.arg<viewer::ExportFormat>("format");
  const auto matches_only = call.arg<bool>("matchesOnly");
  FW_TRY(std::string name, jsonl_suggest_filename(call.state<JsonlFiles>(), id, format, matches_only));
  return Json(name);
}

// The strings are the names callers use, so renaming a handler is free but renaming an entry
// breaks its callers.
constexpr CommandSpec kCommands[] = {
    {"jsonl_set_line", CommandKind::Async, set_line_command},
    {"jsonl_set_cell", CommandKind::Async, set_cell_command},
    {"jsonl_revert_line", CommandKind::Async, revert_line_command},
    {"jsonl_discard_edits", CommandKind::Async, discard_edits_command},
    {"jsonl_toggle_delete_line", CommandKind::Async, toggle_delete_line_command},
    {"jsonl_deleted_lines", CommandKind::Async, deleted_lines_command},
    {"jsonl_edit_status", CommandKind::Async, edit_status_command},
    {"jsonl_edited_lines", CommandKind::Async, edited_lines_command},
    {"jsonl_save", CommandKind::Async, save_command},
    {"jsonl_export", CommandKind::Async, export_command},
    {"jsonl_export_cancel", CommandKind::Async, export_cancel_command},
    {"jsonl_suggest_filename", CommandKind::Async, suggest_filename_command},
};

}  // namespace

// The span points into an array of static storage, so it stays valid for the whole run. The edits
// namespace keeps this function apart from fw::jsonl::commands(), which has the same signature.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::jsonl::edits
