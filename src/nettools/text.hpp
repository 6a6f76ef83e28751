#pragma once
// Small text and byte helpers of the network tools: lossy UTF-8,
// standard Base64 and the hexadecimal forms the certificate views use.
// Pure and thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/text.hpp"
#include "base/base64.hpp"

namespace fw::nettools {

using fw::utf8_lossy;
inline bool is_utf8(std::string_view bytes) { return fw::is_valid_utf8(bytes); }

// Two upper-case digits per byte, no separator ("" for no bytes).
std::string upper_hex(std::string_view bytes);
// Two upper-case digits per byte, joined by ":".
std::string colon_hex(std::string_view bytes);
// Two lower-case digits per byte, joined by ":".
std::string lower_colon_hex(std::string_view bytes);

// The shortest decimal text that reads back as the same double ("0", "20",
// "33.33333333333333").
std::string shortest_double(double value);

// A host as typed: a bracketed IPv6 literal ("[::1]") without its brackets,
// anything else as it is.
std::string_view unbracketed_host(std::string_view host);
// "host:port" for showing, with an IPv6 literal in brackets.
std::string host_port_text(std::string_view host, uint16_t port);
// The decimal port number 1 to 65535, or none.
std::optional<uint16_t> parse_port(std::string_view text);

}  // namespace fw::nettools
