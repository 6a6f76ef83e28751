#pragma once
// The folders the user shares with MCP clients, as the file tools see them:
// the check that a path an agent gives lies inside one of them (whole path
// components, links resolved), and opening a checked path through
// descriptors, so that a link swapped in after the check cannot lead the
// open outside the folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/beneath.hpp"
#include "app/result.hpp"
#include "base/path_text.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

inline constexpr std::string_view kNoSharedFolders =
    "No folders are shared with MCP clients. Add one in Fennowick \u25b8 MCP Server.";

// A path inside a shared folder: its canonical form, the shared folder that
// holds it and the path below that folder ("" for the folder itself).
struct SharedPath {
  std::filesystem::path path;
  std::filesystem::path folder;
  std::string relative;
};

// Checks `text` against the shared folders. `must_exist` is false only for a
// destination, which may name a file that does not exist yet (its folder must).
Result<SharedPath> require_shared_folder(const McpServer& server, std::string_view text, bool must_exist);

// Opens a checked path below its shared folder without following any link,
// with `flags` as for open(2). Fails with "{}: {}" (the checked path and the
// system's error text); a link met on the way reads as outside the folders.
Result<beneath::Fd> open_shared_path(const SharedPath& checked, int flags);

Status add_shared_folder_tools(ToolRouter& catalog);

}  // namespace fw::mcp
