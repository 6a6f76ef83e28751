#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

namespace {

size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray continuation byte counts on its own
}

template <class J>
Result<std::string> write_indented(const J& value) {
  try {
    return truncate_output(value.dump(2));
  } catch (const nlohmann::json::exception&) {
    // The one fault of writing: text that is not UTF-8.
    return fail("The result holds text that is not valid UTF-8.");
  }
}

}  // namespace

size_t count_chars(std::string_view text) {
  size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars;
}

std::string truncate_output(std::string text) {
  size_t chars = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (chars == kOutputCharLimit) {
      text.resize(pos);
      text += kTruncationMarker;
      return text;
    }
    pos += char_length(static_cast<unsigned char>(text[pos]));
    ++chars;
  }
  return text;
}

Result<std::string> result_json(const nlohmann::json& value) { return write_indented(value); }
Result<std::string> result_json(const nlohmann::ordered_json& value) { return write_indented(value); }

}  // namespace fw::mcp
