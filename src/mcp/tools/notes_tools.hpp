#pragma once
// The notes tools: Da Zadoz folders, listing, search, reading and appending
// (after the user approves) through the notes library.
#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

Status add_notes_tools(ToolRouter& catalog);

}  // namespace fw::mcp
