#pragma once
// Paths as text: written for a message, and compared level by level.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The path's bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The one containment rule of "/"-separated path text, for paths already
// resolved (nothing is looked up): when `folder`'s levels are the first
// levels of `path`, compared whole ("/a/bc" is not below "/a/b"), the offset
// in `path` where the levels below the folder begin (`path.size()` when there
// are none); none otherwise. Both are absolute or both relative; repeated and
// trailing separators count as one and as none, and with `skip_dots` so do
// "." levels on either side.
inline std::optional<size_t> offset_below(std::string_view folder, std::string_view path, bool skip_dots = false) {
  const bool folder_absolute = !folder.empty() && folder[0] == '/';
  if (folder_absolute != (!path.empty() && path[0] == '/')) return std::nullopt;
  // The next level of `text` from `at`: its start, and `at` moved past it.
  auto next_level = [skip_dots](std::string_view text, size_t& at) -> std::string_view {
    for (;;) {
      while (at < text.size() && text[at] == '/') ++at;
      const size_t start = at;
      while (at < text.size() && text[at] != '/') ++at;
      std::string_view level = text.substr(start, at - start);
      if (!(skip_dots && level == ".")) return level;
    }
  };
  size_t f = 0, p = 0;
  for (;;) {
    std::string_view level = next_level(folder, f);
    if (level.empty()) break;
    if (next_level(path, p) != level) return std::nullopt;
  }
  // The offset of the first level left, past separators and skipped dots.
  size_t rest = p;
  for (;;) {
    while (rest < path.size() && path[rest] == '/') ++rest;
    if (!(skip_dots && path.substr(rest, 1) == "." && (rest + 1 == path.size() || path[rest + 1] == '/'))) break;
    ++rest;
  }
  return rest;
}

}  // namespace fw
