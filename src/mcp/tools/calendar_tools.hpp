#pragma once
// The calendar tools: My Calendar's calendars and events, and changes of one
// event each after the user approved them.
#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

Status add_calendar_tools(ToolRouter& catalog);

}  // namespace fw::mcp
