#pragma once
// The system tools: listening ports, TCP connections, network traffic and a
// description of this machine.
#include <nlohmann/json.hpp>
#include <vector>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"
#include "nettools/network_activity.hpp"

namespace fw::mcp {

// The traffic answer from two readings `elapsed_s` seconds apart.
nlohmann::ordered_json traffic_result(const std::vector<nettools::AppTraffic>& before,
                                      const std::vector<nettools::AppTraffic>& after,
                                      const std::vector<nettools::InterfaceCounters>& interfaces_before,
                                      const std::vector<nettools::InterfaceCounters>& interfaces_after,
                                      double elapsed_s, uint64_t top);

Status add_system_tools(ToolRouter& catalog);

}  // namespace fw::mcp
