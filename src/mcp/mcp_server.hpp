#pragma once
// The shared server object of one successful `mcp_start`: read-only after the
// start, shared by every MCP session's handler and, through it, by every tool
// call of that run. The MCP tools know it as their ToolServer.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "mcp/cancellation.hpp"
#include "mcp/config.hpp"

namespace fw::mcp {

// The data tools' private database; made by the first data tool that needs it.
struct FileToolsDb;

struct McpServer {
  // The application, through which tools reach the window, the managed state
  // and the application database; null when a tool runs without one (then
  // exchanges with the window fail and activity entries are discarded).
  App* app = nullptr;
  McpConfig config;
  // `allowedDirs` resolved to existing canonical folders, in the given order.
  std::vector<std::filesystem::path> shared_folders;

  // Cancelled when this run of the server ends; the calls still running are
  // abandoned with it. Null for a server made without a start (tests).
  std::shared_ptr<CancellationToken> stopping;

  // The slot of the data tools' database, empty at start.
  std::mutex file_tools_mutex;
  std::shared_ptr<FileToolsDb> file_tools_db;
};

using ToolServer = McpServer;

// Builds the server object from the configuration: keeps each shared folder
// that resolves (links and `..` resolved) to an existing folder, dropping the
// others without a word.
std::shared_ptr<McpServer> make_mcp_server(App* app, McpConfig config);

}  // namespace fw::mcp
