#pragma once
// Which plugin commands a page may call, and within which scopes. The table
// is fixed when the program is built: every grant is for the window `main`
// and for pages served from the application's own origin; nothing is added
// at run time. The application's own commands never pass through here.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::plugins {

// One scope entry: a file-system `path` pattern or an opener `url` pattern
// (the other keys of an entry, such as its alias, are labels only).
struct ScopeEntry {
  std::string_view alias;
  std::string_view path;
  std::string_view url;
};

// The allow and deny entries a command runs with: those of every grant that
// matched the calling window, together with the plugin's global scope.
struct CommandScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Who calls: the calling window's label and whether its page is served from
// the application's own origin.
struct Caller {
  std::string_view window_label;
  bool local_origin = false;
};

class Acl {
 public:
  // The capability of this application.
  static const Acl& standard();

  // The scope the command runs with, or the refusal sentence
  // "Command {key} not allowed by ACL".
  Result<CommandScope> check(std::string_view key, const Caller& caller) const;

  // Every granted command key, in table order (for tests and diagnostics).
  std::vector<std::string> keys() const;
  // The number of grants a key holds (0 when not granted).
  size_t grant_count(std::string_view key) const;
};

// The refusal sentence for a command that no grant allows.
std::string not_allowed(std::string_view key);

}  // namespace fw::plugins
