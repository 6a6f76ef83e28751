#pragma once
// The MCP server's names for the request cancellation of the loopback
// servers (app/cancellation.hpp).
#include "app/cancellation.hpp"

namespace fw::mcp {

using fw::CallCancellationScope;
using fw::CancellationToken;
using fw::current_call_cancellation;

}  // namespace fw::mcp
