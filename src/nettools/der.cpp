/*
 * Walks DER data held in a string_view by cutting one element at a time off its front; the
 * elements are views into the caller's bytes, so those bytes must outlive them.
 */
#include "nettools/der.hpp"

namespace fw::nettools::der {

std::optional<Element> read(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  const uint8_t tag = static_cast<uint8_t>(in[0]);
  const uint8_t first = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    size_t n = first - 0x80;
    if (in.size() < 2 + n) return std::nullopt;
    // Length bytes come high byte first: 0x82 0x01 0x00 means 256, with a header of 4 bytes.
    for (size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<uint8_t>(in[2 + i]);
    header += n;
  } else {
    return std::nullopt;
  }
  if (length > in.size() - header) return std::nullopt;
  Element e{tag, in.substr(header, length), in.substr(0, header + length)};
  in.remove_prefix(header + length);
  return e;
}

std::optional<Element> expect(std::string_view& in, uint8_t tag) {
  // Working on a copy leaves `in` where it was when the element is malformed or has another tag.
  std::string_view copy = in;
  auto e = read(copy);
  if (!e || e->tag != tag) return std::nullopt;
  in = copy;
  return e;
}

std::optional<std::string> oid_text(std::string_view content) {
  std::string out;
  uint64_t value = 0;
  bool first = true;
  size_t pending = 0;
  for (char ch : content) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (pending == 0 && c == 0x80) return std::nullopt;  // non-minimal
    // Checked before the shift, which would otherwise push the top bits out.
    if (value > (UINT64_MAX >> 7)) return std::nullopt;
    value = (value << 7) | (c & 0x7F);
    ++pending;
    if (c & 0x80) continue;
    if (first) {
      // The first number packs two parts: 0x2A is 42, giving "1.2".
      uint64_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(value - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
    pending = 0;
  }
  if (pending) return std::nullopt;
  return out;
}

}  // namespace fw::nettools::der
