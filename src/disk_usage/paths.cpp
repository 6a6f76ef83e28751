/*
 * Splits raw path bytes into components and rebuilds them: one walker, each_component, feeds both
 * the component list and the normaliser, and equality compares two normalised texts. The work is
 * purely textual, so "." and ".." stay ordinary names and no link is resolved.
 */
#include "disk_usage/paths.hpp"

#include "base/path_text.hpp"

namespace fw::disk_usage {

namespace {

// Walks the components of a POSIX path: "/" for a leading root, then each
// non-empty name between separators.
template <class F>
void each_component(std::string_view p, F&& f) {
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    f(std::string_view("/"));
    while (i < p.size() && p[i] == '/') ++i;
  }
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    // Separators are skipped before every turn, so j lies beyond i and the name is not empty.
    f(p.substr(i, j - i));
    i = j;
    while (i < p.size() && p[i] == '/') ++i;
  }
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  each_component(path, [&](std::string_view c) { out.push_back(c); });
  return out;
}

fs::path normalized(const fs::path& path) {
  std::string out;
  bool root = false;
  each_component(path.native(), [&](std::string_view c) {
    if (c == "/" && out.empty() && !root) {
      root = true;
      out.push_back('/');
      return;
    }
    // The root already ends in "/", so it gets no second separator: "//a//b/" grows as "/", "/a",
    // "/a/b".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(c);
  });
  return fs::path(out);
}

bool paths_equal(const fs::path& a, const fs::path& b) { return normalized(a).native() == normalized(b).native(); }

bool path_has_prefix(const fs::path& path, const fs::path& prefix) {
  return offset_below(prefix.native(), path.native()).has_value();
}

std::string join_name(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  // An empty folder gets the separator too: "" and "a" give "/a".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace fw::disk_usage
