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
    {"predicates", false, &rules::FilterSpecFieldReaders<FilterSpec>::predicates},
    {"combine", true, &rules::FilterSpecFieldReaders<FilterSpec>::combine},
    {"quickSearch", false, &rules::FilterSpecFieldReaders<FilterSpec>::quick_search},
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
