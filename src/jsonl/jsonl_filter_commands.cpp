// The jsonl_ commands of the filter group: the plan, a run with its events,
// cancel, clear, and a chosen list of lines shown like a filter result.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl::filters {

namespace {

Result<Json> jsonl_filter_preview_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<FilterSpec>("spec");
  FW_TRY(nlohmann::ordered_json plan, jsonl_filter_preview(call.state<JsonlFiles>(), id, spec));
  return Json(plan);
}

Result<Json> jsonl_filter_start_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<FilterSpec>("spec");
  const Channel channel = call.channel("onEvent");
  // An event the window no longer listens for is the channel's concern.
  FilterEventSink send = [channel](const nlohmann::ordered_json& event) { channel.send(Json(event)); };
  FW_TRY_STATUS(jsonl_filter_start(call.state<JsonlFiles>(), id, spec, send));
  return Json(nullptr);
}

Result<Json> jsonl_filter_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(jsonl_filter_cancel(call.state<JsonlFiles>(), id));
  return Json(nullptr);
}

Result<Json> jsonl_filter_clear_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  jsonl_filter_clear(call.state<JsonlFiles>(), id);
  return Json(nullptr);
}

Result<Json> jsonl_filter_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto rows = call.arg<std::vector<uint64_t>>("rows");
  FW_TRY(uint64_t size, jsonl_filter_rows(call.state<JsonlFiles>(), id, rows));
  return Json(size);
}

constexpr CommandSpec kCommands[] = {
    {"jsonl_filter_preview", CommandKind::Async, jsonl_filter_preview_command},
    {"jsonl_filter_start", CommandKind::Async, jsonl_filter_start_command},
    {"jsonl_filter_cancel", CommandKind::Async, jsonl_filter_cancel_command},
    {"jsonl_filter_clear", CommandKind::Async, jsonl_filter_clear_command},
    {"jsonl_filter_rows", CommandKind::Async, jsonl_filter_rows_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::jsonl::filters
