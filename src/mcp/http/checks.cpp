/*
 * Cuts a request target at its first '?': "/mcp?x=1" gives "/mcp".
 */
#include "mcp/http/checks.hpp"

namespace fw::mcp::http {

std::string_view target_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

}  // namespace fw::mcp::http
