// The Parquet viewer's commands for local files: open and close, window and
// cell reads, column and row-group statistics. Each copies the Handle out of
// the registry and works on the copy without holding any lock; the file
// work runs on the command's worker thread.
#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "app/command.hpp"
#include "app/task.hpp"
#include "parquet_viewer/parquet_command_util.hpp"
#include "parquet_viewer/parquet_filter.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/parquet_state.hpp"
#include "parquet_viewer/parquet_stats.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/records.hpp"

namespace fw::parquet {

namespace {

// Gives 0 for a local file or one without a byte cache, so a caller can take two readings and
// subtract them without asking what kind of file it has.
uint64_t remote_fetched_bytes(const ParquetFile& file) {
  return file.kind == SourceKind::Remote && file.byte_cache ? byte_cache_fetched_bytes(*file.byte_cache) : 0;
}

Json to_json(const OrderedJson& j) { return Json(j); }

// Opens a local path or a remote URL and answers the file's info record under a new id. The handle
// enters the registry as the last step before the answer, so an open that fails on the way leaves
// no entry behind.
Result<Json> parquet_open_command(Call& call) {
  const auto source = call.arg<viewer::Source>("source");
  auto& handles = call.state<ParquetHandles>();
  // Taken before the open, so the reported milliseconds include the network work of a remote file.
  auto t0 = std::chrono::steady_clock::now();
  return guarded("Open", [&]() -> Result<Json> {
    std::shared_ptr<ParquetFile> file;
    if (source.is_local()) {
      FW_TRY(file, parquet_open_local(source.path));
    } else {
      // A refused URL returns here, before anything is opened, remembered or registered.
      FW_TRY_STATUS(viewer::check_remote_url(source.url));
      FW_TRY(file, parquet_remote_open(source.url));
      // The close command forgets this record by the same label, so the label must not change
      // while the file is open.
      remember_remote_parquet({file->label, file->metadata, file->arrow_schema, file->byte_cache, file->file_size});
    }
    std::string id = make_parquet_id();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    OrderedJson info = parquet_file_info(id, *file, static_cast<uint32_t>(elapsed.count()));
    // The info record above had to be built first: this line moves `file` into the handle and
    // leaves the local pointer empty.
    parquet_insert_handle(handles, id, Handle::open(std::move(file)));
    return to_json(info);
  });
}

// Takes the entry out of the registry first and then signals through the removed handle. An id
// that is not there answers null just like a real close, so closing twice is no error.
Result<Json> parquet_close_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  auto& handles = call.state<ParquetHandles>();
  auto removed = parquet_remove_handle(handles, id);
  if (removed) {
    // A running scan holds the same flag object through its own copy of the pointer, so this store
    // reaches it although the entry is already gone.
    removed->filter_cancel->store(true);
    removed->export_cancel->store(true);
    if (auto cache = removed->file->byte_cache) byte_cache_close(*cache);
    if (removed->file->kind == SourceKind::Remote) forget_remote_parquet(removed->file->label);
  }
  return Json(nullptr);
}

// Answers one page of rows, taken from the whole file or, with a filter installed, from the list
// of matches. Staged edits are laid over the page before it is sent.
Result<Json> parquet_read_window_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto start = call.arg<uint64_t>("start");
  const auto limit = call.arg<uint32_t>("limit");
  const auto columns = call.arg<std::vector<uint64_t>>("columns");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  const ParquetFile& file = *handle.file;
  return guarded("Read", [&]() -> Result<Json> {
    ParquetPage page;
    // First of two readings around the read; their difference is what the page reports as
    // downloaded.
    const uint64_t fetched_before = remote_fetched_bytes(file);
    // The snapshot stays as it is for the rest of this command. A scan that publishes a longer
    // list swaps the pointer in the slot and does not alter the list held here.
    if (auto filter = parquet_filter_snapshot(handle)) {
      // A window of the matches: `start` counts matches. The limit is
      // clamped like an unfiltered window's, so one read stays bounded.
      uint64_t k = filter->matches.size();
      // With 10 matches, start 8 and limit 5 (and a window maximum of at least 5), lo is 8 and hi
      // is min(10, 13) = 10, so two rows are read. A start of 50 gives lo = hi = 10 and an empty
      // list instead of iterators past the end.
      uint64_t lo = std::min(start, k);
      uint64_t hi = std::min(k, lo + std::min<uint64_t>(limit, kMaxWindowRows));
      std::vector<uint64_t> rows(filter->matches.begin() + static_cast<long>(lo),
                                 filter->matches.begin() + static_cast<long>(hi));
      // A remote read is planned before it is made: the plan names the row groups and bytes it
      // needs, and a refusal returns before the rows are read. If check_columns does not accept
      // the column list, there is no plan and the read below deals with the list itself.
      if (file.kind == SourceKind::Remote && check_columns(file, columns)) {
        RowSetPlan plan = plan_row_set(file, rows, columns);
        FW_TRY_STATUS(refuse_large_download(file, plan.row_groups, columns, plan.bytes));
      }
      FW_TRY(page, read_rows_local(file, file.label, start, rows, columns));
    } else {
      if (file.kind == SourceKind::Remote && check_columns(file, columns)) {
        WindowPlan plan = plan_window(file, start, limit, columns);
        FW_TRY_STATUS(refuse_large_download(file, plan.row_groups, columns, plan.bytes));
      }
      FW_TRY(page, read_window_local(file, file.label, start, limit, columns));
    }
    const uint64_t fetched_after = remote_fetched_bytes(file);
    // Both readings are unsigned, so the comparison keeps the subtraction from wrapping round; a
    // counter that did not grow reports 0.
    page.bytes_downloaded = fetched_after > fetched_before ? fetched_after - fetched_before : 0;
    // The edit snapshot is taken here, after the read, so a cell staged while the file was being
    // read already shows in this page.
    overlay_parquet_edits(page, *parquet_edit_snapshot(handle), file);
    return to_json(parquet_page_json(page));
  });
}

// Looks among the staged edits first: an edited cell is answered from memory and the file is not
// read at all.
Result<Json> parquet_get_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  auto edits = parquet_edit_snapshot(handle);
  auto staged = edits->staged.find({row, column});
  // A staged value without full text goes out as JSON null, the same answer a cell of the file
  // gets when it has no text.
  if (staged != edits->staged.end()) return staged->second.full ? Json(*staged->second.full) : Json(nullptr);
  const ParquetFile& file = *handle.file;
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

// ---- filter ---------------------------------------------------------------

// Puts a fresh filter cancel flag into the registry entry of `id` (if still
// there) and answers it. The entry is replaced whole, so copies that other
// commands took stay unchanged.
std::shared_ptr<std::atomic<bool>> renew_filter_cancel(ParquetHandles& handles, const std::string& id) {
  // A new object rather than a reset of the old one: a late cancel aimed at the previous run still
  // lands on that run's flag and cannot stop the new one.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(handles.mutex);
  auto it = handles.items.find(id);
  if (it != handles.items.end()) {
    // Copy, change, then swap the pointer. Both copies still point to the same filter slot, so a
    // result installed through an older copy of the handle reaches later readers too.
    auto next = std::make_shared<Handle>(*it->second);
    next->filter_cancel = flag;
    it->second = std::move(next);
  }
  // Answered even when the entry is gone. The caller then holds a flag that no entry has, and a
  // scan run with it installs no final result.
  return flag;
}

// Null and an empty result differ: null means no filter, so windows read the whole file, while an
// empty result means a filter without matches, so windows have no rows.
void install_filter(const Handle& handle, std::shared_ptr<const FilterResult> result) {
  std::lock_guard lock(handle.filter->mutex);
  handle.filter->value = std::move(result);
}

// Serves a finished scan and an empty spec alike, so the page gets the same closing event whether
// or not there was anything to scan.
OrderedJson filter_done_event(const FilterResult& r, uint64_t rows_total, uint32_t elapsed_ms) {
  OrderedJson e;
  e["type"] = "done";
  e["matches"] = r.matches.size();
  e["rowsScanned"] = r.rows_scanned;
  e["rowsTotal"] = rows_total;
  e["rowGroupsSkipped"] = r.row_groups_skipped;
  e["rowGroupsTotal"] = r.row_groups_total;
  e["truncated"] = r.truncated;
  e["elapsedMs"] = elapsed_ms;
  return e;
}

void send_event(const Channel& channel, const OrderedJson& event) {
  try {
    channel.send(to_json(event));
  } catch (const std::exception&) {
    // A page that went away does not stop the scan.
  }
}

// Publishes growing copies of the result and reports progress, at an
// interval that grows with the matches (each publication copies the list).
class FilterThrottle {
 public:
  // The clock starts here, so the first report waits a full interval and a scan that ends sooner
  // sends just its closing event.
  FilterThrottle(Handle handle, std::shared_ptr<std::atomic<bool>> cancel, Channel channel, const FilterPlan& plan)
      : handle_(std::move(handle)),
        cancel_(std::move(cancel)),
        channel_(std::move(channel)),
        rows_to_scan_(plan.rows_to_scan),
        groups_to_scan_(plan.row_groups_kept),
        last_(std::chrono::steady_clock::now()) {}

  // Called from within the scan, so it runs on the scan's thread and returns at once while the
  // interval is not over. Matches are published before the event goes out, so a page that hears of
  // a count can already read those rows.
  void operator()(const FilterResult& r, uint64_t groups_done) {
    auto now = std::chrono::steady_clock::now();
    auto interval = std::chrono::milliseconds(filter_progress_interval_ms(r.matches.size()));
    if (now - last_ < interval) return;
    last_ = now;
    if (r.matches.size() != published_ && !cancel_->load()) {
      install_filter(handle_, std::make_shared<const FilterResult>(r));
      published_ = r.matches.size();
    }
    OrderedJson e;
    e["type"] = "progress";
    e["rowsScanned"] = r.rows_scanned;
    e["rowsToScan"] = rows_to_scan_;
    // The published count, not the current one: the page is not told of matches that a window
    // cannot return yet.
    e["matches"] = published_;
    e["rowGroupsDone"] = groups_done;
    e["rowGroupsToScan"] = groups_to_scan_;
    send_event(channel_, e);
  }

 private:
  Handle handle_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  Channel channel_;
  uint64_t rows_to_scan_, groups_to_scan_;
  // Length of the list last installed. It starts at 0, which agrees with the empty result the
  // start command installs before the scan.
  uint64_t published_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// Makes the same plan the start command would make for this spec, but scans nothing and leaves the
// installed filter alone.
Result<Json> parquet_filter_preview_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<ParquetFilterSpec>("spec");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  return to_json(filter_plan_json(plan_parquet_filter(*handle.file, spec)));
}

// Runs a whole filter within one call: stop the previous run, publish an empty result, scan while
// publishing growing results, then install the final one. The matches do not come back in the
// answer; the page learns the counts from events and reads the rows through the window command.
Result<Json> parquet_filter_start_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<ParquetFilterSpec>("spec");
  Channel channel = call.channel("onEvent");
  auto& handles = call.state<ParquetHandles>();
  FW_TRY(Handle handle, parquet_handle(handles, id));
  const ParquetFile& file = *handle.file;
  if (spec.empty()) {
    install_filter(handle, nullptr);
    FilterResult none;
    none.row_groups_total = file.num_row_groups();
    send_event(channel, filter_done_event(none, file.num_rows(), 0));
    return Json(nullptr);
  }
  handle.filter_cancel->store(true);  // a scan still running on the old flag stops
  // From here on the cancel command finds the new flag, because it looks the entry up again. The
  // pointer also serves as this run's identity in the ownership check after the scan.
  auto cancel = renew_filter_cancel(handles, id);
  FilterPlan plan = plan_parquet_filter(file, spec);
  auto t0 = std::chrono::steady_clock::now();
  // Published before the scan so the previous filter's matches leave the view at once. Until the
  // first growing copy arrives, a window shows no rows rather than unfiltered ones.
  auto empty = std::make_shared<FilterResult>();
  empty->row_groups_total = file.num_row_groups();
  install_filter(handle, empty);
  FilterThrottle throttle(handle, cancel, channel, plan);
  std::optional<Result<FilterResult>> scanned;
  try {
    // The flag is passed by reference; the shared pointer in this function keeps it alive for the
    // whole scan, even after another command gives the entry a new one.
    scanned.emplace(parquet_filter_scan(file, file.label, spec, *cancel,
                                        [&](const FilterResult& r, uint64_t done) { throttle(r, done); }));
  } catch (...) {
    return fail("Filter task failed: " + fault_text("a Parquet filter:"));
  }
  if (!*scanned) {
    OrderedJson e;
    e["type"] = "failed";
    e["message"] = scanned->message();
    send_event(channel, e);
    return fail(scanned->message());
  }
  // Moves the result out, so `scanned` must not be read for its matches after this line.
  auto result = std::make_shared<const FilterResult>(std::move(**scanned));
  // Install only while this run still owns the entry's flag: the file is
  // open and no newer filter or clear has started since.
  // The check and the install happen under the registry lock so that a
  // filter started in between cannot be overwritten (lock order: registry,
  // then filter slot; nothing takes them the other way round).
  {
    std::lock_guard lock(handles.mutex);
    auto it = handles.items.find(id);
    // Compares the flag pointers, not their values. A plain cancel leaves the entry's flag in
    // place, so a cancelled run still installs the matches it found so far. A clear or a newer
    // filter has put another flag there, and this run's result is dropped.
    if (it != handles.items.end() && it->second->filter_cancel == cancel) install_filter(*it->second, result);
  }
  // Looked at after the install, so the closing event goes out when the final result can already
  // be read.
  if (cancel->load()) {
    OrderedJson e;
    e["type"] = "cancelled";
    e["matches"] = result->matches.size();
    e["rowsScanned"] = result->rows_scanned;
    send_event(channel, e);
  } else {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    send_event(channel, filter_done_event(*result, file.num_rows(), static_cast<uint32_t>(elapsed.count())));
  }
  return Json(nullptr);
}

// Does no more than set the flag and does not wait. The start command, still running on its own
// thread, sends the cancelled event when the scan returns.
Result<Json> parquet_filter_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  handle.filter_cancel->store(true);
  return Json(nullptr);
}

// Replacing the flag matters as much as setting it. With the old flag left in the entry, the
// cancelled scan would pass its ownership check at the end and put its partial matches back after
// the clear.
Result<Json> parquet_filter_clear_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  auto& handles = call.state<ParquetHandles>();
  FW_TRY(Handle handle, parquet_handle(handles, id));
  handle.filter_cancel->store(true);
  renew_filter_cancel(handles, id);
  install_filter(handle, nullptr);
  return Json(nullptr);
}

// Installs a row list chosen by the caller as though a filter had found it, and answers how many
// rows were kept. Windows, status and later filters then treat it like a scan's result.
Result<Json> parquet_filter_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  auto rows = call.arg<std::vector<uint64_t>>("rows");
  auto& handles = call.state<ParquetHandles>();
  FW_TRY(Handle handle, parquet_handle(handles, id));
  const ParquetFile& file = *handle.file;
  // A scan still running would replace these rows with its own when it ends.
  handle.filter_cancel->store(true);
  renew_filter_cancel(handles, id);
  const uint64_t total = file.num_rows();
  // Sorting has to come before std::unique, which removes equal neighbours only. In a file of 10
  // rows the list 7, 3, 12, 3 loses 12, is sorted to 3, 3, 7 and ends as 3, 7, so the answer is 2.
  std::erase_if(rows, [&](uint64_t r) { return r >= total; });
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  auto result = std::make_shared<FilterResult>();
  result->matches = std::move(rows);
  result->row_groups_total = file.num_row_groups();
  // Counted before `result` is moved into the slot, after which the local pointer is null.
  const uint64_t n = result->matches.size();
  install_filter(handle, std::move(result));
  return Json(n);
}

// Everything about the filter comes from one snapshot, so the numbers belong together even while a
// scan publishes. `active` is what tells a filter without matches from no filter, as both report
// 0.
Result<Json> parquet_filter_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(Handle handle, parquet_handle(call.state<ParquetHandles>(), id));
  auto r = parquet_filter_snapshot(handle);
  OrderedJson j;
  j["active"] = static_cast<bool>(r);
  j["matches"] = r ? r->matches.size() : 0;
  j["truncated"] = r ? r->truncated : false;
  j["rowsScanned"] = r ? r->rows_scanned : 0;
  j["rowGroupsSkipped"] = r ? r->row_groups_skipped : 0;
  j["rowGroupsTotal"] = r ? r->row_groups_total : handle.file->num_row_groups();
  return to_json(j);
}

// A new command needs a row here besides its function: the functions are in the unnamed namespace,
// and this table is the way out of it.
constexpr CommandSpec kCommands[] = {
    {"parquet_open", CommandKind::Async, parquet_open_command},
    {"parquet_close", CommandKind::Async, parquet_close_command},
    {"parquet_read_window", CommandKind::Async, parquet_read_window_command},
    {"parquet_get_cell", CommandKind::Async, parquet_get_cell_command},
    {"parquet_column_stats", CommandKind::Async, parquet_column_stats_command},
    {"parquet_row_group_stats", CommandKind::Async, parquet_row_group_stats_command},
    {"parquet_filter_preview", CommandKind::Async, parquet_filter_preview_command},
    {"parquet_filter_start", CommandKind::Async, parquet_filter_start_command},
    {"parquet_filter_cancel", CommandKind::Async, parquet_filter_cancel_command},
    {"parquet_filter_clear", CommandKind::Async, parquet_filter_clear_command},
    {"parquet_filter_rows", CommandKind::Async, parquet_filter_rows_command},
    {"parquet_filter_status", CommandKind::Async, parquet_filter_status_command},
};

}  // namespace

// The span points into an array with static storage, so it stays valid for the life of the
// program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::parquet
