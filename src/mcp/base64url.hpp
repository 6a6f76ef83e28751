#pragma once
// Base64 with the URL-safe alphabet, without padding (base/base64.hpp): the
// form of access tokens and of JWT parts.
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/base64.hpp"

namespace fw::mcp {

// fw::base64url_decode as a Result; the failure describes the fault
// ("Invalid symbol 43, offset 5.").
Result<std::string> base64url_decode(std::string_view text);

}  // namespace fw::mcp
