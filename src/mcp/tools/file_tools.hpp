#pragma once
// The data tools that read files through the MCP server's private DuckDB
// (describe_file, query_files, convert_file) and the ones that read the
// file system directly (list_files, hash_file).
#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

Status add_file_tools(ToolRouter& catalog);

}  // namespace fw::mcp
