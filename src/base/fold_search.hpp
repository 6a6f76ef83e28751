#pragma once
// A byte search for the places of a text that may hold a needle once both
// are lower-cased by the full Unicode mapping (the rule of every any-case
// search of the program). The needle is lowered, and for each of its
// characters every character that lowers to it is taken in its UTF-8 bytes:
// 'k' also as "K" and the Kelvin sign, 'i' as "I" and İ (whose lower case is
// "i" and a combining dot), 'ς' as "ς" and "Σ", 'é' as "é" and "É". A place
// of the text that spells a run of the needle's characters in any of those
// forms is a candidate; a text without one cannot match, so only candidates
// need lowering and comparing.
//
// Candidates are found 32 bytes at a time (AVX2, or 16 with SSE2) by the
// bytes of two positions at a fixed distance in every spelling, chosen among
// the least frequent in ordinary text, and each is confirmed character by
// character. The search never gives up on a text: a text that holds the
// needle always has a candidate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class FoldSearch {
 public:
  // What "the same in any case" means. Lower: both texts lowered by the full
  // mapping contain the one the other. SimpleFold: the characters compare by
  // their simple case folding, one to one (K, k and the Kelvin sign are one,
  // so are s, S and ſ, and σ, ς and Σ; İ and ı are only themselves): the
  // rule of a case-insensitive pattern match.
  enum class Rule : uint8_t { Lower, SimpleFold };

  // A search that finds nothing: `usable()` is false.
  FoldSearch() = default;

  // The search of `needle` (valid UTF-8, in any case). The candidates are
  // runs of the lowered needle's characters none of whose spellings holds a
  // byte of `stop_bytes` (a scan's separators: a line feed, a quote) and
  // that hold no U+FFFD (it stands for bytes that are not UTF-8) nor, by the
  // Lower rule, a combining dot above (it may come from İ): the longest such
  // run is searched.
  explicit FoldSearch(std::string_view needle, std::string_view stop_bytes = {}, Rule rule = Rule::Lower);

  // Whether the needle gave a run: when not, every text may hold it.
  bool usable() const { return !slots_.empty(); }

  // A candidate's bytes, [begin, end).
  struct Hit {
    size_t begin = 0, end = 0;
  };

  // The candidate with the earliest anchor whose bytes start at or after
  // `from`; {text.size(), text.size()} when there is none.
  Hit find(std::string_view text, size_t from = 0) const;

  // Whether `text` holds a candidate.
  bool may_hold(std::string_view text) const { return usable() && find(text).begin < text.size(); }

  // The lowered run (with SimpleFold, the needle's own run), for notes and
  // tests.
  const std::string& run() const { return run_; }

  // Every spelling of one character of the run, in UTF-8.
  using Slot = std::vector<std::string>;
  const std::vector<Slot>& slots() const { return slots_; }

  // The two positions the vector compares test: `offset` bytes after the
  // start of slot `anchor_` (-1 for the last byte of the slot before it),
  // with the byte values any spelling has there (at most four).
  struct Probe {
    long offset = 0;
    std::string bytes;
  };

 private:
  bool confirm(const char* p, size_t n, size_t start, size_t from, Hit& hit) const;

  std::string run_;
  std::vector<Slot> slots_;
  size_t anchor_ = 0;     // the slot at whose start probe offsets are counted
  Probe first_, second_;  // first_.offset < second_.offset, or equal with one probe
};

// Whether `text` holds `needle` by the SimpleFold rule (both valid UTF-8).
bool contains_simply_folded(std::string_view text, std::string_view needle);

// The characters other than `c` whose full lower case holds `c` (alone, or
// after a letter: Σ lowers to ς at the end of a word), ascending. The table
// is built once per process.
const std::vector<char32_t>& lower_case_sources(char32_t c);

}  // namespace fw
