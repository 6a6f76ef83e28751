/*
 * Renders a tool's JSON as indented text and cuts it afterwards, so a cut answer ends in the
 * marker and no longer parses as JSON.
 */
#include "mcp/tools/result_text.hpp"

#include "base/utf8.hpp"

namespace fw::mcp {

namespace {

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

std::string truncate_output(std::string text) {
  // The kept characters are a prefix of the text, so their byte size is the place to cut.
  const size_t kept = first_utf8_chars(text, kOutputCharLimit).size();
  if (kept == text.size()) return text;
  text.resize(kept);
  text += kTruncationMarker;
  return text;
}

Result<std::string> result_json(const nlohmann::json& value) { return write_indented(value); }
Result<std::string> result_json(const nlohmann::ordered_json& value) { return write_indented(value); }

}  // namespace fw::mcp
