#pragma once
// Base64 with the URL-safe alphabet ("-" and "_"), without padding: the form
// of access tokens and of JWT parts.
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::mcp {

std::string base64url_encode(std::string_view bytes);

// Strict decoding: only the URL-safe alphabet, no padding, and no set bits
// after the last whole byte. The failure describes the fault
// ("Invalid symbol 43, offset 5.").
Result<std::string> base64url_decode(std::string_view text);

}  // namespace fw::mcp
