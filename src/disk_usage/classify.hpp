#pragma once
// Labels of the size tree: a category (what an item is part of) and a
// reclaim reason (why its space could be given back), handed out by names
// alone: the item's normalised name, its extension, the names beside it and
// the names inside it. Nothing is read from disk while labelling.
//
// Also the path predicates that the scan asks about cloud folders and
// privacy-protected user folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_usage/scan_node.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

enum ItemCategory : uint8_t {
  kCatCode = 0,
  kCatAgent = 1,
  kCatToolchain = 2,
  kCatSynced = 3,
  kCatGit = 4,
  kCatMedia = 5,
  kCatDocuments = 6,
  kCatCache = 7,
  kCatOther = 8,
};

enum ReclaimReason : uint8_t {
  kReasonRegenerable = 0,
  kReasonSyncHistory = 1,
  kReasonPackageStore = 2,
  kReasonBuildOutput = 3,
  kReasonReinstallable = 4,
  kReasonSandbox = 5,
  kReasonSnapshots = 6,
  kReasonTrash = 7,
  kReasonTemporary = 8,
  kReasonNone = 255,
};

std::string_view category_text(uint8_t category);
// The reason's text, or nullopt for none.
std::optional<std::string_view> reclaim_text(uint8_t reason);

// Labels every node of the tree; the root itself stays "other" with no
// reason. Runs on a tree held by one thread.
void classify_folder(ScanNode& root);
void classify_subtree(ScanNode& node, uint8_t category_in, uint8_t reason_in);

std::optional<uint8_t> category_for_folder_name(std::string_view name);
std::optional<uint8_t> category_for_file_name(std::string_view name);
std::optional<uint8_t> is_bare_git_repository(const ScanNode& folder);
std::optional<uint8_t> reclaim_reason_for_folder(std::string_view name, uint8_t parent_category,
                                                 const std::vector<std::string_view>& names);
bool any_name_eq_ignore_case(const std::vector<std::string_view>& names, std::string_view wanted);

// ---- path predicates --------------------------------------------------------

// A folder whose content lives in a cloud service (OneDrive containers,
// providers under Library/CloudStorage, iCloud's Mobile Documents, and the
// sync folders directly in the home folder). `home` none skips the
// home-folder rule; the one-argument form looks the home folder up.
bool is_cloud_folder(const fs::path& path, const std::optional<fs::path>& home);
bool is_cloud_folder(const fs::path& path);
// The path or one of its ancestors is a cloud folder.
bool inside_cloud_folder(const fs::path& path);
// The item's data lives only in the cloud. Never on Linux.
bool is_dataless(const fs::path& path);

// The kind of privacy-protected place under a user's folder: "music",
// "app_data", "icloud", "cloud" or "photos"; none elsewhere.
std::optional<std::string> user_folder_kind(const fs::path& path, const std::optional<fs::path>& home);
std::optional<std::string> user_folder_kind(const fs::path& path);

// What one scan may read: the folders the user allowed and whether the
// process lacks access to protected folders.
struct AccessPolicy {
  std::vector<fs::path> allowed_folders;
  bool no_full_disk_access = false;
};
std::optional<std::string> protected_folder_kind(const AccessPolicy& policy, const fs::path& path);

std::optional<std::string> lowercase_file_name(const fs::path& path);
bool paths_equal_ignore_case(const fs::path& a, const fs::path& b);
bool ends_with_components(const fs::path& path, std::string_view a, std::string_view b);

}  // namespace fw::disk_usage
