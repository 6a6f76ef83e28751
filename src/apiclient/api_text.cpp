/*
 * Decides whether a response body is shown as text or as bytes; a declared content type settles it
 * without a look at the bytes.
 */
#include "apiclient/api_text.hpp"

namespace fw::apiclient {

bool is_text_content_type(std::optional<std::string_view> content_type, std::string_view first_bytes) {
  if (content_type) {
    std::string ct(*content_type);
    for (auto& ch : ct)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ct.starts_with("text/")) return true;
    static constexpr std::string_view kWords[] = {"json",     "xml",     "javascript",   "x-www-form-urlencoded",
                                                  "yaml",     "graphql", "event-stream", "csv",
                                                  "x-ndjson", "html"};
    for (auto w : kWords)
      if (ct.find(w) != std::string::npos) return true;
    return false;
  }
  if (is_valid_utf8(first_bytes)) return true;
  // The sample may end inside a character, which has at most 4 bytes, so it is tried again without
  // its last 3; a sample under 4 bytes would leave nothing to test.
  if (first_bytes.size() < 4) return false;
  return is_valid_utf8(first_bytes.substr(0, first_bytes.size() - 3));
}

}  // namespace fw::apiclient
