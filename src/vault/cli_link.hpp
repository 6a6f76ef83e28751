#pragma once
// The terminal client's link: `~/.local/bin/fennowick`, a symbolic link to
// the running executable, so that `fennowick secret …` works from a shell.
// Nothing else is written: no shell profile is edited, PATH is never
// changed.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/result.hpp"

namespace fw::vault {

// The running executable's path as text (lossy), or empty when the system
// cannot tell.
std::string running_executable_text();

// HOME + "/.local/bin/fennowick", or nothing when HOME is not set.
std::optional<std::string> cli_link_path();

// True when the link exists, its target equals the executable's path byte
// for byte (nothing resolved or normalised, so another spelling does not
// count), and it reaches the very file this process runs. Never fails.
bool cli_link_is_current();

// {access, exe, installed, link, os, supported}, keys in this order;
// access: whether the app's terminal access runs.
nlohmann::ordered_json cli_install_status(App& app);

// Makes (or replaces) the link and answers {link, target, on_path}.
// Refuses to touch anything at the link path that is not a link.
Result<nlohmann::ordered_json> install_cli_link();

// Whether `dir` is one of the entries of the PATH text, compared component
// by component (a trailing "/" or a "." component does not count; nothing
// is resolved; case counts).
bool folder_on_path(const std::string& path_variable, const std::string& dir);

}  // namespace fw::vault
