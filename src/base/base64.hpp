#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, and the URL-safe
// one ("-" and "_") without padding, the form of tokens and JWT parts. Both
// decoders are strict, so a text that decodes is exactly the encoding of its
// bytes. Pure and thread-safe.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);

// Why a text is not Base64, for a caller that words it its own way.
struct Base64Fault {
  enum class Kind : uint8_t { Symbol, Padding, Length, LastSymbol };
  Kind kind = Kind::Symbol;
  uint8_t symbol = 0;  // the byte, for Symbol and LastSymbol
  size_t offset = 0;   // where it stands, for Symbol and LastSymbol
};

// Standard decoding: nothing outside the alphabet (no white space, no "-" or
// "_") appears, the length is a multiple of four, padding is present and
// canonical, and the unused low bits of the last symbol are zero; the first
// of these that fails is the fault. On failure `fault`, when given, names it:
// "Invalid symbol 45, offset 3.", "Invalid input length", "Invalid padding",
// "Invalid last symbol 66, offset 2.".
std::optional<std::string> base64_decode(std::string_view text, std::string* fault = nullptr);
std::optional<std::string> base64_decode(std::string_view text, Base64Fault& fault);

// URL-safe decoding: only that alphabet, no padding, no set bits after the
// last whole byte. Faults: "Invalid symbol 43, offset 5.", "Invalid input
// length.", "Invalid last symbol 66, offset 2.".
std::optional<std::string> base64url_decode(std::string_view text, std::string* fault = nullptr);

}  // namespace fw
