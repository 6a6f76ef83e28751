// The csv_ commands of remote copies and dialect changes. A background fetch
// runs in its own command's task and answers when it ends; the window polls
// its status meanwhile.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "csv/csv_remote.hpp"
#include "csv/csv_state.hpp"

namespace fw::csv::remote {

namespace {

Result<Json> csv_prefetch_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  // A null answer says that the fetch has ended, not that it got everything: its own errors go to
  // the entry's error slot.
  FW_TRY_STATUS(csv_prefetch(call.state<CsvFiles>(), id));
  return Json(nullptr);
}

Result<Json> csv_prefetch_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(csv_prefetch_cancel(call.state<CsvFiles>(), id));
  return Json(nullptr);
}

Result<Json> csv_prefetch_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(nlohmann::ordered_json status, csv_prefetch_status(call.state<CsvFiles>(), id));
  return Json(status);
}

Result<Json> csv_reset_cache_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(csv_reset_cache(call.state<CsvFiles>(), id));
  return Json(nullptr);
}

Result<Json> csv_set_dialect_command(Call& call) {
  SetDialectArgs args;
  args.id = call.arg<std::string>("id");
  // An argument that the window leaves out stays empty, and csv_set_dialect then keeps the current
  // value, so one setting can change alone.
  args.delimiter = call.optional_arg<std::string>("delimiter");
  args.quote = call.optional_arg<std::string>("quote");
  args.has_header = call.optional_arg<bool>("hasHeader");
  FW_TRY(nlohmann::ordered_json info, csv_set_dialect(call.state<CsvFiles>(), args));
  return Json(info);
}

// The csv_prefetch handler blocks until its fetch ends, so cancel and status calls must be able to
// run beside it. A new handler is reachable only through a row in this table.
constexpr CommandSpec kCommands[] = {
    {"csv_prefetch", CommandKind::Async, csv_prefetch_command},
    {"csv_prefetch_cancel", CommandKind::Async, csv_prefetch_cancel_command},
    {"csv_prefetch_status", CommandKind::Async, csv_prefetch_status_command},
    {"csv_reset_cache", CommandKind::Async, csv_reset_cache_command},
    {"csv_set_dialect", CommandKind::Async, csv_set_dialect_command},
};

}  // namespace

// The span points into the table, which has static storage, so it stays valid after the call.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::csv::remote
