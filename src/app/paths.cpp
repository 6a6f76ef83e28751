/*
 * Works out where the program's data, cache, logs and temporary files belong, from the environment
 * and the user's home, and makes folders private on request. The plain lookups only compute a path
 * and create nothing; private_temp_dir() combines them with ensure_private_dir(). A failing step
 * ends the whole lookup with its own error.
 */
#include "app/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/os_error.hpp"

namespace fw::paths {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A relative value counts as unset. Home is looked up only for the default, so an absolute
// variable works without one.
Result<fs::path> xdg(const char* var, const char* fallback_under_home) {
  std::string v = env(var);
  if (!v.empty() && v[0] == '/') return fs::path(v);
  FW_TRY(fs::path home, home_dir());
  return home / fallback_under_home;
}

}  // namespace

Result<fs::path> home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail("The home folder could not be found.");
}

Result<fs::path> data_dir() {
  FW_TRY(fs::path base, xdg("XDG_DATA_HOME", ".local/share"));
  return base / kIdentifier;
}

Result<fs::path> cache_dir() {
  FW_TRY(fs::path base, xdg("XDG_CACHE_HOME", ".cache"));
  return base / kIdentifier;
}

Result<fs::path> log_dir() {
  FW_TRY(fs::path data, data_dir());
  return data / "logs";
}

Result<fs::path> documents_dir() {
  FW_TRY(fs::path home, home_dir());
  FW_TRY(fs::path config, xdg("XDG_CONFIG_HOME", ".config"));
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("XDG_DOCUMENTS_DIR=")) continue;
    std::string v = line.substr(std::strlen("XDG_DOCUMENTS_DIR="));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, "$HOME/Docs" in quotes becomes /home/u/Docs.
    if (v.starts_with("$HOME")) v = home.string() + v.substr(5);
    // A value equal to the home folder is passed over, since user-dirs.dirs uses it to mark a
    // folder as disabled.
    if (!v.empty() && v[0] == '/' && fs::path(v) != home) return fs::path(v);
  }
  return home / "Documents";
}

Status ensure_private_dir(const fs::path& dir) {
  // Parents are ordinary folders; the folder itself is made 0700 from the
  // start, never made open and narrowed afterwards.
  if (fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Cannot create the folder " + parent.string() + ": " + error_code_text(ec));
  }
  // An existing entry is no error yet; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Cannot create the folder " + dir.string() + ": " + errno_text());
  struct stat st {};
  // lstat looks at a link itself, where stat would follow it and report the folder behind it.
  if (::lstat(dir.c_str(), &st) != 0) return fail("Cannot create the folder " + dir.string() + ": " + errno_text());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    return fail("The folder " + dir.string() + " is not a private folder (it is a link or a file).");
  if (st.st_uid != ::getuid()) return fail("The folder " + dir.string() + " belongs to another user.");
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("Cannot make the folder " + dir.string() + " private: " + errno_text());
  return {};
}

Result<fs::path> private_temp_dir(const std::string& sub) {
  fs::path base;
  std::string runtime = env("XDG_RUNTIME_DIR");
  struct stat st {};
  // The runtime folder must already be closed to group and others: 0700 passes, while 0750 leaves
  // 0050 under the mask and falls back to the cache folder.
  if (!runtime.empty() && runtime[0] == '/' && ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid() && (st.st_mode & 0077) == 0) {
    base = fs::path(runtime) / kIdentifier;
  } else {
    FW_TRY(fs::path cache, cache_dir());
    // Made private first, because as the mere parent of tmp it would be created as an ordinary
    // folder.
    FW_TRY_STATUS(ensure_private_dir(cache));
    base = cache / "tmp";
  }
  FW_TRY_STATUS(ensure_private_dir(base));
  if (sub.empty()) return base;
  fs::path dir = base / sub;
  FW_TRY_STATUS(ensure_private_dir(dir));
  return dir;
}

}  // namespace fw::paths

namespace fw {
// One cell for the whole process, made on the first call; each caller gets a reference to it.
OnceCell<std::filesystem::path>& footer_cache_dir() {
  static OnceCell<std::filesystem::path> cell;
  return cell;
}
}  // namespace fw
