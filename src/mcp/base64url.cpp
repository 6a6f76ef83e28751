/*
 * Adapts the base decoder to Result: its fault text becomes the error message.
 */
#include "mcp/base64url.hpp"

namespace fw::mcp {

Result<std::string> base64url_decode(std::string_view text) {
  std::string fault;
  auto bytes = fw::base64url_decode(text, &fault);
  if (!bytes) return fail(std::move(fault));
  return std::move(*bytes);
}

}  // namespace fw::mcp
