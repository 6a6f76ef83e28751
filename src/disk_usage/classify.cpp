/*
 * Labels a scanned folder tree with a category and a reclaim reason per node, and answers path
 * questions about cloud folders and a user's personal folders. classify_folder is the way in: it
 * works out a starting category and reason for the top-level folders, then classify_subtree
 * carries both down, a node's own signal replacing the inherited category while a reason, once
 * found, holds for the whole subtree below. Name lookups share lower-case tables built on first
 * use and not changed afterwards, so worker threads read them without a lock. The path predicates
 * keep no state and decide from path text and the home folder.
 */
#include "disk_usage/classify.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/saturating.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

// The category number is the index into the table, so the order here must follow the kCat values;
// a number past the end reads as "other".
std::string_view category_text(uint8_t c) {
  static constexpr std::array<std::string_view, 9> kTexts = {"code",  "agent",     "toolchain", "synced", "git",
                                                             "media", "documents", "cache",     "other"};
  return c < kTexts.size() ? kTexts[c] : "other";
}

// Indexed by the reclaim reason in the same way, but a number past the table has no text instead
// of a fallback.
std::optional<std::string_view> reclaim_text(uint8_t r) {
  static constexpr std::array<std::string_view, 9> kTexts = {"regenerable",  "sync_history",  "package_store",
                                                             "build_output", "reinstallable", "sandbox",
                                                             "snapshots",    "trash",         "temporary"};
  if (r < kTexts.size()) return kTexts[r];
  return std::nullopt;
}

namespace {

// The normalised form of a name when it can match one of the (ASCII) table
// names: ASCII letters lowered into `buf`. A name with any other byte, or
// longer than the buffer, can match no table entry.
struct LowerName {
  // Longer than the longest table name; a table entry of more than 32 bytes could never be
  // matched.
  char buf[32];
  size_t len = 0;
  // Stays false on both early returns, where `len` may cover just part of the name, so callers
  // test this before they use view().
  bool usable = false;
  explicit LowerName(std::string_view name) {
    if (name.size() > sizeof buf) return;
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) return;
      buf[len++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    usable = true;
  }
  // Points into `buf`, so the view must not outlive this object.
  std::string_view view() const { return {buf, len}; }
};

// Keys are views of string literals and must be written in lower case, because lookups come
// through LowerName. The first call builds the map, and the language makes that initialisation
// thread-safe, which the workers of classify_folder rely on.
const std::unordered_map<std::string_view, uint8_t>& folder_categories() {
  static const std::unordered_map<std::string_view, uint8_t> map = [] {
    std::unordered_map<std::string_view, uint8_t> m;
    auto add = [&](uint8_t cat, std::initializer_list<std::string_view> names) {
      // emplace keeps the first entry, so a name listed under two categories would stay with the
      // one added earlier.
      for (auto n : names) m.emplace(n, cat);
    };
    add(kCatCode, {"code", "work", "src", "dev", "repos", "sites", "source", "projects", "workspace", "workspaces",
                   "github.com", "gitlab.com", "development"});
    add(kCatAgent, {".pi", ".grok", "tries", ".codex", ".aider", ".claude", ".cursor", ".gemini", ".openai", ".agents",
                    "scratch", ".continue", ".windsurf", "worktrees", "playground", "experiments"});
    add(kCatToolchain,
        {"go",       ".m2",       ".npm",       ".bun",       ".nvm",       ".gem",    ".pnpm",   ".deno",
         ".yarn",    ".java",     ".opam",      ".cargo",     ".pyenv",     ".rbenv",  ".conda",  ".volta",
         ".local",   ".ghcup",    ".stack",     ".julia",     ".rustup",    ".gradle", ".sdkman", ".dotnet",
         ".android", "anaconda3", "miniconda3", ".toolchain", ".pnpm-store"});
    add(kCatSynced, {"mega", "sync", "icloud", "dropbox", "onedrive", "nextcloud", "syncthing", ".stversions",
                     "google drive", "icloud drive"});
    add(kCatGit, {".hg", ".git", ".svn"});
    add(kCatMedia, {"music", "video", "steam", "games", "photos", "videos", "movies", "models", "pictures"});
    add(kCatDocuments, {"books", "notes", "desktop", "document", "download", "obsidian", "documents", "downloads"});
    add(kCatCache, {"cache", ".cache", "caches", ".ccache", ".sccache", "_cacache", "gpucache", "inetcache",
                    "code cache", "__pycache__", "deriveddata", "node_modules", "cachestorage"});
    return m;
  }();
  return map;
}

// Extensions of at most four ASCII letters or digits, packed into one
// number each, so that the test per file is a few integer compares.
constexpr uint32_t pack_extension(std::string_view ext) {
  uint32_t key = 0;
  // One byte per character, first character highest: "png" becomes 0x706E67. A fifth character
  // would push the first one out of the 32 bits.
  for (char c : ext) key = (key << 8) | static_cast<unsigned char>(c);
  return key;
}

const std::vector<uint32_t>& media_extensions() {
  static const std::vector<uint32_t> keys = [] {
    constexpr std::string_view kExts[] = {"ai",   "png",  "jpg",  "gif",  "tif",  "bmp",  "raw", "cr2",
                                          "nef",  "svg",  "psd",  "mp4",  "mov",  "mkv",  "avi", "m4v",
                                          "wmv",  "flv",  "mp3",  "wav",  "aac",  "m4a",  "ogg", "jpeg",
                                          "webp", "heic", "heif", "tiff", "webm", "flac", "aiff"};
    std::vector<uint32_t> v;
    for (auto e : kExts) v.push_back(pack_extension(e));
    // category_for_file_name uses a binary search, which needs the keys in ascending order.
    std::sort(v.begin(), v.end());
    return v;
  }();
  return keys;
}

bool in(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The views point into the names of the children, so they hold as long as the child list and those
// names stay unchanged. Classification writes just the category and reclaim fields, so they
// survive the recursion.
std::vector<std::string_view> child_names(const ScanNode& node) {
  std::vector<std::string_view> names;
  names.reserve(node.children.size());
  for (const ScanNode& c : node.children) names.emplace_back(c.name);
  return names;
}

// For a folder the name is tried before its contents; for a file the extension alone decides. None
// means that the node takes the category passed down to it.
std::optional<uint8_t> own_category(const ScanNode& n) {
  if (n.is_dir()) {
    if (auto c = category_for_folder_name(n.name)) return c;
    return is_bare_git_repository(n);
  }
  return category_for_file_name(n.name);
}

std::optional<uint8_t> folder_signal(const ScanNode& n) {
  if (auto c = category_for_folder_name(n.name)) return c;
  return is_bare_git_repository(n);
}

// Takes the stored order of the children as it is; this is the largest sub-folder just when the
// tree has been sorted by size.
const ScanNode* first_subfolder(const ScanNode& n) {
  for (const ScanNode& c : n.children)
    if (c.is_dir()) return &c;
  return nullptr;
}

// The first sub-folder in stored order that gives a signal wins, even when later ones point to
// another category.
std::optional<uint8_t> any_subfolder_signal(const ScanNode& n) {
  for (const ScanNode& c : n.children)
    if (c.is_dir())
      if (auto s = folder_signal(c)) return s;
  return std::nullopt;
}

// A top-level folder's category from what it holds, looking up to three
// levels down along the first (largest) sub-folder.
std::optional<uint8_t> content_guess(const ScanNode& f) {
  // All sub-folders of a level are asked before the descent into its first one. With
  // "stuff/x/y/.git", where x and y are first sub-folders without a signal, the third level finds
  // ".git" and "stuff" becomes kCatGit.
  if (auto s = any_subfolder_signal(f)) return s;
  const ScanNode* g = first_subfolder(f);
  if (!g) return std::nullopt;
  if (auto s = any_subfolder_signal(*g)) return s;
  const ScanNode* h = first_subfolder(*g);
  if (!h) return std::nullopt;
  return any_subfolder_signal(*h);
}

}  // namespace

std::optional<uint8_t> category_for_folder_name(std::string_view name) {
  LowerName n(name);
  if (!n.usable) return std::nullopt;
  const auto& m = folder_categories();
  auto it = m.find(n.view());
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Looks at the text after the last dot, ignoring ASCII case: "Photo.JPG" gives "jpg" and is media.
// A leading dot counts too, so a file named ".png" is also media.
std::optional<uint8_t> category_for_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  // The upper limit keeps the key within 32 bits, as pack_extension requires; a name that ends in
  // a dot has an empty extension and drops out here.
  if (ext.size() < 2 || ext.size() > 4) return std::nullopt;
  uint32_t key = 0;
  for (char c : ext) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Must pack in the same way as pack_extension, or the search below would find nothing.
    key = (key << 8) | static_cast<unsigned char>(c);
  }
  const auto& keys = media_extensions();
  if (std::binary_search(keys.begin(), keys.end(), key)) return kCatMedia;
  return std::nullopt;
}

// Recognises a bare repository by children named exactly HEAD, objects and refs. Case matters, and
// whether a child is a file or a folder is not checked.
std::optional<uint8_t> is_bare_git_repository(const ScanNode& folder) {
  bool head = false, objects = false, refs = false;
  for (const ScanNode& c : folder.children) {
    const std::string& n = c.name;
    // The length test spares most names a text compare: HEAD and refs have four characters,
    // objects has seven.
    if (n.size() == 4) {
      head |= n == "HEAD";
      refs |= n == "refs";
    } else if (n.size() == 7) {
      objects |= n == "objects";
    }
    if (head && objects && refs) break;
  }
  if (head && objects && refs) return kCatGit;
  return std::nullopt;
}

bool any_name_eq_ignore_case(const std::vector<std::string_view>& names, std::string_view wanted) {
  for (std::string_view n : names)
    if (ascii_iequal(n, wanted)) return true;
  return false;
}

// `names` holds the entries in which marker files are looked for. classify_subtree passes the
// siblings of the folder in one call and the folder's own children in another, so a marker in
// either place counts.
std::optional<uint8_t> reclaim_reason_for_folder(std::string_view name, uint8_t parent_category,
                                                 const std::vector<std::string_view>& names) {
  LowerName lower(name);
  if (!lower.usable) return std::nullopt;
  std::string_view n = lower.view();
  // Ignores ASCII case, so the lower-case marker "cargo.toml" matches a file named "Cargo.toml".
  auto beside = [&](std::initializer_list<std::string_view> markers) {
    for (auto m : markers)
      if (any_name_eq_ignore_case(names, m)) return true;
    return false;
  };
  // Names from here down to the build caches are telling enough by themselves and need no marker.
  if (in(n, {"tmp", ".tmp", "temp"})) return kReasonTemporary;
  if (in(n, {"cache", ".cache", "caches", ".ccache", ".sccache", "_cacache", "gpucache", "inetcache", "code cache",
             "cachestorage"}))
    return kReasonRegenerable;
  if (n == ".stversions") return kReasonSyncHistory;
  if (in(n, {".pnpm", ".pnpm-store"})) return kReasonPackageStore;
  if (in(n, {".next", ".turbo", "__pycache__", ".mypy_cache", ".ruff_cache", "deriveddata", ".pytest_cache",
             ".parcel-cache"}))
    return kReasonBuildOutput;
  // From here on most names also occur for ordinary content, so they need evidence: "dist" without
  // a package.json in `names` gets no reason.
  if (n == "dist") return beside({"package.json"}) ? std::optional<uint8_t>(kReasonBuildOutput) : std::nullopt;
  if (n == "build")
    return beside({"package.json", "pom.xml", "build.gradle", "build.gradle.kts"})
               ? std::optional<uint8_t>(kReasonBuildOutput)
               : std::nullopt;
  if (n == "target") return beside({"cargo.toml"}) ? std::optional<uint8_t>(kReasonBuildOutput) : std::nullopt;
  if (n == ".build") return beside({"package.swift"}) ? std::optional<uint8_t>(kReasonBuildOutput) : std::nullopt;
  if (n == "node_modules")
    return beside({"package.json"}) ? std::optional<uint8_t>(kReasonReinstallable) : std::nullopt;
  if (n == "pods") return beside({"podfile"}) ? std::optional<uint8_t>(kReasonReinstallable) : std::nullopt;
  if (n == "vendor") return beside({"composer.json"}) ? std::optional<uint8_t>(kReasonReinstallable) : std::nullopt;
  // "layers" and "snapshots" have no marker file; the category of the surrounding folder serves as
  // the evidence.
  if (n == "layers") return parent_category == kCatAgent ? std::optional<uint8_t>(kReasonSandbox) : std::nullopt;
  if (n == "snapshots") return parent_category == kCatAgent ? std::optional<uint8_t>(kReasonSnapshots) : std::nullopt;
  if (in(n, {"trash", ".trash", "recycle.bin", "$recycle.bin"})) return kReasonTrash;
  return std::nullopt;
}

// `category_in` and `reason_in` are what the parent worked out for this node. The recursion goes
// as deep as the tree and writes just to nodes of this subtree, which lets separate subtrees run
// on separate threads.
void classify_subtree(ScanNode& node, uint8_t category_in, uint8_t reason_in) {
  // The nearest signal wins: a "node_modules" below "projects" turns from code to cache, and what
  // lies below it inherits cache until another signal appears.
  uint8_t k = own_category(node).value_or(category_in);
  node.category = k;
  // A file or an empty folder has no children to search for markers, so the parent's verdict is
  // final.
  if (node.children.empty()) {
    node.reclaim = reason_in;
    return;
  }
  auto names = child_names(node);
  uint8_t reason = reason_in;
  // Second chance with the folder's own children as markers, for example a "build" folder that
  // itself holds a package.json. The incoming category is passed, not `k`, because the rules for
  // "layers" and "snapshots" ask about the surroundings.
  if (reason == kNoReason) reason = reclaim_reason_for_folder(node.name, category_in, names).value_or(kNoReason);
  node.reclaim = reason;
  // Everything below a reclaimable folder shares its reason, so no nested folder is tested again;
  // categories are still worked out node by node.
  if (reason != kNoReason) {
    for (ScanNode& c : node.children) classify_subtree(c, k, reason);
    return;
  }
  for (ScanNode& c : node.children) {
    // Here the siblings of `c` serve as markers, and `k` is the category of its parent. Files
    // start without a reason.
    uint8_t r = c.is_dir() ? reclaim_reason_for_folder(c.name, k, names).value_or(kNoReason) : kNoReason;
    classify_subtree(c, k, r);
  }
}

// The root itself stays "other" without a reason, whatever its name, so a scan that starts in a
// folder named "cache" does not mark everything as reclaimable.
void classify_folder(ScanNode& root) {
  root.category = kCatOther;
  root.reclaim = kNoReason;
  auto names = child_names(root);
  const size_t n = root.children.size();
  // Worked out in full before any thread starts and only read afterwards. Top-level files keep the
  // default pair; classify_subtree still finds their media extensions.
  std::vector<std::pair<uint8_t, uint8_t>> inputs(n, {kCatOther, kNoReason});
  for (size_t i = 0; i < n; ++i) {
    const ScanNode& c = root.children[i];
    if (!c.is_dir()) continue;
    auto guess = folder_signal(c);
    // Contents are consulted just for top-level folders whose name and layout say nothing; deeper
    // folders inherit from their parent instead.
    if (!guess) guess = content_guess(c);
    inputs[i] = {guess.value_or(kCatOther), reclaim_reason_for_folder(c.name, kCatOther, names).value_or(kNoReason)};
  }
  // The top-level subtrees are labelled independently; a large tree is
  // shared out among a few threads, largest subtrees first.
  constexpr uint64_t kParallelFrom = 100000;
  // hardware_concurrency may answer 0, hence the lower bound of 1. Without children the result is
  // 0 and the serial branch below does nothing.
  size_t threads = std::min<size_t>({n, 8, std::max(1u, std::thread::hardware_concurrency())});
  if (sat_add(root.files, root.dirs) < kParallelFrom || threads < 2) {
    for (size_t i = 0; i < n; ++i) classify_subtree(root.children[i], inputs[i].first, inputs[i].second);
    return;
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Big subtrees go first so that a huge one is not picked up last while the other threads have
  // run out of work.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return sat_add(root.children[a].files, root.children[a].dirs) >
           sat_add(root.children[b].files, root.children[b].dirs);
  });
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands out each position once, so no two threads ever write to the same subtree.
    for (size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) {
      size_t i = order[k];
      classify_subtree(root.children[i], inputs[i].first, inputs[i].second);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works as well: with `threads` at 8, at most seven are
  // added.
  for (size_t t = 1; t < threads; ++t) {
    // Refused: the calling thread does the rest.
    if (!runtime::start_threads([&] { pool.emplace_back(work); })) break;
  }
  work();
  // The workers hold references to `order`, `inputs`, `next` and the tree, so they must end before
  // this function returns.
  for (auto& t : pool) t.join();
}

// ---- path predicates --------------------------------------------------------

namespace {

// On macOS the writable volume is mounted here, and its folders also appear under the root:
// "/System/Volumes/Data/Users" and "/Users" are the same folder.
constexpr std::string_view kDataVolume = "/System/Volumes/Data";

// None for the root, whose parent is itself, and for a relative path of a single name, whose
// parent is empty. This is what ends the upward walk in inside_cloud_folder.
std::optional<fs::path> parent_of(const fs::path& path) {
  fs::path n = normalized(path);
  fs::path parent = n.parent_path();
  if (parent.empty() || parent == n) return std::nullopt;
  return parent;
}

std::optional<fs::path> known_home() {
  auto h = paths::home_dir();
  if (!h) return std::nullopt;
  return *h;
}

bool ends_with_text(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// None when the path has no last name, as for the root. Just ASCII letters are lowered, so names
// compared with the result must be given in lower case.
std::optional<std::string> lowercase_file_name(const fs::path& path) {
  const std::string text = normalized(path).native();
  auto c = path_components(text);
  if (c.empty() || c.back() == "/") return std::nullopt;
  return ascii_lower(utf8_lossy(c.back()));
}

bool paths_equal_ignore_case(const fs::path& a, const fs::path& b) {
  std::string na = normalized(a).native(), nb = normalized(b).native();
  auto ca = path_components(na), cb = path_components(nb);
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    // A root matches nothing but a root in the same place, so an absolute path never equals a
    // relative one.
    bool ra = ca[i] == "/" && i == 0 && na[0] == '/';
    bool rb = cb[i] == "/" && i == 0 && nb[0] == '/';
    if (ra || rb) {
      if (ra != rb) return false;
      continue;
    }
    if (!ascii_iequal(utf8_lossy(ca[i]), utf8_lossy(cb[i]))) return false;
  }
  return true;
}

// `a` is compared with the second last component and `b` with the last, ignoring ASCII case.
bool ends_with_components(const fs::path& path, std::string_view a, std::string_view b) {
  std::string n = normalized(path).native();
  auto c = path_components(n);
  if (c.size() < 2) return false;
  return ascii_iequal(utf8_lossy(c[c.size() - 2]), a) && ascii_iequal(utf8_lossy(c[c.size() - 1]), b);
}

// The tests that need no home folder come first. A plain service name such as "Dropbox" counts
// just directly inside the home folder, since a folder of that name elsewhere may be anything.
bool is_cloud_folder(const fs::path& path, const std::optional<fs::path>& home) {
  auto name = lowercase_file_name(path);
  if (name && name->starts_with(".odcontainer")) return true;
  auto parent = parent_of(path);
  if (parent && ends_with_components(*parent, "Library", "CloudStorage")) return true;
  if (ends_with_components(path, "Library", "Mobile Documents")) return true;
  if (!home || !parent || !name) return false;
  static constexpr std::string_view kNames[] = {"mega",         "dropbox",      "box sync",
                                                "onedrive",     "nextcloud",    "google drive",
                                                "icloud drive", "pcloud drive", "creative cloud files"};
  // The prefixes cover names with an account or organisation added, such as "OneDrive - Work".
  bool named = std::find(std::begin(kNames), std::end(kNames), *name) != std::end(kNames) ||
               name->starts_with("onedrive-") || name->starts_with("onedrive - ");
  if (!named) return false;
  if (paths_equal_ignore_case(*parent, *home)) return true;
  std::string h = normalized(*home).native();
  if (!h.empty() && h[0] == '/') {
    if (normalized(*parent).native() == std::string(kDataVolume) + h) return true;
  }
  std::string p = normalized(*parent).native();
  // Strips the volume prefix and compares again ignoring case: "/System/Volumes/Data/Users/me"
  // leaves "/Users/me". When the parent is the volume itself, the rest is the root.
  if (path_has_prefix(p, fs::path(std::string(kDataVolume)))) {
    fs::path rest = p.size() > kDataVolume.size() ? fs::path(p.substr(kDataVolume.size())) : fs::path("/");
    if (paths_equal_ignore_case(rest, *home)) return true;
  }
  return false;
}

bool is_cloud_folder(const fs::path& path) { return is_cloud_folder(path, known_home()); }

// Tests the path itself and then its ancestors up to the top, with the home folder looked up once
// for the whole walk.
bool inside_cloud_folder(const fs::path& path) {
  auto home = known_home();
  fs::path p = normalized(path);
  while (true) {
    if (is_cloud_folder(p, home)) return true;
    auto parent = parent_of(p);
    if (!parent || paths_equal(*parent, p)) return false;
    p = *parent;
  }
}

bool is_dataless(const fs::path&) { return false; }

// Names the kind of personal folder a path is, judged by its place below the user folder. Unlike
// the cloud test above, these comparisons are case-sensitive.
std::optional<std::string> user_folder_kind(const fs::path& path, const std::optional<fs::path>& home) {
  std::string n = normalized(path).native();
  auto comps = path_components(n);
  if (comps.empty() || comps.back() == "/") return std::nullopt;
  std::string_view name = comps.back();
  if (!fw::is_valid_utf8(name)) return std::nullopt;
  bool parent_cloud_storage = comps.size() >= 2 && comps[comps.size() - 2] == "CloudStorage";
  // Dismisses other names before the costlier walk over the ancestors. Passing here is not enough;
  // the position is checked below.
  if (!parent_cloud_storage && !ends_with_text(name, ".photoslibrary") &&
      !in(name, {"Music", "iTunes", "Containers", "Mobile Documents", "Group Containers"}))
    return std::nullopt;
  // The user folder: the first ancestor that is the home folder or sits
  // directly in a Users folder.
  std::optional<size_t> user_depth;  // number of components of U
  // Goes from the nearest ancestor upwards. For "/Users/me/Library/CloudStorage/Drive", with "/"
  // as the first component, it stops at 3 components ("/Users/me"), which leaves Library,
  // CloudStorage and Drive: the kind "cloud".
  for (size_t len = comps.size() - 1; len >= 1; --len) {
    std::string ancestor;
    for (size_t i = 0; i < len; ++i) ancestor = i == 0 ? std::string(comps[0]) : join_name(ancestor, comps[i]);
    bool is_home = home && normalized(*home).native() == ancestor;
    bool in_users = false;
    if (len >= 2) {
      std::string parent;
      for (size_t i = 0; i + 1 < len; ++i) parent = i == 0 ? std::string(comps[0]) : join_name(parent, comps[i]);
      in_users = parent == "/Users" || parent == "/System/Volumes/Data/Users";
    }
    if (is_home || in_users) {
      user_depth = len;
      break;
    }
  }
  if (!user_depth) return std::nullopt;
  std::vector<std::string_view> below(comps.begin() + static_cast<long>(*user_depth), comps.end());
  // The exact depth matters: "Music" directly in the user folder passes the name test above but
  // gets no kind.
  if (below.size() == 2 && below[0] == "Music" && (below[1] == "iTunes" || below[1] == "Music")) return "music";
  if (below.size() == 2 && below[0] == "Library") {
    if (below[1] == "Containers" || below[1] == "Group Containers") return "app_data";
    if (below[1] == "Mobile Documents") return "icloud";
  }
  if (below.size() == 3 && below[0] == "Library" && below[1] == "CloudStorage") return "cloud";
  // A photo library counts at any depth below the user folder, unlike the fixed places before it.
  if (!below.empty() && ends_with_text(below.back(), ".photoslibrary")) return "photos";
  return std::nullopt;
}

std::optional<std::string> user_folder_kind(const fs::path& path) { return user_folder_kind(path, known_home()); }

// Nothing is protected unless the policy says that full disk access is missing. An allowed folder
// also covers what lies below it, so that test comes before the kind is worked out.
std::optional<std::string> protected_folder_kind(const AccessPolicy& policy, const fs::path& path) {
  if (!policy.no_full_disk_access) return std::nullopt;
  for (const fs::path& allowed : policy.allowed_folders)
    if (path_has_prefix(path, allowed)) return std::nullopt;
  return user_folder_kind(path);
}

}  // namespace fw::disk_usage
