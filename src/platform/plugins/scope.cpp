/*
 * Decides whether a plugin command may use a path or open a URL under the scope granted to it.
 * check_path normalises the request, resolves its links and compares the results with the deny
 * entries, the picked paths and the allow entries; check_url works on the address text alone. In
 * both, a deny entry beats everything else and a request that matches nothing is refused. Path
 * patterns are matched level by level after $HOME or $RESOURCE is filled in, URL patterns over the
 * whole text. Callers should operate on the path that check_path returns, since that is the one it
 * judged.
 */
#include "platform/plugins/scope.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/beneath.hpp"
#include "base/ascii.hpp"
#include "base/split.hpp"

namespace fw::plugins {

namespace {

// A star pattern over the whole text: "*" stands for any run, and with
// `question_any` "?" for any one byte; every other byte stands for itself.
// Linear backtracking to the last star only, so no pattern takes more than
// pattern length times text length steps.
bool star_matches(std::string_view pattern, std::string_view text, bool question_any) {
  // `star` is the place of the last star seen, and `mark` the place in the text where the run it
  // stands for currently ends.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == text[t] || (question_any && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and matching resumes behind it. With "a*c"
      // and "abcc" the star first takes "b", then "bc", and the final "c" fits.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "*" any run, "?" one character, within one level.
bool level_matches(std::string_view pattern, std::string_view text) { return star_matches(pattern, text, true); }

// Matches the pattern levels from `pi` on against the path levels from `ti` on; both must be used
// up together.
bool levels_match(const std::vector<std::string_view>& pat, size_t pi, const std::vector<std::string_view>& path,
                  size_t ti) {
  if (pi == pat.size()) return ti == path.size();
  if (pat[pi] == "**") {
    // A trailing "**" stands for at least one level below.
    if (pi + 1 == pat.size()) return ti < path.size();
    for (size_t k = ti; k <= path.size(); ++k)
      if (levels_match(pat, pi + 1, path, k)) return true;
    return false;
  }
  if (ti == path.size() || !level_matches(pat[pi], path[ti])) return false;
  return levels_match(pat, pi + 1, path, ti + 1);
}

// Brings a folder into the link-free form that check_path gives its candidates. If home is a link
// to /data/u, patterns have to be compared with /data/u or they would never match.
fs::path resolved_variable(const fs::path& value) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(value, ec);
  return ec ? value.lexically_normal() : canonical;
}

// True when `path` is `base` or lies below it, level by level.
bool within(const fs::path& path, const fs::path& base) { return beneath::below(base, path).has_value(); }

bool has_parent_level(std::string_view path) {
  // Compares whole levels, so a name such as "a..b" passes.
  for (std::string_view level : split_nonempty(path, '/'))
    if (level == "..") return true;
  return false;
}

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (size_t i = 0; i < colon; ++i) out[i] = ascii_lower(out[i]);
  return out;
}

// "*" any run of any characters, "/" among them; "?" is itself.
bool any_char_matches(std::string_view pattern, std::string_view text) { return star_matches(pattern, text, false); }

}  // namespace

ScopeVariables process_scope_variables() {
  ScopeVariables vars;
  // An empty HOME counts as unset. The variable then stays empty, and patterns that start with
  // $HOME match nothing.
  if (const char* home = std::getenv("HOME"); home && *home) vars.home = home;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) vars.resource = exe.parent_path();
  return vars;
}

void PickedPaths::allow_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  files_.push_back(resolved_variable(path));
}

void PickedPaths::allow_folder(const fs::path& path) {
  std::lock_guard lock(mutex_);
  folders_.push_back(resolved_variable(path));
}

// Expects a path already resolved like the stored ones. A picked file allows just itself, a picked
// folder itself and all below it.
bool PickedPaths::allows(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), resolved) != files_.end()) return true;
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& f) { return within(resolved, f); });
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty() || (pattern[0] == '/') != (path[0] == '/')) return false;
  return levels_match(split_nonempty(pattern, '/'), 0, split_nonempty(path, '/'), 0);
}

bool path_pattern_matches(std::string_view pattern, const fs::path& resolved, const ScopeVariables& vars) {
  if (pattern.empty()) return false;
  // The variable's value is literal text (a home folder may hold "*"); only
  // the rest of the pattern is a glob.
  fs::path base;
  std::string_view rest = pattern;
  for (auto [name, value] : {std::pair<std::string_view, const fs::path*>{"$HOME", &vars.home},
                             std::pair<std::string_view, const fs::path*>{"$RESOURCE", &vars.resource}}) {
    // The name must end at a "/" or at the end of the pattern, so "$HOMEWORK/x" is not taken for
    // $HOME.
    if (pattern.starts_with(name) && (pattern.size() == name.size() || pattern[name.size()] == '/')) {
      if (value->empty()) return false;
      base = resolved_variable(*value);
      rest = pattern.substr(name.size());
      break;
    }
  }
  if (base.empty()) return glob_matches(pattern, resolved.string());
  if (!within(resolved, base)) return false;
  fs::path below = resolved.lexically_relative(base);
  std::string below_text = below == "." ? "" : below.string();
  if (rest.empty() || rest == "/") return below_text.empty();
  if (below_text.empty()) return false;
  return glob_matches(rest, "/" + below_text);
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

Result<fs::path> check_path(std::string_view requested, const CommandScope& scope, const ScopeVariables& vars,
                            const PickedPaths& picked, Follow follow) {
  // ".." is refused before normalising, because lexically_normal would turn "/a/link/../x" into
  // "/a/x", whereas the system goes up from the link's target. A NUL byte would cut the path short
  // in system calls.
  if (requested.empty() || requested[0] != '/' || has_parent_level(requested) ||
      requested.find('\0') != std::string_view::npos)
    return fail(forbidden_path(requested));
  fs::path normal = fs::path(std::string(requested)).lexically_normal();
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();  // "a/b/" → "a/b"

  // The folders are resolved; the last level only when the operation follows it.
  std::error_code ec;
  fs::path target;
  if (normal.has_relative_path()) {
    fs::path parent = fs::weakly_canonical(normal.parent_path(), ec);
    if (ec) parent = normal.parent_path();
    target = parent / normal.filename();
  } else {
    target = normal;  // the root
  }
  // When a link is followed, both the link's own place and its target have to pass, so a link in
  // an allowed folder does not open up a target outside it.
  std::vector<fs::path> candidates{target};
  fs::path operate_on = target;
  if (follow == Follow::Link && fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return fail(forbidden_path(requested));
    candidates.push_back(resolved);
    operate_on = resolved;
  }

  for (const fs::path& candidate : candidates) {
    // Deny entries are also tried on the path as written, so one that names a linked folder holds
    // although the candidate has been resolved elsewhere. They come before the picked paths, which
    // therefore cannot override them.
    for (const ScopeEntry& deny : scope.deny)
      if (path_pattern_matches(deny.path, candidate, vars) || path_pattern_matches(deny.path, normal, vars))
        return fail(forbidden_path(requested));
    bool allowed =
        picked.allows(candidate) || std::any_of(scope.allow.begin(), scope.allow.end(), [&](const ScopeEntry& allow) {
          return path_pattern_matches(allow.path, candidate, vars);
        });
    if (!allowed) return fail(forbidden_path(requested));
  }
  return operate_on;
}

Status check_url(std::string_view url, const CommandScope& scope) {
  auto refuse = [&] { return fail("Not allowed to open url " + std::string(url)); };
  if (url.empty()) return refuse();
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refuse();
  const std::string normal = lower_scheme(url);
  for (const ScopeEntry& deny : scope.deny)
    if (!deny.url.empty() && any_char_matches(deny.url, normal)) return refuse();
  for (const ScopeEntry& allow : scope.allow)
    if (!allow.url.empty() && any_char_matches(allow.url, normal)) return {};
  return refuse();
}

}  // namespace fw::plugins
