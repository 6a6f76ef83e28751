#pragma once
// What the parts of the JSONL filter share and nothing else uses: the kind of
// value a compare reads from its text, the raw member scanner the line test
// looks values up with, and the prefilter test of one line's text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/filter_values.hpp"

namespace fw::jsonl {

// ---- literals (jsonl_filter_literals.cpp) --------------------------------

enum class ValueKind : uint8_t { Number, Boolean, Text };

// How a compare reads its value: the value trimmed of Unicode white space is
// a number (stored in `number`), `true`/`false` (stored in `boolean`), or
// else text.
ValueKind compare_kind(std::string_view value, double* number = nullptr, bool* boolean = nullptr);

// Whether one line's text holds the literals: every one of `all_of` and, when
// `any_of` is not empty, one of those.
bool passes_prefilter(std::string_view line, const viewer::PrefilterLiterals& lits);

// ---- the raw scanner (jsonl_filter_scanner.cpp) --------------------------

// Reads JSON text without building anything: values are skipped (and
// checked) and members come back as views of their raw key and value.
// Nesting is followed with an explicit stack of closing brackets, so a deep
// line costs no recursion. One per thread: it keeps that stack between calls.
class Scanner {
 public:
  static constexpr size_t kUnlimited = SIZE_MAX;

  // Past one valid value at `p` (no white space before it). A container
  // opened at a nesting depth of `limit` or more (`depth` is that of the
  // value itself) is refused, as the cell reader refuses it.
  bool skip_value(const char*& p, const char* end, size_t depth, size_t limit);

  // Whether `text` is exactly one JSON value of any kind, with only JSON
  // white space around it; no depth limit.
  bool is_one_value(std::string_view text);

  struct Member {
    std::string_view key;  // raw, without its quotes
    bool escaped = false;  // the key holds a backslash
    std::string_view value;
  };

  // Reads `text` as one JSON object with only white space around it into
  // `out`; false when it is anything else.
  bool read_object(std::string_view text, std::vector<Member>& out);

 private:
  bool skip_member_value(const char*& p, const char* end);
  static bool member_head(const char*& p, const char* end);

  std::string stack_;
};

}  // namespace fw::jsonl
