#pragma once
// The MCP endpoint: a listener on 127.0.0.1, one connection task per client,
// and the two checks every request passes before the transport sees it (the
// path, then the bearer token).
#include <cstdint>
#include <memory>
#include <string>

#include "app/result.hpp"
#include "mcp/cancellation.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/mcp_server.hpp"

namespace fw::mcp::http {

class McpEndpoint;

// Binds a listener to 127.0.0.1 at the port (0: the system chooses). Fails
// with "Cannot listen on 127.0.0.1:{port}: {system error}", or with the
// system's text alone when the bound address cannot be read.
Result<std::shared_ptr<McpEndpoint>> bind_mcp_endpoint(uint16_t port);

// The port the listener is bound to.
uint16_t endpoint_port(const McpEndpoint& endpoint);

// Starts serving: accepts connections until `cancellation` is cancelled,
// which closes the listener (the port is free once cancel() returns), drops
// every open connection mid-request or mid-stream, and ends every session.
void start_mcp_endpoint(const std::shared_ptr<McpEndpoint>& endpoint, std::shared_ptr<McpServer> server,
                        std::shared_ptr<const std::string> token,
                        const std::shared_ptr<CancellationToken>& cancellation, Limits limits = {});

}  // namespace fw::mcp::http
