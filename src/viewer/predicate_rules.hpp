#pragma once
// The argument rules that the viewers' filter records share: the names of
// the combinations and operators, and the field tables of a compare, a text
// test and a null or empty test. A predicate record `P` names its members
// `column`, `value`, `compare_op`, `text_op`, `case_sensitive` and `negated`.
#include <array>
#include <initializer_list>
#include <string_view>

#include "viewer/record_rules.hpp"
#include "viewer/records.hpp"

namespace fw::viewer::rules {

inline const std::initializer_list<std::string_view> kCombineNames = {"all", "any"};
inline const std::initializer_list<std::string_view> kTextOpNames = {"contains", "equals", "startsWith", "endsWith"};
inline const std::initializer_list<std::string_view> kCompareOpNames = {"eq", "neq", "lt", "lte", "gt", "gte"};

template <class P>
struct PredicateFieldReaders {
  static void column(P& p, const Json& v) { p.column = read_column_index(v); }
  static void value(P& p, const Json& v) { p.value = read_text(v); }
  // Operators inside a predicate also accept {"name": {}}.
  static void compare_op(P& p, const Json& v) {
    p.compare_op = static_cast<CompareOp>(read_unit_enum(v, kCompareOpNames, true));
  }
  static void text_op(P& p, const Json& v) { p.text_op = static_cast<TextOp>(read_unit_enum(v, kTextOpNames, true)); }
  static void case_sensitive(P& p, const Json& v) { p.case_sensitive = read_boolean(v); }
  static void negated(P& p, const Json& v) { p.negated = read_boolean(v); }
};

template <class P>
inline constexpr std::array<FieldRule<P>, 3> kCompareFields = {{
    {"column", true, &PredicateFieldReaders<P>::column},
    {"op", true, &PredicateFieldReaders<P>::compare_op},
    {"value", true, &PredicateFieldReaders<P>::value},
}};

template <class P>
inline constexpr std::array<FieldRule<P>, 4> kTextFields = {{
    {"column", true, &PredicateFieldReaders<P>::column},
    {"op", true, &PredicateFieldReaders<P>::text_op},
    {"value", true, &PredicateFieldReaders<P>::value},
    {"caseSensitive", false, &PredicateFieldReaders<P>::case_sensitive},
}};

// A null test (JSONL) or an empty test (CSV): the column and whether it is
// turned around.
template <class P>
inline constexpr std::array<FieldRule<P>, 2> kColumnTestFields = {{
    {"column", true, &PredicateFieldReaders<P>::column},
    {"negated", true, &PredicateFieldReaders<P>::negated},
}};

// The fields that every viewer's filter record `F` holds alike: its
// predicates (read with that viewer's predicate reader), how they combine
// and the quick search (null clears it).
template <class F>
struct FilterSpecFieldReaders {
  static void predicates(F& f, const Json& v) {
    using P = typename decltype(F::predicates)::value_type;
    if (!v.is_array()) fw::json::invalid_type(v, "a sequence");
    f.predicates.clear();
    f.predicates.reserve(v.size());
    for (const auto& item : v) f.predicates.push_back(read_json(item, fw::json::Tag<P>{}));
  }
  static void combine(F& f, const Json& v) { f.combine = static_cast<Combine>(read_unit_enum(v, kCombineNames)); }
  static void quick_search(F& f, const Json& v) {
    if (v.is_null()) {
      f.quick_search.reset();
    } else {
      f.quick_search = read_json(v, fw::json::Tag<QuickSearch>{});
    }
  }
};

// The third kind of a viewer's predicate: its tag ("isNull"), its
// `P::Kind` and the name of its variant in failures
// ("struct variant Predicate::IsNull").
template <class P>
struct ColumnTestKind {
  std::string_view tag;
  typename P::Kind kind;
  std::string_view variant;
};

// Reads an internally tagged predicate: "compare", "text" or the viewer's
// column test.
template <class P>
P read_predicate(const Json& v, const ColumnTestKind<P>& column_test) {
  P p;
  switch (read_kind(v, "internally tagged enum Predicate", {"compare", "text", column_test.tag})) {
    case 0:
      p.kind = P::Kind::Compare;
      read_variant_fields<P>(p, v, "struct variant Predicate::Compare", kCompareFields<P>);
      break;
    case 1:
      p.kind = P::Kind::Text;
      read_variant_fields<P>(p, v, "struct variant Predicate::Text", kTextFields<P>);
      break;
    default:
      p.kind = column_test.kind;
      read_variant_fields<P>(p, v, column_test.variant, kColumnTestFields<P>);
      break;
  }
  return p;
}

}  // namespace fw::viewer::rules
