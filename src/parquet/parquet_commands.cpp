// The Parquet viewer's commands for local files: open and close, window and
// cell reads, column and row-group statistics. Each copies the Handle out of
// the registry and works on the copy without holding any lock; the file
// work runs on the command's worker thread.
#include <algorithm>
#include <chrono>
#include <exception>

#include "app/command.hpp"
#include "parquet/parquet_read.hpp"
#include "parquet/parquet_service.hpp"
#include "parquet/parquet_state.hpp"
#include "parquet/parquet_stats.hpp"
#include "viewer/records.hpp"

namespace fw::parquet {

namespace {

// The page and statistics builders return OrderedJson while a command answers with Json, so their
// results pass through here last.
Json to_json(const OrderedJson& j) { return Json(j); }

// A failure the blocking work threw (out of memory, …) becomes the
// command's "… task failed" sentence instead of ending the process.
template <class F>
Result<Json> guarded(const char* what, F&& body) {
  try {
    return body();
  } catch (const ArgumentFailure&) {
    // Handlers are tried in order, so this one has to stand before the std::exception one, which
    // would otherwise take an ArgumentFailure derived from it and word it as a failed task.
    throw;
  } catch (const std::exception& e) {
    return fail(std::string(what) + " task failed: " + e.what());
  }
}

constexpr const char* kRemoteNotYet =
    "Opening Parquet files from a URL is not available in this build. Download the file and open the local copy.";

Result<Json> parquet_open_command(Call& call) {
  const auto source = call.arg<viewer::Source>("source");
  auto& handles = call.state<ParquetHandles>();
  auto t0 = std::chrono::steady_clock::now();
  if (!source.is_local()) return fail(kRemoteNotYet);
  return guarded("Open", [&]() -> Result<Json> {
    FW_TRY(auto file, parquet_open_local(source.path));
    std::string id = make_parquet_id();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The info is built while the file is still owned here, because the next line moves it into
    // the handle. The same id goes into the reply and the registry, which is how later commands
    // find the handle.
    OrderedJson info = parquet_file_info(id, *file, static_cast<uint32_t>(elapsed.count()));
    parquet_insert_handle(handles, id, Handle::open(std::move(file)));
    return to_json(info);
  });
}

Result<Json> parquet_close_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  auto& handles = call.state<ParquetHandles>();
  auto removed = parquet_remove_handle(handles, id);
  // An unknown or already closed id is no error: the reply is null either way. The handle leaves
  // the registry first, so later commands cannot find it, and the flags then reach work still
  // running on a copy of it.
  if (removed) {
    removed->filter_cancel->store(true);
    removed->export_cancel->store(true);
    if (auto cache = removed->file->byte_cache) {
      // Both fields change under the cache's mutex, so other code that takes the lock sees either
      // none or both of the changes.
      std::lock_guard lock(cache->mutex);
      cache->closed = true;
      cache->cached_bytes = 0;
    }
  }
  return Json(nullptr);
}

Result<Json> parquet_read_window_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto start = call.arg<uint64_t>("start");
  const auto limit = call.arg<uint32_t>("limit");
  const auto columns = call.arg<std::vector<uint64_t>>("columns");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  if (file.kind != SourceKind::Local) return fail(kRemoteNotYet);
  return guarded("Read", [&]() -> Result<Json> {
    ParquetPage page;
    if (auto filter = parquet_filter_snapshot(handle)) {
      // A window of the matches: `start` counts matches. The limit is
      // clamped like an unfiltered window's, so one read stays bounded.
      uint64_t k = filter->matches.size();
      // The start is capped at the match count before the limit is added, so the sum cannot wrap
      // and the iterators stay inside the vector. With 10 matches, start 8 and limit 5 give 8 and
      // 10, two rows; start 20 gives 10 and 10, an empty window.
      uint64_t lo = std::min(start, k);
      uint64_t hi = std::min(k, lo + std::min<uint64_t>(limit, kMaxWindowRows));
      std::vector<uint64_t> rows(filter->matches.begin() + static_cast<long>(lo),
                                 filter->matches.begin() + static_cast<long>(hi));
      FW_TRY(page, read_rows_local(file, file.label, start, rows, columns));
    } else {
      FW_TRY(page, read_window_local(file, file.label, start, limit, columns));
    }
    // Staged edits are laid over the page after either kind of read, so filtered and plain windows
    // both show them.
    overlay_parquet_edits(page, *parquet_edit_snapshot(handle), file);
    return to_json(parquet_page_json(page));
  });
}

Result<Json> parquet_get_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  auto edits = parquet_edit_snapshot(handle);
  // A staged edit answers before the file is touched, so an edited cell shows its pending text. An
  // entry without a full text gives null, as a null cell read from the file does.
  auto staged = edits->staged.find({row, column});
  if (staged != edits->staged.end()) return staged->second.full ? Json(*staged->second.full) : Json(nullptr);
  const ParquetFile& file = *handle.file;
  if (file.kind != SourceKind::Local) return fail(kRemoteNotYet);
  return guarded("Read", [&]() -> Result<Json> {
    FW_TRY(auto text, parquet_cell_text(file, file.label, row, column));
    return text ? Json(*text) : Json(nullptr);
  });
}

Result<Json> parquet_column_stats_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  return guarded("Stats", [&]() -> Result<Json> { return to_json(build_column_stats(*handle.file)); });
}

Result<Json> parquet_row_group_stats_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto leaf = call.arg<uint64_t>("leafIndex");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  return to_json(build_row_group_stats(*handle.file, leaf));
}

constexpr CommandSpec kCommands[] = {
    {"parquet_open", CommandKind::Async, parquet_open_command},
    {"parquet_close", CommandKind::Async, parquet_close_command},
    {"parquet_read_window", CommandKind::Async, parquet_read_window_command},
    {"parquet_get_cell", CommandKind::Async, parquet_get_cell_command},
    {"parquet_column_stats", CommandKind::Async, parquet_column_stats_command},
    {"parquet_row_group_stats", CommandKind::Async, parquet_row_group_stats_command},
};

}  // namespace

// The span points into a constant array of static storage, so it stays valid after the call.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::parquet
