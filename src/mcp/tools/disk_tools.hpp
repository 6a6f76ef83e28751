#pragma once
// The disk usage tools: a scan for the agent, waited on with progress
// notifications, and the summary of what takes space in a scanned folder.
#include <chrono>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// How often the scan tool looks at the scan and tells the client.
struct DiskScanPacing {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds progress_every{5000};
};
void set_disk_scan_pacing_for_testing(DiskScanPacing pacing);

Status add_disk_tools(ToolRouter& catalog);

}  // namespace fw::mcp
