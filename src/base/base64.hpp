#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, and the URL-safe
// one ("-" and "_") without padding, the form of tokens and JWT parts. Both
// decoders are strict, so a text that decodes is exactly the encoding of its
// bytes. Pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace fw {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);

// Standard decoding: the length is a multiple of four, padding is present
// and canonical, the unused low bits of the last symbol are zero, and
// nothing outside the alphabet (no white space, no "-" or "_") appears. On
// failure `fault`, when given, names it: "Invalid symbol 45, offset 3.",
// "Invalid padding", "Invalid input length", "Invalid last symbol 66, offset 2.".
std::optional<std::string> base64_decode(std::string_view text, std::string* fault = nullptr);

// URL-safe decoding: only that alphabet, no padding, no set bits after the
// last whole byte. Faults: "Invalid symbol 43, offset 5.", "Invalid input
// length.", "Invalid last symbol 66, offset 2.".
std::optional<std::string> base64url_decode(std::string_view text, std::string* fault = nullptr);

}  // namespace fw
