#pragma once
// Reads the first PEM block of a text (RFC 7468 encapsulation): lines before
// the first "-----BEGIN " line are skipped, the body lines (trailing white
// space removed) are joined up to the first "-----END " line and decoded as
// standard Base64. Text after the block is ignored.
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::nettools {

struct PemBlock {
  std::string label;
  std::string der;
};

// Fails with "MissingHeader", "InvalidHeader", "IncompletePEM" or
// "Base64DecodeError".
Result<PemBlock> read_first_pem(std::string_view text);

}  // namespace fw::nettools
