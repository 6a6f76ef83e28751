#pragma once
// How a response body is shown: as text streamed piece by piece (through
// fw::take_whole_utf8, so that characters split between network reads arrive
// whole), or as bytes collected for Base64.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw::apiclient {

// Whether the body is shown as text: by its content type when there is one,
// else by whether the first kept bytes are UTF-8.
bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view first_bytes);

}  // namespace fw::apiclient
