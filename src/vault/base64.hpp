#pragma once
// Base64 as the vault carries keys, nonces and ciphertexts: the standard
// alphabet with padding, decoded strictly (base/base64.hpp).
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/base64.hpp"

namespace fw::vault {

// fw::base64_decode as a Result; the failure names the fault, e.g.
// "Invalid symbol 45, offset 3."
Result<std::string> base64_decode(std::string_view text);

}  // namespace fw::vault
