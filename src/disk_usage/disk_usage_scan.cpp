/*
 * Runs folder scans on a detached thread and keeps the latest result in one shared state behind a
 * mutex. start_scan checks the folder, raises the generation and hands the thread a ScanJob; the
 * thread picks an earlier tree to reuse, lets prepare_scan build the request and runs it. The
 * result is stored only while the job's generation is still the state's, then reported through the
 * events and written to the saved file. Slow work such as scanning, loading and saving happens
 * outside the lock, so the state is checked again after it.
 */
#include "disk_usage/disk_usage_scan.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "base/sole_owner.hpp"
#include "disk_usage/measure.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/access.hpp"
#include "disk_usage/saved_scan.hpp"
#include "disk_usage/space/volume_aliases.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

// stat follows symbolic links, so a link to a folder is accepted and realpath then replaces it
// with its target.
Result<fs::path> check_scan_folder(std::string_view text) {
  std::string trimmed(trim_unicode_white_space(text));
  if (trimmed.empty()) return fail("Choose a folder to scan.");
  struct stat st;
  if (::stat(trimmed.c_str(), &st) != 0) return fail(trimmed + " does not exist.");
  if (::stat(trimmed.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("Choose a folder, not a file.");
  char resolved[PATH_MAX];
  if (::realpath(trimmed.c_str(), resolved)) return fs::path(resolved);
  // When realpath fails, an absolute text is kept as typed, while a relative one is refused with
  // the error realpath left in errno.
  if (!trimmed.empty() && trimmed[0] == '/') return fs::path(trimmed);
  return fail(os_error_text(errno));
}

namespace {

std::optional<fs::path> saved_scan_folder() {
  auto cache = paths::cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "disk-usage";
}

}  // namespace

std::optional<fs::path> saved_scan_path(const fs::path& root) {
  auto folder = saved_scan_folder();
  if (!folder) return std::nullopt;
  return *folder / saved_scan_file_name(root);
}

void prune_saved_scan_temps() {
  if (auto folder = saved_scan_folder()) remove_stale_scan_temps(*folder);
}

// The reader's reference keeps the tree alive after the state drops it. It also makes
// app_scan_thread copy the tree instead of moving it.
Result<CurrentScan> current_scan(DiskUsageState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.tree) return fail("Scan a folder first.");
  return CurrentScan{state.root, state.tree};
}

namespace {

// End time minus duration, rounded down to whole seconds: 10,000 ms less 2,500 ms gives 7. A
// duration not below the end time gives 0 instead of wrapping around.
uint64_t start_seconds(const ScanSummary& s) {
  return s.scanned_at_ms > s.elapsed_ms ? (s.scanned_at_ms - s.elapsed_ms) / 1000 : 0;
}

// An earlier tree handed from the state to the scan that reuses it.
struct Previous {
  std::shared_ptr<ScanNode> tree;
  std::optional<Marker> marker;
  uint64_t start_s = 0;
};

// Everything the thread needs, held by value or shared pointer, so it takes the state's lock only
// once, to store its outcome.
struct ScanJob {
  std::shared_ptr<DiskUsageState> state;
  std::shared_ptr<ScanEvents> events;
  fs::path root;
  bool one_filesystem = true;
  bool full = false;
  std::optional<Previous> previous;
  // Empty when there is no cache folder; the scan then neither loads nor saves a file.
  std::optional<fs::path> saved_path;
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace

PreparedScan prepare_scan(const fs::path& root, bool one_filesystem, std::optional<ScanNode> previous,
                          const std::optional<Marker>& previous_marker, uint64_t previous_start) {
  std::vector<fs::path> watched = tracked_roots(root);
  PreparedScan prepared;
  // Taken before the scan reads any folder, so changes made while it runs are after the marker and
  // can be replayed next time.
  prepared.marker = current_marker(watched);
  ScanRequest& request = prepared.request;
  request.root = root;
  request.one_filesystem = one_filesystem;
  prepared.origin = "scan";
  if (previous) {
    prepared.origin = "update";
    // Stays empty without a marker or when the replay gives nothing; both cases fall back to
    // Plain. The origin is "update" either way.
    std::optional<ChangeSet> changes;
    if (previous_marker) changes = replay_changes(*previous_marker, watched);
    if (changes) {
      request.reuse.kind = ReuseMode::Kind::Update;
      request.reuse.changed = std::move(changes->changed);
      request.reuse.rescan = std::move(changes->rescan);
    } else {
      request.reuse.kind = ReuseMode::Kind::Plain;
      request.reuse.start_s = previous_start;
    }
    request.previous = std::move(previous);
  }
  AccessPolicy policy = full_disk_access_probe(read_allowed_folders());
  request.allowed_folders = policy.allowed_folders;
  request.protect_check = policy.no_full_disk_access;
  return prepared;
}

namespace {

// The body of the thread "disk-usage-scan" for one generation.
void app_scan_thread(ScanJob job) {
  ::pthread_setname_np(::pthread_self(), "disk-usage-scan");
  const uint64_t g = job.generation;

  std::optional<ScanNode> previous;
  std::optional<Marker> previous_marker;
  uint64_t previous_start = 0;
  // A full scan ignores both sources. Otherwise the tree from memory comes first, and the saved
  // file is read only when the state handed none over.
  if (!job.full) {
    if (job.previous) {
      // Take the tree over when no reader still shares it, else copy it.
      std::shared_ptr<ScanNode> tree = std::move(job.previous->tree);
      // Moving out of a tree that a reader got from current_scan would empty it while it is being
      // read.
      if (sole_owner(tree))
        previous = std::move(*tree);
      else
        previous = *tree;
      previous_marker = job.previous->marker;
      previous_start = job.previous->start_s;
    } else if (job.saved_path) {
      auto wish = job.one_filesystem ? OneFilesystemWish::Yes : OneFilesystemWish::No;
      if (auto loaded = load_saved_scan(*job.saved_path, job.root, wish)) {
        previous = std::move(loaded->tree);
        previous_marker = loaded->header.marker;
        previous_start = start_seconds(loaded->header.summary);
      }
    }
  }

  PreparedScan prepared =
      prepare_scan(job.root, job.one_filesystem, std::move(previous), previous_marker, previous_start);
  ScanRequest& request = prepared.request;
  const std::optional<Marker>& marker = prepared.marker;
  const std::string& origin = prepared.origin;
  request.cancel = job.cancel;
  auto events = job.events;
  // The callback holds its own reference to the events and tags each report with the generation,
  // so the receiver can tell scans apart.
  request.on_progress = [events, g](const ScanProgress& p) {
    if (events) events->progress(g, p);
  };

  // Only the request is moved from; the marker and origin references into `prepared` stay valid
  // below.
  ScanOutcome outcome = run_scan(std::move(request));
  if (outcome.ok()) prune_allowed_folders(outcome.result->root, outcome.result->tree);

  std::optional<ScanSummary> summary;
  std::shared_ptr<ScanNode> tree;
  {
    // The generation check and the store share one lock, so no new start can come between them. An
    // outdated scan leaves without an event or a saved file.
    std::lock_guard lock(job.state->mutex);
    if (job.state->generation != g) return;  // a newer scan owns the state
    job.state->scanning = false;
    if (!outcome.ok()) {
      if (!outcome.failure.cancelled) job.state->error = outcome.failure.message;
    } else {
      summary = build_scan_summary(g, job.one_filesystem, *outcome.result, origin);
      // The local reference keeps the tree alive for save_scan below, even if a new start takes it
      // from the state meanwhile.
      tree = std::make_shared<ScanNode>(std::move(outcome.result->tree));
      job.state->root = outcome.result->root;
      job.state->tree = tree;
      job.state->summary = summary;
      job.state->marker = marker;
      job.state->error.reset();
    }
  }
  // Events are sent after the lock is released, so a handler may call back into functions that
  // take it.
  if (!outcome.ok()) {
    if (job.events) {
      if (outcome.failure.cancelled)
        job.events->error(g, true, "Scan cancelled.");
      else
        job.events->error(g, false, outcome.failure.message);
    }
    return;
  }
  // Reported before saving, so the window does not wait for the file.
  if (job.events) job.events->ready(*summary);
  if (job.saved_path) {
    if (auto cache = paths::cache_dir()) (void)paths::ensure_private_dir(*cache);
    save_scan(*job.saved_path, job.root, job.one_filesystem, *summary, marker, *tree);
  }
}

}  // namespace

Result<uint64_t> start_scan(std::shared_ptr<DiskUsageState> state, std::shared_ptr<ScanEvents> events,
                            std::string_view path, bool one_filesystem, bool full) {
  FW_TRY(fs::path root, check_scan_folder(path));
  ScanJob job;
  job.state = state;
  job.events = std::move(events);
  job.root = root;
  job.one_filesystem = one_filesystem;
  job.full = full;
  {
    std::lock_guard lock(state->mutex);
    // Only a finished tree of the same folder and the same filesystem choice is reused.
    if (!full && !state->scanning && state->tree && paths_equal(state->root, root) &&
        state->one_filesystem == one_filesystem) {
      Previous p;
      // Moved, not copied, so the state keeps no reference and the thread can become the sole
      // owner.
      p.tree = std::move(state->tree);
      p.marker = state->marker;
      p.start_s = state->summary ? start_seconds(*state->summary) : 0;
      job.previous = std::move(p);
    }
    // The old scan keeps its own flag object. Raising that one and storing a new one below means
    // the new scan starts uncancelled while the old one stays cancelled.
    state->scan_cancel->store(true);
    state->measure_cancel->store(true);
    // Stops at the maximum instead of wrapping to 0.
    if (state->generation != UINT64_MAX) ++state->generation;
    state->scan_cancel = std::make_shared<std::atomic<bool>>(false);
    state->scanning = true;
    state->error.reset();
    state->root = root;
    state->summary.reset();
    state->tree.reset();
    state->marker.reset();
    state->one_filesystem = one_filesystem;
    job.generation = state->generation;
  }
  job.saved_path = saved_scan_path(root);
  {
    std::lock_guard lock(state->mutex);
    job.cancel = state->scan_cancel;
  }
  // Copied out first, because the job is moved into the thread.
  const uint64_t generation = job.generation;
  if (auto started = runtime::start_threads([&] { std::thread(app_scan_thread, std::move(job)).detach(); }); !started) {
    // No thread will report this scan: the state says so itself.
    std::lock_guard lock(state->mutex);
    // A newer start may already own the state; its flags must not be overwritten.
    if (state->generation == generation) {
      state->scanning = false;
      state->error = started.message();
    }
    return started.take_error();
  }
  return generation;
}

// Only raises the flag. `scanning` stays true until the thread sees it and reports the
// cancellation under the same generation.
void cancel_scan(DiskUsageState& state) {
  std::lock_guard lock(state.mutex);
  state.scan_cancel->store(true);
}

// All fields are copied under one lock, so they describe the same moment.
DiskUsageStatus scan_status(DiskUsageState& state) {
  std::lock_guard lock(state.mutex);
  DiskUsageStatus s;
  s.scanning = state.scanning;
  s.generation = state.generation;
  s.root = path_text(state.root);
  s.summary = state.summary;
  s.error = state.error;
  return s;
}

Result<std::optional<ScanSummary>> open_saved_scan_of(DiskUsageState& state, std::string_view path) {
  FW_TRY(fs::path folder, check_scan_folder(path));
  {
    std::lock_guard lock(state.mutex);
    if (state.scanning) return std::optional<ScanSummary>();
    // A tree already in memory for this folder wins over the file.
    if (state.tree && paths_equal(state.root, folder)) return state.summary;
  }
  auto file = saved_scan_path(folder);
  if (!file) return std::optional<ScanSummary>();
  auto loaded = load_saved_scan(*file, folder, OneFilesystemWish::Either);
  if (!loaded) return std::optional<ScanSummary>();
  std::lock_guard lock(state.mutex);
  // The file was read without the lock, so a scan may have started meanwhile; it takes precedence.
  if (state.scanning) return std::optional<ScanSummary>();
  if (state.generation != UINT64_MAX) ++state.generation;
  ScanSummary summary = loaded->header.summary;
  summary.generation = state.generation;
  summary.origin = "saved";
  refresh_volume_space(summary, folder);
  state.root = folder;
  state.tree = std::make_shared<ScanNode>(std::move(loaded->tree));
  state.summary = summary;
  state.marker = loaded->header.marker;
  // Taken from the file, so a later start_scan compares its choice with the one this tree was made
  // with.
  state.one_filesystem = loaded->header.one_filesystem;
  state.error.reset();
  return std::optional<ScanSummary>(std::move(summary));
}

std::optional<DriveNow> drive_now(DiskUsageState& state) {
  fs::path root;
  {
    std::lock_guard lock(state.mutex);
    if (!state.tree) return std::nullopt;
    // Copied so that the measuring runs without the lock.
    root = state.root;
  }
  return measure_drive(root);
}

}  // namespace fw::disk_usage
