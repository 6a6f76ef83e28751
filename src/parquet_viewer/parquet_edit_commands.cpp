// The parquet_ commands of staged edits and saves. Each copies the Handle
// out of the registry and works on the copy; the edit state is read from a
// snapshot and changed copy-on-write, so no lock is held during file work.
#include <exception>
#include <mutex>
#include <set>

#include "app/command.hpp"
#include "app/log.hpp"
#include "app/task.hpp"
#include "parquet_viewer/parquet_command_util.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_state.hpp"

namespace fw::parquet::edits {

namespace {

constexpr const char* kReadOnly =
    "This file was opened over the network and is read-only. Export it, then open the local copy to edit.";
constexpr const char* kSubsetOverwrite =
    "Saving a subset of the rows cannot overwrite the original — every row left out would be lost. Choose a new "
    "file to write it to.";
constexpr const char* kRemoteWriteBack =
    "This file was opened over the network and cannot be written back. Use Save As to write the edited copy to a "
    "local file.";
constexpr const char* kSaveRunning =
    "A save of this file is already running. Wait for it to finish, or cancel it, before saving again.";

Json to_json(const OrderedJson& j) { return Json(j); }

void send_event(const Channel& channel, const Json& event) {
  try {
    channel.send(event);
  } catch (const std::exception&) {
    // A page that went away does not stop the save.
  }
}

Result<Json> edit_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  return to_json(edit_status_json(parquet_edit_counts(handle)));
}

// Answers the value in the file beside the staged one, if there is one. The edit snapshot is taken
// after the read, so a change staged in the meantime is included.
Result<Json> cell_editor_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  FW_TRY(auto field, parquet_column_info(file, column));
  return guarded("Read", [&]() -> Result<Json> {
    FW_TRY(auto cell, read_cell_local(file, file.label, row, column));
    auto snapshot = parquet_edit_snapshot(handle);
    FW_TRY(auto record, parquet_cell_editor_text(*field, row, column, cell, *snapshot));
    return to_json(record);
  });
}

Result<Json> row_editor_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  if (file.kind == SourceKind::Remote) {
    // Even a single row can mean fetching large parts of its row group, so a remote file is
    // planned as a one-row window and put to the size check before the read.
    WindowPlan plan = plan_window(file, row, 1, {});
    FW_TRY_STATUS(refuse_large_download(file, plan.row_groups, {}, plan.bytes));
  }
  return guarded("Read", [&]() -> Result<Json> {
    FW_TRY(auto batch, read_row_local(file, file.label, row));
    auto snapshot = parquet_edit_snapshot(handle);
    FW_TRY(auto record, parquet_row_editor_json(*file.arrow_schema, row, batch, *snapshot));
    return to_json(record);
  });
}

// Stages one value in memory; the file on disk stays as it is until a save. The cheap checks come
// first, and the value is staged after it has been parsed for the column's type. A missing `value`
// argument means null, which is not the same as an empty text.
Result<Json> set_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  const auto value = call.optional_arg<std::string>("value");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  if (file.kind != SourceKind::Local) return fail(kReadOnly);
  // Rows count from 0, so in a file of 5 rows 4 is the last one accepted and 5 is refused.
  if (row >= file.num_rows())
    return fail("Row " + std::to_string(row) + " is past the end of this file (" + std::to_string(file.num_rows()) +
                " rows).");
  FW_TRY(auto field, parquet_column_info(file, column));
  FW_TRY(StagedValue staged, parse_parquet_cell(*field, value));
  // Copied first, because the next line moves `staged` into the edit state and the answer still
  // needs the text.
  auto display = staged.display;
  parquet_stage_cell(handle, row, column, std::move(staged));
  return to_json(edited_cell_json(row, column, display));
}

// Needs no check of the row or column: a cell that is not staged is simply not found, and the
// answer is the current counts either way.
Result<Json> revert_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  parquet_unstage_cell(handle, row, column);
  return to_json(edit_status_json(parquet_edit_counts(handle)));
}

// Answers the state after the call: true when the row is now marked as deleted, false when the
// mark was taken off. Cells staged in that row are kept.
Result<Json> toggle_delete_row_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  if (file.kind != SourceKind::Local) return fail(kReadOnly);
  if (row >= file.num_rows()) return fail("Row " + std::to_string(row) + " is past the end of this file.");
  return Json(parquet_toggle_deleted(handle, row));
}

Result<Json> deleted_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  auto snapshot = parquet_edit_snapshot(handle);
  Json rows = Json::array();
  for (uint64_t r : snapshot->deleted) rows.push_back(r);  // the set is ascending
  return rows;
}

// Drops staged cells and deletion marks together, then answers counts read after the change.
Result<Json> discard_edits_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  parquet_clear_edits(handle);
  return to_json(edit_status_json(parquet_edit_counts(handle)));
}

// Sends the display text, which may be shortened for long values; the whole text is available
// through the command that reads a single cell.
Result<Json> edited_cells_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  auto snapshot = parquet_edit_snapshot(handle);
  Json cells = Json::array();
  for (const auto& [key, staged] : snapshot->staged)  // ordered by row, then column
    cells.push_back(to_json(edited_cell_json(key.first, key.second, staged.display)));
  return cells;
}

// ---- save -----------------------------------------------------------------------------------

// The handles with a save running (by their edit slot, which every copy of
// one Handle shares). Two saves of one file at once would share its cancel
// flag and race to rename over the same target.
std::mutex g_saving_mutex;
// The addresses are just compared, not followed. An address cannot come back for another file
// while it is listed, because the save holds a copy of the Handle, and with it the edit slot,
// longer than its SaveSlot.
std::set<const void*> g_saving;

// Marks a file as being saved for as long as the object lives. The constructor does not fail when
// another save holds the mark, so the caller must ask taken() before going on.
class SaveSlot {
 public:
  explicit SaveSlot(const void* key) : key_(key) {
    std::lock_guard lock(g_saving_mutex);
    // insert answers false for a key that is already there. Test and entry are one step under the
    // lock, so of two saves starting together exactly one gets the mark.
    taken_ = g_saving.insert(key_).second;
  }
  ~SaveSlot() {
    // A slot that lost must leave the key alone, since it belongs to the save still running.
    if (!taken_) return;
    std::lock_guard lock(g_saving_mutex);
    g_saving.erase(key_);
  }
  // A copy would erase the key a second time and could release the mark of a later save.
  SaveSlot(const SaveSlot&) = delete;
  SaveSlot& operator=(const SaveSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  const void* key_;
  bool taken_ = false;
};

// After the open file was replaced, its old footer no longer describes the
// bytes on disk: the registry entry gets the new file's model, and the
// filter result (row numbers of the old file) is dropped. When the new file
// cannot be opened the entry is closed rather than left reading with stale
// offsets.
void refresh_after_overwrite(ParquetHandles& handles, const std::string& id, const Handle& handle) {
  // Done before the registry lock is taken, so other commands need not wait for the file to be
  // opened.
  auto reopened = parquet_open_local(handle.file->label);
  // Asks a scan of the old file to stop. Should it end later all the same, the new flag put into
  // the entry below keeps it from installing its final result.
  handle.filter_cancel->store(true);
  std::lock_guard lock(handles.mutex);
  auto it = handles.items.find(id);
  // The file may have been closed while the save ran. Copies of one Handle share the edit slot, so
  // another pointer here means the entry is not the one that was saved.
  if (it == handles.items.end() || it->second->edits != handle.edits) return;
  if (!reopened) {
    log::info("fennowick::parquet::parquet_edit_commands",
              "closing a saved file that no longer opens: " + reopened.message());
    handles.items.erase(it);
    return;
  }
  // The copy carries the edit slot over, while file, filter slot and filter flag are new. Clearing
  // the old filter slot would not be enough: commands still working on the old file share it and
  // could publish old row numbers into it.
  auto next = std::make_shared<Handle>(*it->second);
  next->file = std::move(*reopened);
  next->filter = std::make_shared<SnapshotSlot<FilterResult>>();
  next->filter_cancel = std::make_shared<std::atomic<bool>>(false);
  it->second = std::move(next);
}

// Writes the file with its staged edits to a new destination or over itself. Every refusal comes
// before parquet_save_run, so a refused save has written nothing; after an overwrite the registry
// entry is moved on to the new file.
Result<Json> save_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto dest = call.optional_arg<std::string>("dest");
  const auto rows = call.optional_arg<SaveRows>("rows").value_or(SaveRows{});
  Channel channel = call.channel("onEvent");
  auto& handles = call.state<ParquetHandles>();
  FW_TRY(Handle handle, parquet_handle(handles, id));
  const ParquetFile& file = *handle.file;
  // The save works from this one snapshot, so the written rows belong to a single state of the
  // edits.
  auto snapshot = parquet_edit_snapshot(handle);
  // Held until the function returns by whichever path, which includes the refresh after an
  // overwrite. It is declared after `handle` and so released before the edit slot it is keyed by.
  SaveSlot slot(handle.edits.get());
  if (!slot.taken()) return fail(kSaveRunning);
  // Cleared after the slot is taken, not before: the copies of a Handle share this flag, and a
  // refused second save would otherwise undo a cancel meant for the running one.
  handle.save_cancel->store(false);
  // Runs after the reset, so a cancel stored by the hook is still set when the save begins.
  if (test_hooks::save_started) test_hooks::save_started(*handle.save_cancel);
  // Holds for a new destination as well. A subset passes without edits, because leaving rows out
  // is itself a change.
  if (!rows.is_subset() && snapshot->staged.empty() && snapshot->deleted.empty())
    return fail("There is nothing to save.");
  if (rows.is_subset() && !dest) return fail(kSubsetOverwrite);
  if (file.kind != SourceKind::Local && !dest) return fail(kRemoteWriteBack);
  // Without a destination the label serves as the path. The check above has already turned away
  // files that are not local.
  const std::string target = dest ? *dest : file.label;
  // A destination that is the open file under another name is an
  // overwrite: a subset written there would lose every row left out.
  if (rows.is_subset() && same_existing_file(file.label, target)) return fail(kSubsetOverwrite);

  ProgressThrottle throttle([&](uint64_t written, uint64_t total) {
    Json e;
    e["type"] = "progress";
    e["rows"] = written;
    e["total"] = total;
    send_event(channel, e);
  });
  std::optional<Result<SaveReport>> saved;
  try {
    saved.emplace(parquet_save_run(file, file.label, target, *snapshot, rows, *handle.save_cancel,
                                   [&](uint64_t w, uint64_t t) { throttle(w, t); }));
  } catch (...) {
    return fail("Save task failed: " + fault_text("a Parquet save:"));
  }
  // Returns before the edits are cleared, so after a failed save they are still staged and the
  // save can be tried again.
  if (!*saved) {
    Json e;
    e["type"] = "failed";
    e["message"] = saved->message();
    send_event(channel, e);
    return fail(saved->message());
  }
  const SaveReport& report = **saved;
  // Goes by the save's report and not by whether `dest` was given, since a destination can also
  // name the open file. After a save to another file the edits stay staged on the open one.
  if (report.overwrote) {
    parquet_clear_edits(handle);
    refresh_after_overwrite(handles, id, handle);
  }
  Json e;
  e["type"] = "done";
  e["report"] = save_report_json(report);
  // Sent last, when the registry entry has been refreshed, so a page that reads again on this
  // event gets the new file.
  send_event(channel, e);
  return Json(nullptr);
}

// A save clears this flag when it starts, so a cancel sent while none is running does not stop the
// next one.
Result<Json> save_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  handle.save_cancel->store(true);
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"parquet_edit_status", CommandKind::Async, edit_status_command},
    {"parquet_cell_editor", CommandKind::Async, cell_editor_command},
    {"parquet_row_editor", CommandKind::Async, row_editor_command},
    {"parquet_set_cell", CommandKind::Async, set_cell_command},
    {"parquet_revert_cell", CommandKind::Async, revert_cell_command},
    {"parquet_toggle_delete_row", CommandKind::Async, toggle_delete_row_command},
    {"parquet_deleted_rows", CommandKind::Async, deleted_rows_command},
    {"parquet_discard_edits", CommandKind::Async, discard_edits_command},
    {"parquet_edited_cells", CommandKind::Async, edited_cells_command},
    {"parquet_save", CommandKind::Async, save_command},
    {"parquet_save_cancel", CommandKind::Async, save_cancel_command},
};

}  // namespace

// Has the same name as the function of the viewer's own commands; the nested namespace keeps the
// two tables apart.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::parquet::edits
