#pragma once
// UTF-8 helpers of the vault: validation with the position of a bad
// sequence, and padding to a width in characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw::vault {

// None when the bytes are valid UTF-8, else the validator's description,
// which names the position of the first bad sequence.
std::optional<std::string> utf8_fault(std::string_view bytes);

// The text padded on the right with spaces to `width` scalar values; longer
// texts stay as they are.
std::string pad_right(std::string_view text, size_t width);

}  // namespace fw::vault
