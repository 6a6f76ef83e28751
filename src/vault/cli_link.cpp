/*
 * Finds the path of the running executable through /proc/self/exe and keeps one symbolic link
 * under HOME that points at it. Status and installation both start from the raw bytes of that
 * path; the lossy text is made for messages and JSON, because a link or comparison built from it
 * could name another file. Nothing is cached, so each call looks at the environment and the file
 * system again.
 */
#include "vault/cli_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/os_error.hpp"
#include "vault/secret_helper.hpp"
#include "vault/text.hpp"

namespace fw::vault {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

// readlink neither ends the text with a NUL nor reports that it cut it, so a result that fills the
// buffer is read again with twice the room. A path that is missing or is not a link gives nothing.
// install_cli_link reports errno after such a failure, so nothing that may change it belongs in
// between.
std::optional<std::string> read_link_text(const std::string& path) {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// Answers whether the path is absolute, and its parts: "/a//b/./" and "/a/b" both give true with
// a, b. A ".." part is kept as it stands.
std::pair<bool, std::vector<std::string>> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // A leading "." stays a component of a relative path; others vanish.
    if (!part.empty() && (part != "." || (parts.empty() && start == 0))) parts.push_back(part);
    start = end + 1;
  }
  return {!path.empty() && path[0] == '/', parts};
}

// The link's target is the executable's path byte for byte (its text shown
// lossily could stand for other bytes), and the link reaches the very file
// this process runs: a path that names another file now (the one of a
// running executable that was removed reads "… (deleted)", and a file may
// be called that) does not count.
bool current_with(const std::optional<std::string>& exe) {
  auto link = cli_link_path();
  if (!exe || !link) return false;
  auto target = read_link_text(*link);
  if (!target || *target != *exe) return false;
  struct stat running {
  }, reached{};
  // stat follows both links to the files themselves. Device and inode are compared together, since
  // inode numbers repeat across file systems.
  return ::stat("/proc/self/exe", &running) == 0 && ::stat(link->c_str(), &reached) == 0 &&
         running.st_dev == reached.st_dev && running.st_ino == reached.st_ino;
}

std::optional<std::string> running_executable() { return read_link_text("/proc/self/exe"); }

}  // namespace

std::string running_executable_text() {
  auto target = running_executable();
  return target ? utf8_lossy(*target) : std::string();
}

std::optional<std::string> cli_link_path() {
  auto home = home_text();
  if (!home) return std::nullopt;
  return (fs::path(*home) / ".local/bin/fennowick").string();
}

bool cli_link_is_current() { return current_with(running_executable()); }

bool folder_on_path(const std::string& path_variable, const std::string& dir) {
  const auto wanted = components(dir);
  size_t start = 0;
  // The bound is inclusive so that an empty entry after a final ":" is still looked at; having no
  // components, it cannot match an absolute folder.
  while (start <= path_variable.size()) {
    size_t end = path_variable.find(':', start);
    if (end == std::string::npos) end = path_variable.size();
    if (components(path_variable.substr(start, end - start)) == wanted) return true;
    start = end + 1;
  }
  return false;
}

nlohmann::ordered_json cli_install_status(App& app) {
  const auto exe_bytes = running_executable();
  const std::string exe = exe_bytes ? utf8_lossy(*exe_bytes) : std::string();
  auto link = cli_link_path();
  nlohmann::ordered_json j;
  j["access"] = app.state().get<TerminalAccess>().running();
  j["exe"] = exe;
  j["installed"] = current_with(exe_bytes);
  j["link"] = link ? nlohmann::ordered_json(utf8_lossy(*link)) : nlohmann::ordered_json(nullptr);
  j["os"] = "linux";
  j["supported"] = true;
  return j;
}

Result<nlohmann::ordered_json> install_cli_link() {
  auto exe = running_executable();
  if (!exe) return fail(errno_text());
  auto home = home_text();
  if (!home) return fail("HOME is not set.");
  const fs::path folder = fs::path(*home) / ".local/bin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create " + utf8_lossy(folder.string()) + ": " + errno_text(ec.value()));
  const fs::path link = folder / "fennowick";
  const std::string link_text = utf8_lossy(link.string());
  // symlink_status looks at the link itself, so a dangling link is found and replaced; following
  // it would report nothing there, and symlink would then fail on the taken name.
  auto status = fs::symlink_status(link, ec);
  if (!ec && status.type() != fs::file_type::not_found) {
    if (status.type() != fs::file_type::symlink) return fail(link_text + " exists and is not a link; remove it first.");
    if (::unlink(link.c_str()) != 0) return fail(errno_text());
  }
  if (::symlink(exe->c_str(), link.c_str()) != 0) return fail("Cannot make " + link_text + ": " + errno_text());
  const char* path_variable = std::getenv("PATH");
  nlohmann::ordered_json j;
  j["link"] = link_text;
  j["target"] = utf8_lossy(*exe);
  // This is the PATH of this process, which a shell opened later need not share.
  j["on_path"] = path_variable ? folder_on_path(path_variable, folder.string()) : false;
  return j;
}

}  // namespace fw::vault
