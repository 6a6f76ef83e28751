#pragma once
// Small text and path helpers of Disk Usage: names and paths are raw bytes on
// disk and become UTF-8 text (invalid sequences replaced) only when shown;
// paths compare by their components, so doubled or trailing separators do
// not matter; sizes add and multiply without wrapping.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace fw::disk_usage {

namespace fs = std::filesystem;

inline constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

inline uint64_t sat_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
inline uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > kU64Max ? kU64Max : static_cast<uint64_t>(p);
}

// The bytes as UTF-8 text; each maximal invalid sequence becomes one U+FFFD.
using fw::utf8_lossy;
// The system's sentence for an errno value, with its number:
// "Permission denied (os error 13)".
std::string os_error_text(int err);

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

// Wall-clock milliseconds since the Unix epoch (0 before it).
uint64_t unix_now_ms();
uint64_t unix_now_s();

}  // namespace fw::disk_usage
