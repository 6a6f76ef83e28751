// The jsonl_ commands of remote copies: growing, status, stop and cache reset.
// A prefetch runs in its own command's task and answers when it ends; the
// window polls its status meanwhile.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "jsonl/jsonl_remote.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl::remote {

namespace {

Result<Json> jsonl_extend_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(std::string info, jsonl_extend(call.state<JsonlFiles>(), id));
  call.answer_text(std::move(info));
  return Json(nullptr);
}

Result<Json> jsonl_prefetch_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(jsonl_prefetch(call.state<JsonlFiles>(), id));
  return Json(nullptr);
}

Result<Json> jsonl_prefetch_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(jsonl_prefetch_cancel(call.state<JsonlFiles>(), id));
  return Json(nullptr);
}

Result<Json> jsonl_prefetch_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(nlohmann::ordered_json status, jsonl_prefetch_status(call.state<JsonlFiles>(), id));
  return Json(status);
}

Result<Json> jsonl_reset_cache_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(jsonl_reset_cache(call.state<JsonlFiles>(), id));
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"jsonl_extend", CommandKind::Async, jsonl_extend_command},
    {"jsonl_prefetch", CommandKind::Async, jsonl_prefetch_command},
    {"jsonl_prefetch_cancel", CommandKind::Async, jsonl_prefetch_cancel_command},
    {"jsonl_prefetch_status", CommandKind::Async, jsonl_prefetch_status_command},
    {"jsonl_reset_cache", CommandKind::Async, jsonl_reset_cache_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::jsonl::remote
