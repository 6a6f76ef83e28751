#pragma once
// The folders of the current scan that could not be read, each with one of
// five reasons: "privacy", "permission", "other_user", "system", "other".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "disk_usage/disk_usage_state.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct UnreadableFolder {
  Crumbs crumbs;
  std::string path;
  std::string reason;
  std::optional<std::string> message;
};
struct UnreadableList {
  uint64_t folders = 0;
  std::vector<UnreadableFolder> items;
};

inline constexpr size_t kMaxUnreadableItems = 300;

// The reason for one unreadable folder from the system's error number of its
// listing (0 when unknown), whether the scan left a message for it, its path
// and the user's home folder.
std::string classify_access_error(std::string_view path, int os_error, bool has_message,
                                  const std::optional<fs::path>& home);

// Every unreadable folder below the root of `tree` (the first 300 listed),
// with the messages of the scan matched by path.
UnreadableList unreadable_folders(const ScanNode& tree, const fs::path& root, const std::vector<std::string>& messages,
                                  const std::optional<fs::path>& home);

// The command's body: "Scan a folder first." without a stored tree.
Result<UnreadableList> unreadable_list(DiskUsageState& state);

// There is no per-application file access setting on this system.
inline constexpr const char* kNoPrivacySettings =
    "This system has no privacy setting for file access: Fennowick reads every folder your user account can read.";

}  // namespace fw::disk_usage
