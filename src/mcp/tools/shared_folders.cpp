/*
 * Turns a path an agent gives into a canonical path tied to one shared folder, then opens it
 * through descriptors. The check comes first and yields the folder and the remainder below it; the
 * open starts again from that folder using only the remainder. A listing tool reports the folders
 * the server holds.
 */
#include "mcp/tools/shared_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/beneath.hpp"
#include "app/text.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

namespace fs = std::filesystem;

Result<SharedPath> require_shared_folder(const McpServer& server, std::string_view text, bool must_exist) {
  if (server.shared_folders.empty()) return fail(std::string(kNoSharedFolders));
  const std::string given(text);
  fs::path candidate;
  std::error_code ec;
  if (must_exist) {
    candidate = fs::canonical(given, ec);
    if (ec) return fail(given + ": " + error_code_text(ec));
  } else {
    fs::path path(given);
    fs::path name = path.filename();
    fs::path parent = path.parent_path();
    // A trailing slash leaves an empty name, so "a/b/" is refused here, as are "..", "." and the
    // root.
    if (given.empty() || name.empty() || name == ".." || name == "." || path == path.root_path())
      return fail("A file path is required.");
    fs::path folder = fs::canonical(parent, ec);
    if (ec) return fail(parent.native() + ": " + error_code_text(ec));
    candidate = folder / name;
    // lstat sees a link even when its target is missing. An existing link is resolved and its
    // target checked below; a dangling one fails in canonical instead of passing as a new file.
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) {
      candidate = fs::canonical(candidate, ec);
      if (ec) return fail(given + ": " + error_code_text(ec));
    }
  }
  // The first shared folder that holds the candidate wins, so with nested shares the order of the
  // list decides which one is recorded.
  for (const auto& folder : server.shared_folders) {
    if (auto rest = beneath::below(folder, candidate)) return SharedPath{candidate, folder, std::move(*rest)};
  }
  return fail(ErrorKind::NotAllowed, given + " is outside the folders shared with MCP clients.");
}

Result<beneath::Fd> open_shared_path(const SharedPath& checked, int flags) {
  int err = 0;
  beneath::Fd folder = beneath::open_folder(checked.folder.native(), err);
  beneath::Fd fd;
  // If the folder itself does not open, this step is skipped and err still holds that failure for
  // the message.
  if (folder.valid()) fd = beneath::open(folder.get(), checked.relative, flags, err);
  if (fd.valid()) return fd;
  if (err == ELOOP || err == EXDEV)
    return fail(ErrorKind::NotAllowed, path_text(checked.path) + " is outside the folders shared with MCP clients.");
  return fail(path_text(checked.path) + ": " + errno_text(err));
}

Status add_shared_folder_tools(ToolRouter& catalog) {
  catalog.add(make_tool_without_args(
      "list_shared_folders",
      "List the folders the Fennowick user has shared with MCP clients. File and SQL tools only work inside "
      "these.",
      ToolHints{true, std::nullopt, std::nullopt, false}, [] { return std::string(); },
      [](McpServer& server) -> ToolOutcome {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& folder : server.shared_folders) out.push_back(path_text(folder));
        return result_json(out);
      }));
  return {};
}

}  // namespace fw::mcp
