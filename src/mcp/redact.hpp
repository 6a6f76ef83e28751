#pragma once
// Redaction of texts before they enter the activity log: values that look
// like credentials (the value after a password option or an Authorization
// header, NAME=value pairs whose name looks secret, a URL's user
// information) become "[hidden]". References to vault secrets ({{…}}) carry
// no secret and stay readable.
#include <string>
#include <string_view>

namespace fw::mcp {

// The redacted text, at most 6,000 characters; its layout (white space) is
// kept as it was.
std::string redact_for_log(std::string_view text);

inline constexpr size_t kRedactedCharLimit = 6000;

}  // namespace fw::mcp
