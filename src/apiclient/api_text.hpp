#pragma once
// How a response body is shown: as text streamed piece by piece, or as bytes
// collected for Base64. Decoding keeps an unfinished UTF-8 character (at
// most 3 bytes) from one piece for the next, so characters split between
// network reads arrive whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace fw::apiclient {

// Whether the body is shown as text: by its content type when there is one,
// else by whether the first kept bytes are UTF-8.
bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view first_bytes);

// Appends `bytes` to `held` and answers the text that can be shown now;
// `held` keeps an unfinished character at the end, or nothing.
std::string decode_text_chunk(std::string& held, std::string_view bytes);

// Where UTF-8 validation stops: the length of the valid prefix, and the
// length of the invalid sequence there (none when the text is valid or ends
// inside an unfinished character).
struct Utf8Check {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
  bool valid = true;
};
Utf8Check check_utf8(std::string_view bytes);

}  // namespace fw::apiclient
