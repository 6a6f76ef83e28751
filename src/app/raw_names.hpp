#pragma once
// File names whose bytes are not valid UTF-8, carried as text and back.
//
// A listing answers names as JSON text, and the operations take them back as
// text: a name that is not valid UTF-8 must survive the round trip, or the
// file it lists cannot be read, moved or removed. Each byte that is not part
// of valid UTF-8 becomes the private-use character U+F700 + byte (U+F780 …
// U+F7FF); the bytes of a name's own characters in that range are written
// the same way, byte by byte, so that the text always turns back into the
// name's exact bytes. Valid names without those characters are unchanged.
#include <string>
#include <string_view>

namespace fw {

// The name's bytes as text (valid UTF-8).
std::string raw_name_text(std::string_view bytes);
// The bytes a text of raw_name_text stands for; other text is its own bytes.
std::string raw_name_bytes(std::string_view text);

}  // namespace fw
