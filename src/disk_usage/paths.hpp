#pragma once
// Paths of Disk Usage are raw bytes and compare by their components, so
// doubled or trailing separators do not matter.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw::disk_usage {

namespace fs = std::filesystem;

// Component-wise path tests: equal components; `prefix` made of whole
// leading components of `path` (equal paths included).
bool paths_equal(const fs::path& a, const fs::path& b);
bool path_has_prefix(const fs::path& path, const fs::path& prefix);
// The components of a path text as raw bytes, views into it: "/" for a
// leading root, then each non-empty name between separators.
std::vector<std::string_view> path_components(std::string_view path);
// The path rebuilt from its components (repeated and trailing separators
// dropped); "/" stays "/".
fs::path normalized(const fs::path& path);
// The child path of a folder path as bytes: "/" + name for the root.
std::string join_name(std::string_view folder, std::string_view name);

}  // namespace fw::disk_usage
