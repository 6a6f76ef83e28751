// The Parquet viewer's export commands: the export with progress on its
// channel, its cancel, and the file name proposed to the save dialog.
#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/task.hpp"
#include "parquet_viewer/parquet_command_util.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_state.hpp"

namespace fw::parquet::exports {

namespace {

// Swallows what a failing send throws, so progress calls made from inside the export cannot end it
// through the channel.
void send_event(const Channel& channel, const OrderedJson& event) {
  try {
    channel.send(Json(event));
  } catch (const std::exception&) {
    // A page that went away does not stop the export.
  }
}

// Runs the export to its end before returning, so the progress callback may hold locals by
// reference. A failed run is told twice, as an event and as the command's error; a cancelled one
// counts as success, and only its event tells it from a finished one.
Result<Json> parquet_export_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto options = call.arg<ExportOptions>("options");
  Channel channel = call.channel("onEvent");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  // The rows installed now, also while a filter is still running.
  const std::shared_ptr<const FilterResult> filter = parquet_filter_snapshot(handle);
  // The flag belongs to the handle and stays set after a cancel; without this reset the next
  // export would stop early.
  handle.export_cancel->store(false);
  const auto t0 = std::chrono::steady_clock::now();
  // Counting from the start means an export done within 100 ms sends no progress, only its closing
  // event.
  auto last_event = t0;
  ExportProgress progress = [&](uint64_t written, uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    // With batches written at 40, 130 and 200 ms, only the one at 130 is reported; the next can go
    // out from 230 ms.
    if (now - last_event < std::chrono::milliseconds(100)) return;
    last_event = now;
    OrderedJson e;
    e["type"] = "progress";
    e["rowsWritten"] = written;
    e["rowsTotal"] = total;
    send_event(channel, e);
  };
  std::optional<Result<ExportRun>> run;
  try {
    // The local `filter` pointer keeps the matches alive for the whole run, even if another filter
    // result is installed meanwhile.
    run.emplace(parquet_export_run(file, file.label, options, filter ? &filter->matches : nullptr,
                                   *handle.export_cancel, progress));
  } catch (...) {
    return fail("Export task failed: " + fault_text("a Parquet export:"));
  }
  if (!*run) {
    OrderedJson e;
    e["type"] = "failed";
    e["message"] = run->message();
    send_event(channel, e);
    return fail(run->message());
  }
  OrderedJson e;
  if ((*run)->cancelled) {
    e["type"] = "cancelled";
    e["rowsWritten"] = (*run)->rows_written;
  } else {
    struct stat st;
    // Read after the run has returned, so the size is that of the closed file; 0 when stat fails.
    const uint64_t bytes = ::stat(options.path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    e["type"] = "done";
    e["rowsWritten"] = (*run)->rows_written;
    e["bytes"] = bytes;
    e["path"] = options.path;
    e["elapsedMs"] = ms_since(t0);
  }
  send_event(channel, e);
  return Json(nullptr);
}

Result<Json> parquet_export_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  // Only raises the flag and returns at once; the running export sends the `cancelled` event
  // itself when it stops.
  handle.export_cancel->store(true);
  return Json(nullptr);
}

Result<Json> parquet_suggest_filename_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto format = call.arg<ExportFormat>("format");
  const auto matches_only = call.arg<bool>("matchesOnly");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  return Json(parquet_export_filename(handle.file->label, format, matches_only, std::time(nullptr)));
}

constexpr CommandSpec kCommands[] = {
    {"parquet_export", CommandKind::Async, parquet_export_command},
    {"parquet_export_cancel", CommandKind::Async, parquet_export_cancel_command},
    {"parquet_suggest_filename", CommandKind::Async, parquet_suggest_filename_command},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the life of the
// program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::parquet::exports
