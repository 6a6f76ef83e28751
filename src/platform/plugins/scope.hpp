#pragma once
// The scopes of the file-system and opener plugins: which paths and
// addresses a granted command may touch. Pure code, no GTK.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "platform/plugins/acl.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

// What the variables of scope patterns stand for: $HOME and $RESOURCE (the
// folder of the program's resources).
struct ScopeVariables {
  fs::path home;
  fs::path resource;
};

// The variables of this process: HOME, and the folder of the executable.
ScopeVariables process_scope_variables();

// Paths the user picked in an open or save dialog during this run. A picked
// file is allowed itself; a picked folder with everything below it.
// Thread-safe.
class PickedPaths {
 public:
  void allow_file(const fs::path& path);
  void allow_folder(const fs::path& path);
  bool allows(const fs::path& resolved) const;

 private:
  mutable std::mutex mutex_;
  std::vector<fs::path> files_;
  std::vector<fs::path> folders_;
};

// Matches a path (absolute, normalised) against a glob: "*" and "?" stay
// within one path level, a level "**" spans any number of levels, and a
// trailing "/**" needs at least one level below.
bool glob_matches(std::string_view pattern, std::string_view path);

// Does the scope pattern (with its variables) match the resolved path?
bool path_pattern_matches(std::string_view pattern, const fs::path& resolved, const ScopeVariables& vars);

// Whether a file-system operation follows a final symbolic link.
enum class Follow { Link, NoLink };

// Checks a path for a file-system command and answers the path to operate
// on, or "forbidden path: {path}". The path must be absolute and free of
// ".." levels. Symbolic links in its folders are resolved before matching,
// and so is a final link when the operation follows it, so a link inside an
// allowed folder cannot reach outside it. The answer has its folders
// resolved, and its last level too when the operation follows links.
Result<fs::path> check_path(std::string_view requested, const CommandScope& scope, const ScopeVariables& vars,
                            const PickedPaths& picked, Follow follow = Follow::Link);

std::string forbidden_path(std::string_view path);

// Checks an address for the opener: "Not allowed to open url {url}" unless an
// allow entry's pattern ("*" spans anything) matches it and no deny entry
// does. The scheme is compared in lower case.
Status check_url(std::string_view url, const CommandScope& scope);

}  // namespace fw::plugins
