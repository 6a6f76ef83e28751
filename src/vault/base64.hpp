#pragma once
// Base64 as the vault carries keys, nonces and ciphertexts: the standard
// RFC 4648 alphabet with padding, decoded strictly, so that a text that
// decodes is exactly the encoding of its bytes.
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::vault {

std::string base64_encode(std::string_view bytes);

// The URL-safe alphabet ("-" and "_") without padding; used for tokens.
std::string base64url_encode(std::string_view bytes);

// Strict standard decoding: the length is a multiple of four, padding is
// present and canonical, the unused low bits of the last symbol are zero,
// and nothing outside the alphabet (no white space, no "-" or "_") appears.
// The failure names the fault, e.g. "Invalid symbol 45, offset 3."
Result<std::string> base64_decode(std::string_view text);

}  // namespace fw::vault
