#pragma once
// UTF-8 helpers of the vault: validation with the position of a bad
// sequence, counting characters for padding and cutting, and Unicode white space.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw::vault {

// None when the bytes are valid UTF-8, else the validator's description,
// which names the position of the first bad sequence.
std::optional<std::string> utf8_fault(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8.
size_t utf8_length(std::string_view text);

// The first `count` scalar values of valid UTF-8.
std::string_view utf8_prefix(std::string_view text, size_t count);

// The text padded on the right with spaces to `width` scalar values; longer
// texts stay as they are.
std::string pad_right(std::string_view text, size_t width);

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

}  // namespace fw::vault
