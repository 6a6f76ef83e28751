#pragma once
// Argument records of the helper tools (group `helpers`).
#include <string>
#include <string_view>
#include <tuple>

#include "mcp/params/record.hpp"

namespace fw::mcp {

// The text a decoding tool works on: `decode_jwt` and `decode_certificate`.
struct TextArg {
  std::string text;

  static constexpr std::string_view kName = "TextArg";
  static auto fields() { return std::tuple{params::required<params::Str>("text", &TextArg::text)}; }
};

// `cidr_info`.
struct CidrArg {
  std::string cidr;

  static constexpr std::string_view kName = "CidrArg";
  static auto fields() {
    return std::tuple{params::required<params::Str>("cidr", &CidrArg::cidr,
                                                    "An IPv4 or IPv6 network in CIDR form, e.g. 10.0.0.0/16.")};
  }
};

}  // namespace fw::mcp
