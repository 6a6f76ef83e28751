#include "disk_usage/unreadable.hpp"

#include <cerrno>
#include <map>

#include "app/paths.hpp"
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage {

namespace {

// The user name after the first users-folder marker in the lowered path.
std::optional<std::string> user_in_path(const std::string& p) {
  for (std::string_view marker : {"/users/", "/home/", "/system/volumes/data/users/", ":/users/"}) {
    size_t at = p.find(marker);
    if (at == std::string::npos) continue;
    size_t start = at + marker.size();
    size_t end = p.find('/', start);
    return p.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

}  // namespace

std::string classify_access_error(std::string_view path, int os_error, bool has_message,
                                  const std::optional<fs::path>& home) {
  if (os_error == EPERM) return "privacy";
  if (os_error == EACCES || os_error == EIO) return "permission";
  std::string p;
  p.reserve(path.size());
  for (char c : path) p.push_back(c == '\\' ? '/' : c);
  p = ascii_lower(p);
  if (auto user = user_in_path(p)) {
    bool own = false;
    if (home && !home->empty()) own = ascii_iequal(utf8_lossy(normalized(*home).filename().native()), *user);
    if (!own && *user != "shared" && *user != "public") return "other_user";
  }
  for (std::string_view prefix :
       {"/private/", "/system/", "/library/", "/usr/", "/var/", "/etc/", "/proc/", "/sys/", "/root/"})
    if (p.starts_with(prefix)) return "system";
  if (p.size() >= 11) {
    std::string_view rest = std::string_view(p).substr(1);
    for (std::string_view prefix :
         {":/windows/", ":/programdata/", ":/system volume information", ":/$recycle.bin", ":/recovery"})
      if (rest.starts_with(prefix)) return "system";
  }
  return has_message ? "permission" : "other";
}

UnreadableList unreadable_folders(const ScanNode& tree, const fs::path& root, const std::vector<std::string>& messages,
                                  const std::optional<fs::path>& home) {
  std::map<std::string, std::string, std::less<>> by_path;
  for (const std::string& m : messages) {
    size_t at = m.rfind(": ");
    if (at == std::string::npos) continue;
    by_path[m.substr(0, at)] = m.substr(at + 2);
  }
  UnreadableList out;
  Crumbs crumbs;
  auto walk = [&](auto& self, const ScanNode& node, const fs::path& path) -> void {
    for (uint32_t i = 0; i < node.children.size(); ++i) {
      const ScanNode& c = node.children[i];
      if (!c.is_dir()) continue;
      crumbs.push_back(i);
      fs::path p = path / c.name;
      if (c.read_error) {
        out.folders += 1;
        if (out.items.size() < kMaxUnreadableItems) {
          UnreadableFolder f;
          f.crumbs = crumbs;
          f.path = path_text(p);
          if (auto it = by_path.find(f.path); it != by_path.end()) f.message = it->second;
          f.reason = classify_access_error(f.path, c.read_errno, f.message.has_value(), home);
          out.items.push_back(std::move(f));
        }
      }
      self(self, c, p);
      crumbs.pop_back();
    }
  };
  walk(walk, tree, root);
  return out;
}

Result<UnreadableList> unreadable_list(DiskUsageState& state) {
  FW_TRY(CurrentScan scan, current_scan(state));
  std::vector<std::string> messages;
  {
    std::lock_guard lock(state.mutex);
    if (state.summary) messages = state.summary->messages;
  }
  auto home = paths::home_dir();
  return unreadable_folders(*scan.tree, scan.root, messages, home ? std::optional<fs::path>(*home) : std::nullopt);
}

}  // namespace fw::disk_usage
