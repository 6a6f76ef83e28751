#pragma once
// A small DER walker for the key decoders: one element at a time (tag,
// length, content), with the length forms 0x00–0x7F and 0x81–0x84 only.
// Indefinite lengths and content that does not fit are refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::nettools::der {

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;

struct Element {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;  // tag, length and content
};

// Reads the element at the front of `in` and advances past it.
std::optional<Element> read(std::string_view& in);
// Reads an element that must carry `tag`.
std::optional<Element> expect(std::string_view& in, uint8_t tag);

// The dotted form of an OBJECT IDENTIFIER's content ("" for no bytes, none
// when the content is malformed).
std::optional<std::string> oid_text(std::string_view content);

}  // namespace fw::nettools::der
