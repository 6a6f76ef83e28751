#pragma once
// `decode_keystore`: the public content of a PKCS#12 keystore in a shared
// folder. When it needs a password the user types it in the window (three
// tries); the password and the private key never reach the answer or a log.
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

struct PathArg;

// The largest keystore read: 10 MiB.
inline constexpr uint64_t kKeystoreByteLimit = 10 * 1024 * 1024;

ToolOutcome decode_keystore_body(McpServer& server, const PathArg& args);

Status add_keystore_tool(ToolRouter& catalog);

}  // namespace fw::mcp
