#pragma once
// What the parts of the JSONL filter share and nothing else uses: the kind of
// value a compare reads from its text, the raw member scanner the line test
// looks values up with, and the prefilter test of one line's text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fold_search.hpp"
#include "jsonl/jsonl_filter.hpp"
#include "viewer/filter_values.hpp"
#include "viewer/literal_search.hpp"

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
// lowered text without `"`, `\`, `/` or a control character in any
// spelling, searched in the raw line in every spelling that lowers into it
// (fw::FoldSearch: the Kelvin sign for k, İ for i, É for é). A line whose
// quick search matches holds the run so, unless a character of it reaches
// the line as a `\u` escape (of a character, or of one half of a surrogate
// pair, of some spelling): a line holding such an escape is never ruled out.
// `run` is empty when the filter has no such quick search or its text has no
// such run.
struct FoldedRun {
  std::string run;  // lowered
  // The run's first candidate at or after `from`, or `text.size()`.
  struct Search {
    fw::FoldSearch fold;
    size_t find(std::string_view text, size_t from = 0) const { return fold.find(text, from).begin; }
  } search;
  std::vector<uint16_t> escape_units;  // the UTF-16 units of every spelling, ascending
};
FoldedRun folded_quick_run(const FilterSpec& spec);

// The kinds of text that may give a character of the run without its raw
// bytes (above); each is searched on its own, so that a window remembers
// where the next one of each kind is.
enum class FoldHazard : uint8_t { Escape };
inline constexpr FoldHazard kFoldHazards[] = {FoldHazard::Escape};

// The first position at or after `from` of a hazard of that kind, or
// `text.size()` (also when there is no run).
size_t next_fold_hazard(std::string_view text, size_t from, const FoldedRun& f, FoldHazard kind);

// Whether a whole line may match the any-case quick search by the rule above.
bool may_hold_folded(std::string_view line, const FoldedRun& f);

// ---- the raw scanner (jsonl_filter_scanner.cpp) --------------------------

// Reads JSON text without building anything, through the value skipper and
// object walker of jsonl_json.hpp: values are skipped (and checked) and
// members come back as views of their raw key and value. One per thread: it
// keeps the skipper's stack of closing brackets between calls.
class Scanner {
 public:
  static constexpr size_t kUnlimited = SIZE_MAX;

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
  std::string stack_;
};

}  // namespace fw::jsonl
