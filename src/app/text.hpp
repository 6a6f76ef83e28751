#pragma once
// Text encoding helpers that several readers share, so that every decoder
// writes code points the same way.
#include <string>

namespace fw {

// Appends the UTF-8 encoding of one code point (1 to 4 bytes). The caller
// passes a scalar value; no check for surrogates or values past U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

}  // namespace fw
