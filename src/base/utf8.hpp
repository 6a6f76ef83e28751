#pragma once
// UTF-8 checks and lossy decoding. Pure and thread-safe.
#include <string>
#include <string_view>

namespace fw {

// Whether the bytes are valid UTF-8 (runs of ASCII are checked 32 bytes at
// a time).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal invalid sequence (also one cut off at the end)
// replaced by one U+FFFD; valid input is copied unchanged.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace fw
