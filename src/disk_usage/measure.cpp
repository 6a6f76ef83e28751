/*
 * Keeps the list of allowed folders in a JSON file, and scans picked protected folders one at a
 * time to put their trees into the stored scan. measure_folders copies what it needs from the
 * state under its lock, scans without the lock, then passes the results on with the generation it
 * started from. The functions that read or change the list take one mutex and call the `_unlocked`
 * helpers, since that mutex cannot be locked twice by a thread.
 */
#include "disk_usage/measure.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/helpers.hpp"
#include "app/paths.hpp"
#include "base/atomic_file.hpp"
#include "disk_usage/classify.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/access.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/removal.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

std::mutex& allowed_file_mutex() {
  static std::mutex m;
  return m;
}

// All or nothing: a single element that is not a string makes the whole list empty. The caller
// holds the mutex.
std::vector<fs::path> read_unlocked() {
  std::vector<fs::path> out;
  auto file = allowed_folders_file();
  if (!file) return out;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& v : doc)
    if (!v.is_string()) return {};
  for (const auto& v : doc) out.emplace_back(v.get<std::string>());
  return out;
}

// Keeps the first of equal paths and the order: /a, /b, /a becomes /a, /b. Each path is compared
// with all those kept, as paths_equal decides what is equal.
std::vector<fs::path> without_repeats(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const fs::path& f : folders) {
    bool seen = false;
    for (const fs::path& o : out) seen |= paths_equal(o, f);
    if (!seen) out.push_back(f);
  }
  return out;
}

void write_unlocked(const std::vector<fs::path>& folders) {
  auto file = allowed_folders_file();
  if (!file) return;
  nlohmann::json doc = nlohmann::json::array();
  for (const fs::path& f : without_repeats(folders)) {
    // Tested before anything is written, because dump() throws on text that is not UTF-8.
    // Returning here leaves the old file as it was.
    if (!fw::is_valid_utf8(f.native())) return;
    doc.push_back(f.native());
  }
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  (void)write_file_atomically(*file, doc.dump(), 0600);
}

}  // namespace

std::optional<fs::path> allowed_folders_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored like an unset one, and ~/.config is used.
  if (xdg && *xdg == '/') {
    config = xdg;
  } else {
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return config / paths::kIdentifier / "disk-usage-allowed.json";
}

std::vector<fs::path> read_allowed_folders() {
  std::lock_guard lock(allowed_file_mutex());
  return read_unlocked();
}

void write_allowed_folders(const std::vector<fs::path>& folders) {
  std::lock_guard lock(allowed_file_mutex());
  write_unlocked(folders);
}

// Reading, merging and writing happen under one lock. Comparing lengths relies on the file holding
// no repeats, which write_unlocked sees to: 3 entries plus one known and one new give 4 and a
// write, while known ones alone give 3 and none.
void remember_allowed_folders(const std::vector<fs::path>& folders) {
  std::lock_guard lock(allowed_file_mutex());
  std::vector<fs::path> list = read_unlocked();
  size_t before = list.size();
  list.insert(list.end(), folders.begin(), folders.end());
  list = without_repeats(list);
  if (list.size() != before) write_unlocked(list);
}

void prune_allowed_folders(const fs::path& root, const ScanNode& tree) {
  std::lock_guard lock(allowed_file_mutex());
  std::vector<fs::path> list = read_unlocked();
  std::vector<fs::path> kept;
  for (const fs::path& f : list) {
    // An entry that the tree does not contain, such as one outside `root`, gives null and is kept,
    // since this scan says nothing about it.
    const ScanNode* n = find_by_path(tree, root, f);
    if (n && n->read_error) continue;
    kept.push_back(f);
  }
  if (kept.size() != list.size()) write_unlocked(kept);
}

std::optional<ScanSummary> apply_measured_folders(DiskUsageState& state, uint64_t generation,
                                                  std::vector<MeasuredFolder> measured) {
  return change_stored_tree(state, generation, [&](ScanNode& tree) {
    for (MeasuredFolder& f : measured) replace_at(tree, f.crumbs, std::move(f.tree));
  });
}

Result<MeasureResult> measure_folders(DiskUsageState& state, const std::vector<Crumbs>& picked,
                                      const MeasureProgress& progress) {
  std::shared_ptr<const ScanNode> tree;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  fs::path root;
  uint64_t generation = 0;
  bool one_filesystem = true;
  {
    std::lock_guard lock(state.mutex);
    if (state.scanning) return fail("Wait for the scan to finish before measuring a folder.");
    if (!state.tree) return fail("Scan a folder first.");
    tree = state.tree;
    // Each measure puts its own flag into the state, so a cancel meant for an earlier one cannot
    // stop this one.
    state.measure_cancel = cancel;
    root = state.root;
    generation = state.generation;
    one_filesystem = state.one_filesystem;
  }

  std::vector<fs::path> allowed = read_allowed_folders();
  std::vector<fs::path> added;
  MeasureResult out;
  std::vector<MeasuredFolder> measured;
  for (const Crumbs& crumbs : picked) {
    if (cancel->load()) break;
    const ScanNode* node = node_at(*tree, crumbs);
    // Skips crumbs that lead nowhere in this tree, the root itself and folders that are not
    // protected; none of them is reported as refused.
    if (!node || crumbs.empty() || !node->is_protected) continue;
    fs::path path = path_along(*tree, root, crumbs);
    std::string shown = path_text(path);
    platform::DirReader reader;
    // Opening the folder is the access test. A failure lists it as refused and goes on with the
    // next one.
    if (reader.open(path.c_str()) != 0) {
      out.refused.push_back(shown);
      continue;
    }
    // Added before the probe below, so that the policy for this scan already takes the folder into
    // account.
    allowed.push_back(path);
    added.push_back(path);
    ScanRequest request;
    request.root = path;
    request.one_filesystem = one_filesystem;
    AccessPolicy policy = full_disk_access_probe(allowed);
    request.allowed_folders = policy.allowed_folders;
    request.protect_check = policy.no_full_disk_access;
    request.cancel = cancel;
    request.on_progress = [&](const ScanProgress& p) {
      if (progress) progress(shown, p.files, p.bytes);
    };
    ScanOutcome outcome = run_scan(std::move(request));
    if (!outcome.ok()) {
      // A cancel ends the loop, while another failure refuses just this folder. Either way the
      // folder stays in `added`, because it could be opened.
      if (outcome.failure.cancelled) break;
      out.refused.push_back(shown);
      continue;
    }
    measured.push_back({crumbs, std::move(outcome.result->tree)});
  }
  tree.reset();
  // Done before the cancel test, so opened folders are remembered even when the measure is
  // cancelled.
  if (!added.empty()) remember_allowed_folders(added);
  // A cancel discards the trees already measured: with three folders picked and a cancel during
  // the third, none of them enters the stored tree.
  if (cancel->load()) {
    out.cancelled = true;
    return out;
  }
  if (!measured.empty()) out.summary = apply_measured_folders(state, generation, std::move(measured));
  return out;
}

// The lock is needed because measure_folders replaces the flag's pointer under it.
void cancel_measure(DiskUsageState& state) {
  std::lock_guard lock(state.mutex);
  state.measure_cancel->store(true);
}

}  // namespace fw::disk_usage
