/*
 * Turns bytes, hosts, ports and doubles into the text the network tools show, and reads typed
 * ports. The three hex functions share one joiner and differ in digit table and separator.
 * host_port_text strips brackets before it decides whether to add them, so "::1" and "[::1]" with
 * port 25 both give "[::1]:25".
 */
#include "nettools/text.hpp"

#include <charconv>
#include <cstdio>

namespace fw::nettools {

namespace {

std::string hex_join(std::string_view bytes, const char* digits, std::string_view sep) {
  std::string out;
  out.reserve(bytes.size() * (2 + sep.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && !sep.empty()) out.append(sep);
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digit
    // table.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

std::string_view unbracketed_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string host_port_text(std::string_view host, uint16_t port) {
  const std::string_view bare = unbracketed_host(host);
  const bool v6 = bare.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(bare) + "]" : std::string(bare)) + ":" + std::to_string(port);
}

std::optional<uint16_t> parse_port(std::string_view text) {
  // Five digits at most keep the sum within 99999, so it cannot overflow. Leading zeros count as
  // digits: "00080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string upper_hex(std::string_view bytes) { return hex_join(bytes, "0123456789ABCDEF", ""); }
std::string colon_hex(std::string_view bytes) { return hex_join(bytes, "0123456789ABCDEF", ":"); }
std::string lower_colon_hex(std::string_view bytes) { return hex_join(bytes, "0123456789abcdef", ":"); }

std::string shortest_double(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, r.ptr);
  // to_chars may choose exponent form; expand it for values a person reads.
  if (s.find('e') != std::string::npos) {
    // For 100000 the first call picks "1e+05" as the shorter text; the fixed form gives "100000".
    auto f = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    s.assign(buf, f.ptr);
  }
  return s;
}

}  // namespace fw::nettools
