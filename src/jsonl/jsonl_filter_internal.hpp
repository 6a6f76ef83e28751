#pragma once
// What the parts of the JSONL filter share and nothing else uses: the kind of
// value a compare reads from its text, the raw member scanner the line test
// looks values up with, and the prefilter test of one line's text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jsonl/jsonl_filter.hpp"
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

// The prefilter of an any-case quick search: the longest run of its
// lower-cased text made of printable ASCII other than `"`, `\` and `/`. A
// line whose quick search matches holds the run in the raw text in some
// ASCII letter case, unless a letter of it reaches the line another way:
//  - U+212A and U+0130, the only other characters whose lower case is ASCII
//    (to "k", and to "i" with a combining dot), raw or as a `\u` escape;
//  - a `\u00XX` escape of an ASCII character of the run.
// A line holding one of those is never ruled out. `run` is empty when the
// spec has no such quick search or its text has no such run.
struct FoldedRun {
  std::string run;
  std::array<bool, 128> in_run{};  // the ASCII characters of the run, in both cases
  bool k = false, i = false;       // whether U+212A or U+0130 could give a letter of it
};
FoldedRun folded_quick_run(const FilterSpec& spec);

// The kinds of text that may give a letter of the run without its raw byte
// (above); each is searched on its own, so that a window remembers where the
// next one of each kind is.
enum class FoldHazard : uint8_t { Kelvin, DottedI, Escape };
inline constexpr FoldHazard kFoldHazards[] = {FoldHazard::Kelvin, FoldHazard::DottedI, FoldHazard::Escape};

// The first position at or after `from` of a hazard of that kind, or
// `text.size()` (also when that kind cannot give a letter of the run).
size_t next_fold_hazard(std::string_view text, size_t from, const FoldedRun& f, FoldHazard kind);

// Whether a whole line may match the any-case quick search by the rule above.
bool may_hold_folded(std::string_view line, const FoldedRun& f);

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
