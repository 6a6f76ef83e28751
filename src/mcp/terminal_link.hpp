#pragma once
// The exchanges with the window as the terminal-access server of the Secret
// Vault uses them: installed once at start-up, so `fennowick secret …`
// requests reach the window through the same approvals, prompts, window
// calls and activity log as the MCP tools.
#include <memory>

#include "vault/window_link.hpp"

namespace fw::mcp {

std::shared_ptr<vault::WindowExchanges> terminal_exchanges();

}  // namespace fw::mcp
