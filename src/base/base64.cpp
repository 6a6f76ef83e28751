/*
 * Converts between bytes and Base64 text by moving 6-bit groups through an integer accumulator.
 * Both encoders share one routine that differs in alphabet and padding, while each decoder has its
 * own compile-time reverse table. The standard decoder checks the whole text for symbols, length
 * and padding before it builds output; the URL-safe one checks symbols and length, then streams
 * bits. Both reject leftover set bits, so two different texts cannot decode to the same bytes.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace fw {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts through uint8_t matter where char is signed: a byte such as 0xFF would otherwise
    // extend its sign over the neighbouring bits.
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero. "Ma" is 0x4D6100, giving symbols 19, 22 and 4: "TWE=" with
    // padding, "TWE" without.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

constexpr std::array<int8_t, 256> decode_table(const char* alphabet) {
  std::array<int8_t, 256> t{};
  // -1 marks a byte outside the alphabet; real values are 0 to 63.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecodeStandard = decode_table(kStandard);
constexpr auto kDecodeUrlSafe = decode_table(kUrlSafe);

// The nullopt_t result converts to any optional, so a decoder can record the fault and fail in one
// return.
std::nullopt_t fault_is(std::string* fault, std::string text) {
  if (fault) *fault = std::move(text);
  return std::nullopt;
}

std::string symbol_fault(const char* what, uint8_t byte, size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<std::string> base64_decode(std::string_view text, Base64Fault& fault) {
  auto failed = [&](Base64Fault::Kind kind, size_t offset = 0) -> std::nullopt_t {
    // Length and Padding faults pass no offset, so their symbol and offset carry no meaning.
    fault = {kind, offset < text.size() ? static_cast<uint8_t>(text[offset]) : uint8_t{0}, offset};
    return std::nullopt;
  };
  // Symbols first, so that a stray character is named even in a text of the
  // wrong length or after padding.
  size_t padding = 0;
  bool symbol_after_padding = false;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    if (kDecodeStandard[c] < 0) return failed(Base64Fault::Kind::Symbol, i);
    if (padding > 0) symbol_after_padding = true;
  }
  if (text.size() % 4 != 0) return failed(Base64Fault::Kind::Length);
  // With the length a multiple of four and no symbol after "=", at most two "=" can only stand at
  // the end of the last group.
  if (symbol_after_padding || padding > 2) return failed(Base64Fault::Kind::Padding);

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t pad_here = last ? padding : 0;
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      n <<= 6;
      // Padded places shift in zeros, so the first byte is at bits 16 to 23 in every group.
      if (k < 4 - pad_here) n |= static_cast<uint32_t>(kDecodeStandard[static_cast<uint8_t>(text[i + k])]);
    }
    if (pad_here == 2) {
      // The second symbol carries four bits that must be zero.
      if ((n & 0xFFFF) != 0) return failed(Base64Fault::Kind::LastSymbol, i + 1);
      out += static_cast<char>((n >> 16) & 0xFF);
    } else if (pad_here == 1) {
      // "TWE=" gives 0x4D6100 and passes; "TWF=" gives 0x4D6140, whose low byte is not zero, so
      // the fault is at offset 2.
      if ((n & 0xFF) != 0) return failed(Base64Fault::Kind::LastSymbol, i + 2);
      out += static_cast<char>((n >> 16) & 0xFF);
      out += static_cast<char>((n >> 8) & 0xFF);
    } else {
      out += static_cast<char>((n >> 16) & 0xFF);
      out += static_cast<char>((n >> 8) & 0xFF);
      out += static_cast<char>(n & 0xFF);
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string* fault) {
  Base64Fault why;
  auto bytes = base64_decode(text, why);
  // `fault` is left untouched on success.
  if (!bytes && fault) {
    switch (why.kind) {
      case Base64Fault::Kind::Symbol:
        *fault = symbol_fault("Invalid symbol", why.symbol, why.offset);
        break;
      case Base64Fault::Kind::Padding:
        *fault = "Invalid padding";
        break;
      case Base64Fault::Kind::Length:
        *fault = "Invalid input length";
        break;
      case Base64Fault::Kind::LastSymbol:
        *fault = symbol_fault("Invalid last symbol", why.symbol, why.offset);
        break;
    }
  }
  return bytes;
}

std::optional<std::string> base64url_decode(std::string_view text, std::string* fault) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (kDecodeUrlSafe[c] < 0) return fault_is(fault, symbol_fault("Invalid symbol", c, i));
  }
  // A single leftover symbol holds six bits, too few for a byte. Remainders 2 and 3 yield one and
  // two bytes.
  if (text.size() % 4 == 1) return fault_is(fault, "Invalid input length.");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    // Old bits fall off the top harmlessly, as at most the low 12 are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(kDecodeUrlSafe[static_cast<uint8_t>(ch)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Two or four bits can remain. "TWF" leaves the low bits 01 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Leftover bits imply at least one symbol, so the subtraction cannot wrap.
    size_t last = text.size() - 1;
    return fault_is(fault, symbol_fault("Invalid last symbol", static_cast<uint8_t>(text[last]), last));
  }
  return out;
}

}  // namespace fw
