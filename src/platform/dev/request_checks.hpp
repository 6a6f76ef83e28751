#pragma once
// Helpers shared by the request checks and the server; the checks
// themselves are declared in dev_transport.hpp.
#include <string_view>

namespace fw::devtransport {

// ASCII case-insensitive equality (host names, tag names).
bool iequals(std::string_view a, std::string_view b);

}  // namespace fw::devtransport
