/*
 * Works out paths for the page: it finds the system's and the app's named folders and does path
 * arithmetic on plain text. The command handlers at the end unpack arguments and pass them to
 * public functions, of which the file-system plugin also uses base_directory and path_join.
 * Joining and resolving both finish in path_normalize, so their results share one form. The text
 * functions never look at the disk, so a ".." cancels the name before it even where that name is a
 * link. Folder lookup reads the environment and the user's folder settings afresh on each call,
 * with no state kept in between.
 */
#include "platform/plugins/path_plugin.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "base/os_error.hpp"
#include "base/split.hpp"
#include "platform/plugins/plugin_host.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

// The shell's numbering of its folders, kept so that either form works.
constexpr std::string_view kBaseNames[] = {
    "",         "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",
    "Picture",  "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData",
    "AppCache", "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template",
};

// Only an absolute value counts. An unset, empty or relative variable gives the fallback, so the
// result never depends on the current folder.
fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return value;
  return fallback;
}

// Gives nullopt when the settings file can't be opened or has no usable entry; the caller then
// takes a default below the home folder.
std::optional<fs::path> user_dir(std::string_view key, const fs::path& home) {
  fs::path config = env_dir("XDG_CONFIG_HOME", home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return user_dir_from(text.str(), key, home);
}

// Splits at every slash and keeps empty pieces: "/a//b/" gives "", "a", "", "b", "". The views
// point into the argument, which must outlive them.
std::vector<std::string_view> levels(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // The <= lets a trailing slash yield its last empty piece, and an empty path yield one piece.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Looks for a line of the form KEY="value", with no spaces around the equals sign. Lines that
// don't fit are skipped. The first that fits decides, even if its value is neither absolute nor
// based on $HOME, which gives nullopt.
std::optional<fs::path> user_dir_from(std::string_view text, std::string_view key, const fs::path& home) {
  for (std::string_view line : text_lines(text)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || !line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    // The equals sign must follow directly, so a longer name that merely begins with the key
    // doesn't match.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    if (line.size() < 2 || line.front() != '"') continue;
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(1, close - 1));
    // Only a leading $HOME is replaced, by cutting its five characters: "$HOME/Music" becomes the
    // home folder plus "/Music".
    if (value.starts_with("$HOME")) return home.string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

// Accepts a folder's number or its name, so 6 and "Document" mean the same. Number 0 has no folder
// and is refused, as are numbers past the end of the table.
Result<fs::path> base_directory(const Json& which) {
  std::string name;
  if (which.is_number_integer() && which.get<int64_t>() >= 1 &&
      which.get<int64_t>() < static_cast<int64_t>(std::size(kBaseNames))) {
    name = kBaseNames[which.get<int64_t>()];
  } else if (which.is_string()) {
    name = which.get<std::string>();
  } else {
    return fail("Unknown folder " + json::safe_dump(which) + ".");
  }
  // Looked up before any name is compared, so every folder fails if the home folder can't be
  // found, even one that doesn't need it.
  FW_TRY(fs::path home, paths::home_dir());
  auto xdg_user = [&](std::string_view key, std::string_view fallback) {
    return user_dir(key, home).value_or(home / fallback);
  };
  if (name == "Home") return home;
  if (name == "Audio") return xdg_user("XDG_MUSIC_DIR", "Music");
  if (name == "Cache") return env_dir("XDG_CACHE_HOME", home / ".cache");
  if (name == "Config") return env_dir("XDG_CONFIG_HOME", home / ".config");
  if (name == "Data" || name == "LocalData") return env_dir("XDG_DATA_HOME", home / ".local/share");
  if (name == "Document") return paths::documents_dir();
  if (name == "Download") return xdg_user("XDG_DOWNLOAD_DIR", "Downloads");
  if (name == "Picture") return xdg_user("XDG_PICTURES_DIR", "Pictures");
  if (name == "Public") return xdg_user("XDG_PUBLICSHARE_DIR", "Public");
  if (name == "Video") return xdg_user("XDG_VIDEOS_DIR", "Videos");
  if (name == "Desktop") return xdg_user("XDG_DESKTOP_DIR", "Desktop");
  if (name == "Template") return xdg_user("XDG_TEMPLATES_DIR", "Templates");
  if (name == "Executable") return home / ".local/bin";
  if (name == "Font") return env_dir("XDG_DATA_HOME", home / ".local/share") / "fonts";
  // The one XDG folder without a fallback: if the variable is unset or not absolute, the call
  // fails.
  if (name == "Runtime") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return fs::path(runtime);
    return fail("This system has no runtime folder (XDG_RUNTIME_DIR is not set).");
  }
  // The private temporary folder stands for the system's: never bare /tmp.
  if (name == "Temp") return paths::private_temp_dir();
  if (name == "Resource") {
    std::error_code ec;
    // The link names the running program's file, so the resource folder is where the program lies,
    // whatever the current folder is.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("The program's folder could not be found: " + error_code_text(ec) + ".");
    return exe.parent_path();
  }
  if (name == "AppConfig") return env_dir("XDG_CONFIG_HOME", home / ".config") / paths::kIdentifier;
  if (name == "AppData" || name == "AppLocalData") return paths::data_dir();
  if (name == "AppCache") return paths::cache_dir();
  if (name == "AppLog") return paths::log_dir();
  return fail("Unknown folder \"" + name + "\".");
}

// Resolves "." and ".." and merges slashes, but keeps a trailing slash: "/a/./b//../c/" becomes
// "/a/c/". An empty path becomes ".".
std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  for (std::string_view level : levels(path)) {
    if (level.empty() || level == ".") continue;
    if (level == "..") {
      // ".." takes away the name before it. With none left, a relative path keeps it ("../../a"
      // stays as it is), while at the root it is dropped ("/../a" gives "/a").
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(level);
      }
      continue;
    }
    out.push_back(level);
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // Everything cancelled out: "a/.." gives "." and "a/../" gives "./".
  if (result.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && result != "/") result += '/';
  return result;
}

// An absolute part does not start the path over, unlike in path_resolve: "/a" and "/b" give
// "/a/b". Empty parts are skipped, and no parts at all give ".".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, const std::string& cwd) {
  std::string resolved;
  // Goes from right to left and stops at the first absolute part, as nothing before it can matter:
  // "/a", "b", "/c", "d" give "/c/d".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (it->front() == '/') break;
  }
  // With no absolute part the current folder goes in front; with no parts it is the whole result.
  if (resolved.empty() || resolved.front() != '/') resolved = cwd + (resolved.empty() ? "" : "/" + resolved);
  std::string normal = path_normalize(resolved);
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Ignores trailing slashes, so "/a/b//" gives "/a". A name without a slash gives "." and an entry
// at the root gives "/".
std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Drops the rest of a run of slashes, so "a//b" gives "a" and not "a/".
  size_t stop = slash;
  while (stop > 1 && path[stop - 1] == '/') --stop;
  return std::string(path.substr(0, stop));
}

std::string path_basename(std::string_view path, std::string_view ext) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.substr(0, end).rfind('/');
  std::string base(path.substr(slash == std::string_view::npos ? 0 : slash + 1,
                               end - (slash == std::string_view::npos ? 0 : slash + 1)));
  // The ending is removed only if something is left: "a.txt" without ".txt" gives "a", but ".txt"
  // stays whole.
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
  return base;
}

std::optional<std::string> path_extname(std::string_view path) {
  std::string base = path_basename(path);
  size_t dot = base.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".bashrc" has none, and neither has
  // "a.". For "a.tar.gz" the answer is "gz", without the dot.
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return std::nullopt;
  return base.substr(dot + 1);
}

namespace {

Result<Json> resolve_directory(PluginCall& call) {
  auto directory = call.arg<Json>("directory");
  auto sub = call.optional_arg<std::string>("path");
  FW_TRY(fs::path dir, base_directory(directory));
  if (!sub || sub->empty()) return Json(dir.string());
  return Json(path_join({dir.string(), *sub}));
}

Result<Json> resolve(PluginCall& call) {
  auto parts = call.arg<std::vector<std::string>>("paths");
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  // If the current folder can't be read, for instance because it was deleted, relative paths are
  // resolved from the root.
  return Json(path_resolve(parts, ec ? "/" : cwd));
}

Result<Json> normalize(PluginCall& call) { return Json(path_normalize(call.arg<std::string>("path"))); }
Result<Json> join(PluginCall& call) { return Json(path_join(call.arg<std::vector<std::string>>("paths"))); }
Result<Json> dirname(PluginCall& call) { return Json(path_dirname(call.arg<std::string>("path"))); }

Result<Json> extname(PluginCall& call) {
  auto path = call.arg<std::string>("path");
  auto ext = path_extname(path);
  // A missing extension is an error for the page and not an empty string.
  if (!ext) return fail("The path " + path + " has no extension.");
  return Json(*ext);
}

Result<Json> basename(PluginCall& call) {
  auto path = call.arg<std::string>("path");
  auto ext = call.optional_arg<std::string>("ext").value_or("");
  return Json(path_basename(path, ext));
}

Result<Json> is_absolute(PluginCall& call) {
  auto path = call.arg<std::string>("path");
  return Json(!path.empty() && path.front() == '/');
}

constexpr PluginCommand kCommands[] = {
    {"plugin:path|resolve_directory", PluginRun::Inline, answer_with<resolve_directory>},
    {"plugin:path|resolve", PluginRun::Inline, answer_with<resolve>},
    {"plugin:path|normalize", PluginRun::Inline, answer_with<normalize>},
    {"plugin:path|join", PluginRun::Inline, answer_with<join>},
    {"plugin:path|dirname", PluginRun::Inline, answer_with<dirname>},
    {"plugin:path|extname", PluginRun::Inline, answer_with<extname>},
    {"plugin:path|basename", PluginRun::Inline, answer_with<basename>},
    {"plugin:path|is_absolute", PluginRun::Inline, answer_with<is_absolute>},
};

}  // namespace

std::span<const PluginCommand> path_commands() { return kCommands; }

}  // namespace fw::plugins
