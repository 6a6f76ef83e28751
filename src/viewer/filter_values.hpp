#pragma once
// What the CSV and JSONL filters judge alike: the number a compare reads
// from a text, the outcome of a compare operator on an ordering, and the
// byte strings a filter's matches must hold (its prefilter), gathered from
// each predicate's own literal by the same combine rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/records.hpp"

namespace fw::viewer {

// A decimal floating-point number as a compare reads it: an optional sign,
// digits with an optional fraction and exponent, or inf, infinity, nan in
// any letter case; nothing else around it. Magnitudes past a double become
// infinity or zero.
std::optional<double> parse_decimal_number(std::string_view text);

// Whether a row's predicates hold under the filter's combine rule: with
// `any` whether one of them does, else whether all do (no predicates: true).
// Evaluates in order and stops at the first predicate that decides.
template <class Predicates, class Eval>
bool predicates_hold(Predicates& predicates, bool any, Eval&& eval) {
  for (auto& predicate : predicates)
    if (eval(predicate) == any) return any;
  return predicates.empty() || !any;
}

// -1, 0 or 1 as `a` sorts before, with or after `b`.
template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Whether the operator holds for an ordering of -1, 0 or 1 (cell against value).
bool compare_holds(CompareOp op, int order);

// Byte strings every row that can match holds: all of `all_of`, and one of
// `any_of` when it is not empty.
struct PrefilterLiterals {
  std::vector<std::string> all_of;
  std::vector<std::string> any_of;
};

// The prefilter of a filter from the literal each predicate gives
// (`literal_of(p)`, none where its presence is not certain) and that of its
// quick search. All: every literal is required. Any: one of the predicates'
// literals is required only when every predicate gives one. The quick
// search's literal is required either way. None when nothing is required.
template <class P, class LiteralOf>
std::optional<PrefilterLiterals> gather_prefilter_literals(const std::vector<P>& predicates, Combine combine,
                                                           const std::optional<std::string>& quick,
                                                           LiteralOf&& literal_of) {
  PrefilterLiterals out;
  if (combine == Combine::All) {
    for (const auto& p : predicates)
      if (std::optional<std::string> lit = literal_of(p)) out.all_of.push_back(std::move(*lit));
    if (quick) out.all_of.push_back(*quick);
    if (out.all_of.empty()) return std::nullopt;
    return out;
  }
  bool every = !predicates.empty();
  for (const auto& p : predicates) {
    std::optional<std::string> lit = literal_of(p);
    if (!lit) {
      every = false;
      break;
    }
    out.any_of.push_back(std::move(*lit));
  }
  if (!every) out.any_of.clear();
  if (quick) out.all_of.push_back(*quick);
  if (out.all_of.empty() && out.any_of.empty()) return std::nullopt;
  return out;
}

}  // namespace fw::viewer
