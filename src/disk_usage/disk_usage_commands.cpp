// The Disk Usage commands: each reads its arguments, takes the managed
// DiskUsageState and answers the body's record as JSON or its sentence. A
// scan reports through the global events, not through a channel.
#include "app/command.hpp"
#include "app/paths.hpp"
#include "disk_usage/disk_usage.hpp"
#include "disk_usage/disk_usage_json.hpp"
#include "disk_usage/text.hpp"
#include "disk_usage/unix_clock.hpp"

namespace fw::disk_usage {

namespace {

// Sends a scan's progress and outcome to every window as global events.
class AppScanEvents final : public ScanEvents {
 public:
  // The object is handed to start_scan as a shared_ptr, so it can outlive the command call that
  // made it. It holds the App only by reference, so the App must outlive the last holder.
  explicit AppScanEvents(App& app) : app_(app) {}

  // The generation arrives as its own argument and is put beside the counters, so that a listener
  // can compare it with the number disk_usage_start answered.
  void progress(uint64_t generation, const ScanProgress& p) override {
    Json payload = Json::object();
    payload["generation"] = generation;
    payload["root"] = p.root;
    payload["files"] = p.files;
    payload["dirs"] = p.dirs;
    payload["bytes"] = p.bytes;
    payload["errors"] = p.errors;
    payload["current"] = p.current;
    app_.emit("disk-usage-progress", payload);
  }
  // No generation is added here, since the summary's own JSON form already carries one.
  void ready(const ScanSummary& summary) override { app_.emit("disk-usage-ready", Json(summary)); }
  // A cancelled scan and a failed one share this event name. Only the flag tells them apart, so a
  // listener has to look at it before it shows the message as an error.
  void error(uint64_t generation, bool cancelled, const std::string& message) override {
    Json payload = Json::object();
    payload["generation"] = generation;
    payload["cancelled"] = cancelled;
    payload["message"] = message;
    app_.emit("disk-usage-error", payload);
  }

 private:
  App& app_;
};

// Hands out shared ownership, which start_scan takes, where the other commands borrow a reference
// through call.state for the length of the call. A state that was never registered is treated as a
// setup mistake and goes to fatal, not back to the caller as a failed command.
std::shared_ptr<DiskUsageState> shared_state(Call& call) {
  auto state = call.app().state().shared<DiskUsageState>();
  if (!state) fatal("DiskUsageState is not managed");
  return state;
}

// An empty optional becomes JSON null, so the key or answer is still present and the caller tests
// for null, not for a missing field.
template <class T>
Json optional_to_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Answers the generation alone; the summary follows with the disk-usage-ready event. A caller that
// leaves out "full" gets false, and a refusal by start_scan becomes the command's failure.
Result<Json> disk_usage_start(Call& call) {
  auto path = call.arg<std::string>("path");
  auto one_filesystem = call.arg<bool>("oneFilesystem");
  auto full = call.optional_arg<bool>("full").value_or(false);
  FW_TRY(uint64_t generation,
         start_scan(shared_state(call), std::make_shared<AppScanEvents>(call.app()), path, one_filesystem, full));
  return Json(generation);
}

Result<Json> disk_usage_cancel(Call& call) {
  cancel_scan(call.state<DiskUsageState>());
  return Json(nullptr);
}

Result<Json> disk_usage_status(Call& call) {
  DiskUsageStatus s = scan_status(call.state<DiskUsageState>());
  Json out = Json::object();
  out["scanning"] = s.scanning;
  out["generation"] = s.generation;
  out["root"] = s.root;
  out["summary"] = optional_to_json(s.summary);
  out["error"] = optional_to_json(s.error);
  return out;
}

// There are two ways to get no summary: a failure ends the command with its message, while an
// empty optional is a success that answers null.
Result<Json> disk_usage_open_saved(Call& call) {
  auto path = call.arg<std::string>("path");
  FW_TRY(auto summary, open_saved_scan_of(call.state<DiskUsageState>(), path));
  return optional_to_json(summary);
}

Result<Json> disk_usage_view(Call& call) {
  auto focus = call.arg<Crumbs>("focus");
  auto depth = call.arg<uint32_t>("depth");
  auto metric = call.arg<std::string>("metric");
  auto size = call.arg<std::string>("size");
  auto include_hidden = call.arg<bool>("includeHidden");
  auto filter = call.arg<std::string>("filter");
  auto max_children = call.optional_arg<uint32_t>("maxChildren");
  auto child_skip = call.optional_arg<uint32_t>("childSkip");
  // The local CurrentScan is what the tree is reached through, so it has to stay in scope until
  // the view has been built and turned into JSON.
  FW_TRY(CurrentScan scan, current_scan(call.state<DiskUsageState>()));
  ViewOptions options =
      make_view_options(std::move(focus), depth, metric, size, include_hidden, filter, max_children, child_skip);
  auto view = build_view(*scan.tree, scan.root, options);
  // An empty view means that the focus crumbs lead to no folder of the current tree, as can happen
  // with crumbs taken from an earlier scan.
  if (!view) return fail("That folder is not in this scan.");
  return Json(*view);
}

Result<Json> disk_usage_inspect(Call& call) {
  auto crumbs = call.arg<Crumbs>("crumbs");
  auto metric = call.arg<std::string>("metric");
  auto size = call.arg<std::string>("size");
  auto include_hidden = call.arg<bool>("includeHidden");
  FW_TRY(CurrentScan scan, current_scan(call.state<DiskUsageState>()));
  // Both choices are exact text comparisons with a silent fallback: "apparent" gives true, while
  // "allocated", "Apparent" or a misspelling all give false and are not reported.
  auto item = inspect_item(*scan.tree, scan.root, crumbs, metric == "files", size == "apparent", include_hidden);
  if (!item) return fail("That item is not in this scan.");
  return Json(*item);
}

Result<Json> disk_usage_locate(Call& call) {
  auto path = call.arg<std::string>("path");
  FW_TRY(CurrentScan scan, current_scan(call.state<DiskUsageState>()));
  return Json(locate_path(*scan.tree, scan.root, path));
}

Result<Json> disk_usage_mark_summary(Call& call) {
  auto marks = call.arg<std::vector<Crumbs>>("marks");
  auto size = call.arg<std::string>("size");
  FW_TRY(CurrentScan scan, current_scan(call.state<DiskUsageState>()));
  return Json(mark_summary(*scan.tree, scan.root, std::move(marks), size == "apparent"));
}

Result<Json> disk_usage_findings(Call& call) {
  auto size = call.arg<std::string>("size");
  auto include_hidden = call.arg<bool>("includeHidden");
  auto limit = call.optional_arg<uint32_t>("limit").value_or(kDefaultFindingLimit);
  auto focus = call.optional_arg<Crumbs>("focus").value_or(Crumbs{});
  FW_TRY(CurrentScan scan, current_scan(call.state<DiskUsageState>()));
  // The clock is read once here and passed in, so the whole list is judged against a single
  // moment.
  auto list = findings_at(*scan.tree, scan.root, focus, unix_now_s(), limit, size == "apparent", include_hidden);
  if (!list) return fail("That folder is not in this scan.");
  // Starting from an explicit array makes an empty list answer [], where a default Json would stay
  // null.
  Json out = Json::array();
  for (const Finding& f : *list) out.push_back(Json(f));
  return out;
}

Result<Json> disk_usage_defaults(Call&) {
  Json out = Json::object();
  if (auto home = paths::home_dir()) {
    auto checked = check_scan_folder(home->native());
    // A home folder that fails the check does not fail the command: its unchecked path is answered
    // instead. Null is left for the case where no home folder is known.
    out["home"] = checked ? path_text(*checked) : path_text(*home);
  } else {
    out["home"] = nullptr;
  }
  out["volumes"] = Json::array();
  for (const DriveEntry& d : list_drives()) out["volumes"].push_back(Json(d));
  return out;
}

Result<Json> disk_usage_volume_root(Call& call) {
  auto path = call.arg<std::string>("path");
  // The volume is looked up for the path that check_scan_folder returned, not for the raw
  // argument, and a refused path ends the command before the lookup.
  FW_TRY(fs::path folder, check_scan_folder(path));
  return Json(path_text(volume_root_of(folder)));
}

Result<Json> disk_usage_drive_now(Call& call) { return optional_to_json(drive_now(call.state<DiskUsageState>())); }

// Success does not mean that all marked items are gone. Items that could not be removed are listed
// under "failed" in the result, and only a failure of the whole request takes the error path.
Result<Json> disk_usage_trash(Call& call) {
  auto marks = call.arg<std::vector<Crumbs>>("marks");
  auto size = call.arg<std::string>("size");
  auto permanent = call.arg<bool>("permanent");
  FW_TRY(TrashResult result,
         trash_marked(call.state<DiskUsageState>(), std::move(marks), size == "apparent", permanent));
  return Json(result);
}

Result<Json> disk_usage_locked(Call& call) {
  FW_TRY(auto items, locked_items(call.state<DiskUsageState>()));
  Json out = Json::array();
  for (const LockedItem& i : items) out.push_back(Json(i));
  return out;
}

Result<Json> disk_usage_reveal(Call& call) {
  auto crumbs = call.arg<Crumbs>("crumbs");
  FW_TRY_STATUS(reveal_item(call.state<DiskUsageState>(), crumbs));
  return Json(nullptr);
}

Result<Json> disk_usage_measure(Call& call) {
  auto picked = call.arg<std::vector<Crumbs>>("crumbs");
  App& app = call.app();
  // The callback captures the App and not the Call. Its events carry no generation, and no closing
  // event is sent: the end of a measurement is this command's own answer.
  auto progress = [&app](const std::string& path, uint64_t files, uint64_t bytes) {
    Json payload = Json::object();
    payload["path"] = path;
    payload["files"] = files;
    payload["bytes"] = bytes;
    app.emit("disk-usage-measure-progress", payload);
  };
  FW_TRY(MeasureResult result, measure_folders(call.state<DiskUsageState>(), picked, progress));
  return Json(result);
}

Result<Json> disk_usage_cancel_measure(Call& call) {
  cancel_measure(call.state<DiskUsageState>());
  return Json(nullptr);
}

Result<Json> disk_usage_unreadable(Call& call) {
  FW_TRY(UnreadableList list, unreadable_list(call.state<DiskUsageState>()));
  return Json(list);
}

// Reads no argument and fails on each call with the same fixed sentence, which the caller can show
// as it is.
Result<Json> disk_usage_open_privacy_settings(Call&) { return fail(kNoPrivacySettings); }

// The handlers have internal linkage, so a new one can be called from outside only after it gets a
// row here. The names are separate strings: renaming a function does not change what callers use.
constexpr CommandSpec kCommands[] = {
    {"disk_usage_start", CommandKind::Sync, disk_usage_start},
    {"disk_usage_cancel", CommandKind::Sync, disk_usage_cancel},
    {"disk_usage_status", CommandKind::Sync, disk_usage_status},
    {"disk_usage_open_saved", CommandKind::Async, disk_usage_open_saved},
    {"disk_usage_view", CommandKind::Sync, disk_usage_view},
    {"disk_usage_inspect", CommandKind::Sync, disk_usage_inspect},
    {"disk_usage_locate", CommandKind::Sync, disk_usage_locate},
    {"disk_usage_mark_summary", CommandKind::Sync, disk_usage_mark_summary},
    {"disk_usage_findings", CommandKind::Sync, disk_usage_findings},
    {"disk_usage_defaults", CommandKind::Sync, disk_usage_defaults},
    {"disk_usage_volume_root", CommandKind::Sync, disk_usage_volume_root},
    {"disk_usage_drive_now", CommandKind::Async, disk_usage_drive_now},
    {"disk_usage_trash", CommandKind::Async, disk_usage_trash},
    {"disk_usage_locked", CommandKind::Sync, disk_usage_locked},
    {"disk_usage_reveal", CommandKind::Sync, disk_usage_reveal},
    {"disk_usage_measure", CommandKind::Async, disk_usage_measure},
    {"disk_usage_cancel_measure", CommandKind::Sync, disk_usage_cancel_measure},
    {"disk_usage_unreadable", CommandKind::Sync, disk_usage_unreadable},
    {"disk_usage_open_privacy_settings", CommandKind::Sync, disk_usage_open_privacy_settings},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::disk_usage
