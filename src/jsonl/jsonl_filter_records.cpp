// The filter records as the window sends them: `FilterSpec` and `Predicate`
// read from the command's `spec` argument.
#include <array>

#include "jsonl/jsonl_filter.hpp"
#include "viewer/predicate_rules.hpp"
#include "viewer/record_rules.hpp"

namespace fw::jsonl {

namespace rules = fw::viewer::rules;
using fw::json::Json;
using fw::json::Tag;
using rules::FieldRule;

namespace {

const std::array<FieldRule<FilterSpec>, 4> kFilterSpecFields = {{
    {"predicates", false,
     [](FilterSpec& f, const Json& v) {
       if (!v.is_array()) fw::json::invalid_type(v, "a sequence");
       f.predicates.clear();
       f.predicates.reserve(v.size());
       for (const auto& item : v) f.predicates.push_back(read_json(item, Tag<Predicate>{}));
     }},
    {"combine", true,
     [](FilterSpec& f, const Json& v) {
       f.combine = static_cast<viewer::Combine>(rules::read_unit_enum(v, rules::kCombineNames));
     }},
    {"quickSearch", false,
     [](FilterSpec& f, const Json& v) {
       if (v.is_null()) {
         f.quick_search.reset();
       } else {
         f.quick_search = viewer::read_json(v, Tag<viewer::QuickSearch>{});
       }
     }},
    {"badLinesOnly", false, [](FilterSpec& f, const Json& v) { f.bad_lines_only = rules::read_boolean(v); }},
}};

}  // namespace

Predicate read_json(const Json& v, Tag<Predicate>) {
  return rules::read_predicate<Predicate>(v, {"isNull", Predicate::Kind::IsNull, "struct variant Predicate::IsNull"});
}

FilterSpec read_json(const Json& v, Tag<FilterSpec>) {
  // A recognised key named twice is refused; the parsed object kept only
  // the later value, so the reader could not tell otherwise.
  if (v.is_object()) {
    if (const fw::json::DuplicateKeys* dups = fw::json::current_duplicates()) {
      if (const auto* names = dups->find(v)) {
        for (const auto& name : *names)
          for (const auto& field : kFilterSpecFields)
            if (field.name == name) fw::json::duplicate_field(name);
      }
    }
  }
  FilterSpec f;
  rules::read_struct<FilterSpec>(f, v, "struct FilterSpec", kFilterSpecFields);
  return f;
}

}  // namespace fw::jsonl
