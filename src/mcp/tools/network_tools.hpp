#pragma once
// The network tools: DNS lookup, TCP reachability, a server's TLS
// certificate, certificate text decoding and the HTTP headers of a URL and
// its redirects.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/result.hpp"
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

// A DNS server as given ("1.1.1.1", "::1", "ns.example:5353") as host:port,
// port 53 when none is named.
std::string dns_server_with_port(std::string_view server);

// The certificate text pasted by an agent: PEM, or bare Base64 of the DER.
nlohmann::ordered_json decode_certificate_text(std::string_view text);

// Status and headers of a URL and of each redirect after it.
Result<nlohmann::ordered_json> http_headers_walk(std::string_view url);

Status add_network_tools(ToolRouter& catalog);

}  // namespace fw::mcp
