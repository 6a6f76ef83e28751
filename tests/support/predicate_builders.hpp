#pragma once
// Filter predicates for the viewers' filter tests, for any predicate record
// with the shared field names (viewer::Predicate, jsonl::Predicate).
#include <cstdint>
#include <string>
#include <utility>

#include "viewer/records.hpp"

namespace fw::test {

template <class P>
P compare_predicate(uint64_t column, viewer::CompareOp op, std::string value) {
  P p;
  p.kind = P::Kind::Compare;
  p.column = column;
  p.compare_op = op;
  p.value = std::move(value);
  return p;
}

template <class P>
P text_predicate(uint64_t column, viewer::TextOp op, std::string value, bool case_sensitive) {
  P p;
  p.kind = P::Kind::Text;
  p.column = column;
  p.text_op = op;
  p.value = std::move(value);
  p.case_sensitive = case_sensitive;
  return p;
}

// A predicate of `kind` that tests only the cell's presence (IsEmpty, IsNull).
template <class P>
P presence_predicate(typename P::Kind kind, uint64_t column, bool negated) {
  P p;
  p.kind = kind;
  p.column = column;
  p.negated = negated;
  return p;
}

}  // namespace fw::test
