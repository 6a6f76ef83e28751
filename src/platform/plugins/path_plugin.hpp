#pragma once
// The path plugin's pure parts: the folders a page may ask for by name, and
// path arithmetic with the semantics of POSIX paths in web tooling.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/result.hpp"

namespace fw::plugins {

// A folder named by the page: a name ("Home", "Download", "AppData", …) or
// its number in the shell's list (1 Audio … 23 Template).
Result<std::filesystem::path> base_directory(const Json& which);

// The value of an XDG user folder (XDG_DOWNLOAD_DIR, …) from the text of
// user-dirs.dirs; none when the file does not name it. "$HOME" is expanded.
std::optional<std::filesystem::path> user_dir_from(std::string_view text, std::string_view key,
                                                   const std::filesystem::path& home);

std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
std::string path_resolve(const std::vector<std::string>& parts, const std::string& cwd);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view ext = {});
// The extension without its dot; none for a name without one (".bashrc" too).
std::optional<std::string> path_extname(std::string_view path);

}  // namespace fw::plugins
