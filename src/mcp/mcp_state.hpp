#pragma once
namespace fw::mcp {
// The MCP server's state: no server, empty log, nothing pending, no grants.
struct McpState {};
}  // namespace fw::mcp
