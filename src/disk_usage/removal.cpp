/*
 * Decides whether scanned items may be removed, removes them, and keeps the stored scan tree in
 * step with the disk. trash_marked takes a snapshot of the tree under the state lock, passes each
 * marked path through removal_guard, removes it with trash_item or delete_item, and works out how
 * many hard-linked bytes were really freed. change_stored_tree then makes the matching edit under
 * the lock, provided the generation is still that of the snapshot, and hands the result to
 * save_in_background. locked_items and reveal_item leave the tree as it is: one lists protected
 * folders, the other shows an item in the file manager.
 */
#include "disk_usage/removal.hpp"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "base/sole_owner.hpp"
#include "disk_usage/classify.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/platform/dir_reader.hpp"
#include "disk_usage/platform/item_fd.hpp"
#include "disk_usage/platform/trash.hpp"
#include "disk_usage/platform/volume_rules.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/saved_scan.hpp"
#include "disk_usage/text.hpp"
#include "disk_usage/views.hpp"

namespace fw::disk_usage {

namespace {

constexpr std::string_view kDataVolume = "/System/Volumes/Data";

// realpath needs each component to exist, so a missing path gives nullopt just as an unreadable
// one does. The buffer must hold PATH_MAX bytes.
std::optional<fs::path> canonical_of(const fs::path& p) {
  char resolved[PATH_MAX];
  if (!::realpath(p.c_str(), resolved)) return std::nullopt;
  return fs::path(resolved);
}

// The forms under which the home folder can be named.
std::vector<fs::path> home_folder_forms(const std::optional<fs::path>& home) {
  std::vector<fs::path> forms;
  if (!home || home->empty()) return forms;
  const fs::path& h = *home;
  forms.push_back(h);
  if (auto c = canonical_of(h); c && !paths_equal(*c, h)) forms.push_back(*c);
  // On macOS a home of /Users/me is also reachable as /System/Volumes/Data/Users/me. The long form
  // is added for the short one, and a home given in the long form gets /Users/me added.
  if (platform::kHostVolumeRules == platform::VolumeRules::MacOS && h.is_absolute()) {
    forms.push_back(fs::path(std::string(kDataVolume)) / h.relative_path());
    if (path_has_prefix(h, std::string(kDataVolume)))
      forms.push_back(fs::path("/") / normalized(h).lexically_relative(std::string(kDataVolume)));
  }
  return forms;
}

bool strictly_inside(const fs::path& path, const fs::path& folder) {
  return path_has_prefix(path, folder) && !paths_equal(path, folder);
}

// "/" is its own parent, and a bare name such as "a" has an empty one; both count as a root.
bool is_disk_root(const fs::path& path) {
  fs::path n = normalized(path);
  return n.parent_path().empty() || n == n.parent_path();
}

// A device number that differs from the parent's marks a mount point. lstat keeps a link that
// points to another disk from counting as one, while the parent is followed because its target is
// where the entry lives. When either cannot be read the answer is false, and a missing item is
// then reported by hold_item.
bool is_other_disk(const fs::path& path) {
  struct stat item, parent;
  if (::lstat(path.c_str(), &item) != 0) return false;
  fs::path n = normalized(path);
  if (n.parent_path().empty() || n == n.parent_path()) return true;
  if (::stat(n.parent_path().c_str(), &parent) != 0) return false;
  return item.st_dev != parent.st_dev;
}

// The system folder (by prefix) that holds the path while the root is not
// inside that same folder.
bool under_system_folder(const fs::path& path, const fs::path& root) {
  // If "/usr" is among the prefixes, "/usr/lib/x" is held back in a scan of "/" but not in a scan
  // of "/usr/lib", where the user chose to look inside that folder.
  for (std::string_view prefix : kProtectedPrefixes) {
    fs::path p{std::string(prefix)};
    if (path_has_prefix(path, p) && !path_has_prefix(root, p)) return true;
  }
  return false;
}

}  // namespace

// The first rule that refuses supplies the sentence, so the order of the checks decides which
// reason the user reads; nullopt means that no rule objects.
std::optional<std::string> removal_guard(const fs::path& path, const fs::path& root,
                                         const std::optional<fs::path>& home) {
  if (path.empty()) return "That path is empty.";
  if (!strictly_inside(path, root)) return "Only items inside the scanned folder can be removed.";
  if (is_disk_root(path)) return "The disk root cannot be removed.";
  std::vector<fs::path> forms = home_folder_forms(home);
  for (const fs::path& h : forms)
    if (paths_equal(path, h)) return "Your home folder cannot be removed.";
  // Only the direct parent of the home folder is covered: a home of /srv/people/me protects
  // /srv/people here, but not /srv.
  for (const fs::path& h : forms)
    if (paths_equal(path, normalized(h).parent_path())) return "The users folder cannot be removed.";
  for (std::string_view u : kUsersFolders)
    if (paths_equal(path, fs::path(std::string(u)))) return "The users folder cannot be removed.";
  // Items inside the home folder skip the system and mount folder rules, so a home that itself
  // lies below a protected prefix can still be tidied. The home folder as a whole was refused
  // above.
  bool in_home = false;
  for (const fs::path& h : forms) in_home |= strictly_inside(path, h);
  if (!in_home) {
    bool system = under_system_folder(path, root);
    for (std::string_view m : kMountFolders) system |= paths_equal(path, fs::path(std::string(m)));
    // The folder that holds the item, with every link on the way resolved,
    // is judged too: a path that only reaches a system folder through a link
    // is refused like that folder.
    if (!system) {
      fs::path n = normalized(path);
      if (auto parent = canonical_of(n.parent_path())) {
        // The last name stays unresolved because a removal acts on a link itself and not on its
        // target. With /data/l linking to /usr, /data/l/bin is judged as /usr/bin, but /data/l as
        // /data/l.
        fs::path real = *parent / n.filename();
        bool real_in_home = false;
        for (const fs::path& h : forms) real_in_home |= strictly_inside(real, h);
        // The root is resolved too, so that both sides are compared in the same form; a root that
        // cannot be resolved is used as given.
        auto real_root = canonical_of(root).value_or(root);
        if (!real_in_home && under_system_folder(real, real_root)) system = true;
      }
    }
    if (system) return "System folders are left alone. Packages and the operating system own them.";
  }
  if (is_other_disk(path)) return "That folder is another disk. Unmount it instead of removing it.";
  if (is_cloud_folder(path))
    return "This is a cloud folder. Removing it can delete files from the cloud. The size shown is only the space on "
           "this disk.";
  return std::nullopt;
}

// Without a known home folder the list of its forms is empty, so the rules built on it drop out
// and the fixed lists still apply.
std::optional<std::string> removal_guard(const fs::path& path, const fs::path& root) {
  auto home = paths::home_dir();
  return removal_guard(path, root, home ? std::optional<fs::path>(*home) : std::nullopt);
}

// An empty `expected` skips the identity check. The held item lives until the call returns, which
// keeps its parent descriptor open during the move.
Status trash_item(const fs::path& path, const std::optional<LinkId>& expected) {
  FW_TRY(platform::HeldItem item, platform::hold_item(path, expected));
  return platform::trash_move(path, item);
}

Status delete_item(const fs::path& path, const std::optional<LinkId>& expected) {
  FW_TRY(platform::HeldItem item, platform::hold_item(path, expected));
  return platform::delete_held(item);
}

void save_in_background(const fs::path& root, bool one_filesystem, ScanSummary summary, std::optional<Marker> marker,
                        std::shared_ptr<const ScanNode> tree) {
  auto file = saved_scan_path(root);
  if (!file) return;
  // The task may run after the caller has returned, so it owns everything it reads. Its shared
  // pointer keeps the tree alive and unchanged, because change_stored_tree edits a copy while
  // someone else holds the tree.
  const Status started = runtime::start_detached([file = *file, root, one_filesystem, summary = std::move(summary),
                                                  marker = std::move(marker), tree = std::move(tree)] {
    if (auto cache = paths::cache_dir()) (void)paths::ensure_private_dir(*cache);
    save_scan(file, root, one_filesystem, summary, marker, *tree);
  });
  if (!started)
    std::fprintf(stderr, "Could not save the scan of %s: %s\n", path_text(root).c_str(), started.message().c_str());
}

// Returns nullopt and changes nothing when a scan is running, the generation has moved on, or no
// tree or summary is stored. Crumbs are child indices, so against a tree of another generation
// they could point at different nodes.
std::optional<ScanSummary> change_stored_tree(DiskUsageState& state, uint64_t generation,
                                              const std::function<void(ScanNode&)>& change) {
  std::shared_ptr<const ScanNode> shared;
  ScanSummary summary;
  fs::path root;
  bool one_filesystem = true;
  std::optional<Marker> marker;
  {
    std::lock_guard lock(state.mutex);
    if (state.scanning || state.generation != generation || !state.tree || !state.summary) return std::nullopt;
    // The pointer is moved, not copied: a copy would leave a second owner in `state`, and
    // sole_owner could not report a single one. state.tree stays empty until the new tree is put
    // back below, all under the lock.
    std::shared_ptr<ScanNode> tree = std::move(state.tree);
    // Work in place when no reader holds the tree, else on a copy.
    if (!sole_owner(tree)) tree = std::make_shared<ScanNode>(*tree);
    change(*tree);
    // An edit leaves the totals of the folders above it stale, so they are rebuilt before the
    // children are sorted and before the summary is filled from the tree.
    aggregate_totals(*tree);
    sort_children(*tree);
    classify_folder(*tree);
    summary = *state.summary;
    // The new number turns away Crumbs taken before this edit, whose indices removal and sorting
    // may have shifted. At UINT64_MAX it stays put instead of wrapping to 0.
    if (state.generation != UINT64_MAX) ++state.generation;
    summary.generation = state.generation;
    set_summary_totals(summary, *tree);
    refresh_volume_space(summary, state.root);
    state.tree = tree;
    state.summary = summary;
    // These copies let the save start after the lock is released, so writing the file does not
    // hold up other users of the state.
    shared = tree;
    root = state.root;
    one_filesystem = state.one_filesystem;
    marker = state.marker;
  }
  // The saved file keeps the marker of the scan the tree came from, so the
  // next update replays every change since that scan.
  save_in_background(root, one_filesystem, summary, std::move(marker), std::move(shared));
  return summary;
}

std::optional<ScanSummary> apply_removals(DiskUsageState& state, uint64_t generation, std::vector<Crumbs> removed) {
  return change_stored_tree(state, generation, [&](ScanNode& tree) { remove_at(tree, std::move(removed)); });
}

namespace {

// A hard-linked file inside a marked item: the bytes the tree counts at
// this link (0 at a copy) and what the file is now.
struct LinkedInside {
  LinkId id;
  uint64_t counted = 0;
  uint64_t links = 0;  // its link count just before the removal
  uint64_t allocated = 0, apparent = 0;
};
struct LinkInsideTotal {
  LinkedInside file;
  uint64_t counted = 0;  // over every removed link
};

// Walks down to the files and records the hard-linked ones. A file that is gone or has another
// identity by now is left out, since its present link count says nothing about the file the tree
// counted.
void collect_linked(const ScanNode& node, const std::string& path, bool apparent, std::vector<LinkedInside>& out) {
  if (node.is_dir()) {
    for (const ScanNode& c : node.children) collect_linked(c, join_name(path, c.name), apparent, out);
    return;
  }
  if (node.kind != kKindFile || (!node.link_id && !node.link_copy)) return;
  auto id = node.link_id.seen();
  platform::ListedEntry e;
  if (!id || platform::stat_path(path.c_str(), false, e) != 0 || e.file_id != id->file_id || e.device != id->device)
    return;
  // `apparent` picks the same kind of size the marks are summed in, so trash_marked can subtract
  // these bytes from an item's total.
  out.push_back({*id, apparent ? node.own_apparent : node.own_allocated, e.link_count, e.allocated, e.apparent});
}

// Gives the bytes of each hard-linked file whose carrying link went to the
// first of its copies left in the tree (one walk; each file is taken out of
// `waiting` once placed).
void carry_over(ScanNode& node, std::map<LinkId, LinkedInside>& waiting) {
  if (waiting.empty()) return;
  if (node.is_dir()) {
    for (ScanNode& c : node.children) carry_over(c, waiting);
    return;
  }
  if (!node.link_copy) return;
  auto id = node.link_id.seen();
  auto it = id ? waiting.find(*id) : waiting.end();
  if (it == waiting.end()) return;
  // This copy becomes the carrying link, with the sizes read before the removal. Dropping the
  // entry from `waiting` leaves further copies at zero, so the file is counted once. Only the leaf
  // is set here because change_stored_tree rebuilds the folder totals afterwards.
  node.link_copy = false;
  node.link_id = *id;
  node.own_allocated = it->second.allocated;
  node.own_apparent = it->second.apparent;
  waiting.erase(it);
}

}  // namespace

// The lock is held for the snapshot and for the final edit, not while items are being removed. If
// a scan is running or the generation has changed by the end, `summary` stays empty even though
// the items are gone from the disk.
Result<TrashResult> trash_marked(DiskUsageState& state, std::vector<Crumbs> marks, bool apparent, bool permanent) {
  if (marks.size() > kMaxMarks)
    return fail("Mark the folder that contains these items instead of thousands of separate files.");
  std::shared_ptr<const ScanNode> tree;
  fs::path root;
  uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    if (state.scanning)
      return fail(permanent ? "Wait for the scan to finish before deleting anything."
                            : "Wait for the scan to finish before moving anything to the Trash.");
    if (!state.tree) return fail("Scan a folder first.");
    tree = state.tree;
    root = state.root;
    generation = state.generation;
  }
  MarkSummary marked = mark_summary(*tree, root, std::move(marks), apparent);
  // The identity the scan saw of every item, kept before the tree goes.
  std::vector<std::optional<LinkId>> seen;
  std::vector<fs::path> paths;
  // The hard-linked files of each item, read before anything goes: a link
  // frees its file's bytes only when it is the last one.
  std::vector<std::vector<LinkedInside>> linked(marked.items.size());
  for (size_t i = 0; i < marked.items.size(); ++i) {
    const MarkedItem& m = marked.items[i];
    const ScanNode* n = node_at(*tree, m.crumbs);
    seen.push_back(n ? n->link_id.seen() : std::nullopt);
    paths.push_back(path_along(*tree, root, m.crumbs));
    if (n) collect_linked(*n, paths.back().string(), apparent, linked[i]);
  }
  // Letting go of the snapshot here allows change_stored_tree to find itself the sole owner and
  // edit in place; otherwise it would have to copy the whole tree.
  tree.reset();
  if (marked.items.empty()) return fail("Nothing is marked.");

  auto home_result = paths::home_dir();
  std::optional<fs::path> home = home_result ? std::optional<fs::path>(*home_result) : std::nullopt;
  TrashResult out;
  std::vector<Crumbs> removed;
  std::vector<size_t> removed_items;  // indices into marked.items
  for (size_t i = 0; i < marked.items.size(); ++i) {
    MarkedItem& m = marked.items[i];
    const fs::path& path = paths[i];
    // A refusal or a failure is noted for its item and the loop goes on, so one successful result
    // can hold both trashed and failed items.
    if (auto refusal = removal_guard(path, root, home)) {
      out.failed.push_back({m.path, *refusal});
      continue;
    }
    Status done = permanent ? delete_item(path, seen[i]) : trash_item(path, seen[i]);
    if (!done) {
      out.failed.push_back({m.path, done.message()});
      continue;
    }
    removed.push_back(m.crumbs);
    // Grows in step with out.trashed, so entry k in one belongs to entry k in the other. The index
    // i cannot serve for that once an item has been skipped.
    removed_items.push_back(i);
    out.trashed.push_back({m.path, m.bytes});
  }
  // Links removed of each hard-linked file; one whose links are not all
  // gone frees nothing, and its bytes pass to a link left in the tree.
  std::map<LinkId, std::pair<uint64_t, LinkInsideTotal>> files;
  for (size_t i : removed_items)
    for (const LinkedInside& f : linked[i]) {
      auto& [count, total] = files[f.id];
      ++count;
      // The last record wins and nothing is lost: link count and sizes belong to the file, and
      // they were read before the first removal. Only `counted` differs from link to link, so it
      // is summed.
      total.file = f;
      total.counted = sat_add(total.counted, f.counted);
    }
  // Files that keep a link, and of those the ones whose carrying link went.
  std::set<LinkId> surviving;
  std::map<LinkId, LinkedInside> to_carry;
  for (const auto& [id, entry] : files) {
    const auto& [count, total] = entry;
    // With 3 links and 2 of them removed, 2 < 3 and the file survives; with both of 2 links
    // removed, its bytes are free. The link count comes from the file system, so links outside the
    // scanned folder keep a file alive too.
    if (count >= total.file.links) continue;
    surviving.insert(id);
    // A zero sum means that the carrying link was not among those removed, so no bytes have to
    // move.
    if (total.counted > 0) to_carry.emplace(id, total.file);
  }
  // An item of 10 MB holding 4 MB of a file that survives elsewhere is reported as 6 MB. The
  // saturating subtraction stops at 0 if the two sums disagree.
  for (size_t k = 0; k < out.trashed.size(); ++k) {
    uint64_t kept = 0;
    for (const LinkedInside& f : linked[removed_items[k]])
      if (surviving.contains(f.id)) kept = sat_add(kept, f.counted);
    out.trashed[k].bytes = sat_sub(out.trashed[k].bytes, kept);
    out.freed = sat_add(out.freed, out.trashed[k].bytes);
  }
  if (!removed.empty())
    out.summary = change_stored_tree(state, generation, [&](ScanNode& stored) {
      // The removal runs first so that carry_over cannot choose a copy that is about to go. A file
      // whose other links all lie outside the tree finds no copy and stays unplaced.
      remove_at(stored, std::move(removed));
      carry_over(stored, to_carry);
    });
  return out;
}

Result<std::vector<LockedItem>> locked_items(DiskUsageState& state) {
  FW_TRY(CurrentScan scan, current_scan(state));
  std::vector<LockedItem> out;
  // A lambda cannot name itself, so it receives itself as `self` to recurse. `crumbs` is shared by
  // all levels; each push has its pop, so it matches the folder being looked at.
  auto walk = [&](auto& self, const ScanNode& node, Crumbs& crumbs, const fs::path& path) -> void {
    for (uint32_t i = 0; i < node.children.size(); ++i) {
      const ScanNode& c = node.children[i];
      if (!c.is_dir()) continue;
      crumbs.push_back(i);
      fs::path p = path / c.name;
      // A protected folder is listed and not entered, so protected folders below it do not appear
      // on their own.
      if (c.is_protected) {
        out.push_back({crumbs, utf8_lossy(c.name), path_text(p), user_folder_kind(p).value_or("protected")});
      } else {
        self(self, c, crumbs, p);
      }
      crumbs.pop_back();
    }
  };
  Crumbs crumbs;
  walk(walk, *scan.tree, crumbs, scan.root);
  return out;
}

namespace {

// Asks the file manager on the session bus to show the item.
bool show_in_file_manager(const fs::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    // g_variant_new uses up the builder, and the call takes over the floating parameters, so only
    // the reply, the URI and the bus are released by hand.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      shown = true;
    }
    g_free(uri);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return shown;
}

}  // namespace

Status reveal_item(DiskUsageState& state, const Crumbs& crumbs) {
  FW_TRY(CurrentScan scan, current_scan(state));
  fs::path path = path_along(*scan.tree, scan.root, crumbs);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail("That item is no longer there.");
  if (show_in_file_manager(path)) return {};
  // No file manager answers on the bus: open the folder that holds it.
  fs::path folder = paths_equal(path, scan.root) && crumbs.empty() ? path : normalized(path).parent_path();
  // For /a/b this opens /a; with empty crumbs the scan root itself is opened, since its parent is
  // not part of the scan.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  // A null URI skips the launch and ends in the error sentence; g_free and g_clear_error both
  // accept the null left in that case.
  bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  g_clear_error(&error);
  if (!opened) return fail("Could not open " + path_text(path));
  return {};
}

}  // namespace fw::disk_usage
