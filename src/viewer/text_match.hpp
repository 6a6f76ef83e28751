#pragma once
// The text matcher of the viewers' filters (text predicates and quick
// search). Texts compare by their UTF-8 bytes, nothing is trimmed, and a
// match that ignores case first lower-cases both sides by the full Unicode
// mapping (so "É" matches "é" and "İ" becomes "i̇").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/records.hpp"

namespace fw::viewer {

// Full Unicode lower-case mapping of UTF-8 text, independent of the
// process's locale. The viewers hand it valid UTF-8 (file bytes are decoded
// with U+FFFD replacements first). ASCII text takes a fast path.
void unicode_lower_into(std::string_view text, std::string& out);
std::string unicode_lower(std::string_view text);

// The same lowering into `out`, for searches that report places in the
// text: `from` gets, for each byte of `out`, the offset in `text` of the
// character (or byte, where nothing changed) it comes from, then
// text.size(). Bytes that are not UTF-8 stay as they are.
void unicode_lower_mapped(std::string_view text, std::string& out, std::vector<uint32_t>& from);

// contains: the needle occurs in the text (an empty needle always does);
// equals: identical; startsWith / endsWith: the text begins / ends with it
// (an empty needle always does).
bool text_matches(std::string_view text, TextOp op, std::string_view needle, bool case_sensitive);

// The same test with the needle prepared once for many texts: lowered once
// when case is ignored. Holds a scratch buffer, so each thread uses its own
// copy.
class TextMatcher {
 public:
  TextMatcher() = default;
  TextMatcher(TextOp op, std::string_view needle, bool case_sensitive);
  bool matches(std::string_view text);
  const std::string& needle() const { return needle_; }

 private:
  TextOp op_ = TextOp::Contains;
  bool case_sensitive_ = true;
  std::string needle_;
  std::string scratch_;
};

}  // namespace fw::viewer
