/*
 * Checks JSON values and converts them to plain C++ values, or throws a decode error with a fixed
 * wording. The record templates call these readers through their field tables, while `read_kind`
 * picks the variant whose table applies. Enumerations and kinds both end in `variant_by_name`,
 * which answers a position rather than a name. The failure helpers throw and do not return, so the
 * functions need no return value after them.
 */
#include "viewer/record_rules.hpp"

namespace fw::viewer::rules {

using fw::json::invalid_type;
using fw::json::invalid_value;

uint64_t read_unsigned(const Json& v, std::string_view type_name) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Parsed non-negative integers are already stored as unsigned. This branch handles signed
  // storage, where a negative number is a wrong value rather than a wrong type; fractions fall
  // through to the type error.
  if (v.is_number_integer()) {
    const int64_t s = v.get<int64_t>();
    if (s < 0) invalid_value(v, type_name);
    return static_cast<uint64_t>(s);
  }
  invalid_type(v, type_name);
}

namespace {
std::vector<uint64_t> read_unsigned_list(const Json& v, std::string_view type_name) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<uint64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_unsigned(item, type_name));
  return out;
}
}  // namespace

std::vector<uint64_t> read_column_indexes(const Json& v) { return read_unsigned_list(v, kColumnIndexType); }
std::vector<uint64_t> read_row_numbers(const Json& v) { return read_unsigned_list(v, kRowNumberType); }

std::string read_text(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_boolean(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string expected_names(std::initializer_list<std::string_view> names) {
  std::string out;
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 0) return "there are no variants";
  if (names.size() == 1) return "expected " + quoted(*names.begin());
  if (names.size() == 2) return "expected " + quoted(*names.begin()) + " or " + quoted(*(names.begin() + 1));
  out = "expected one of ";
  bool first = true;
  for (auto n : names) {
    if (!first) out += ", ";
    first = false;
    out += quoted(n);
  }
  return out;
}

void unknown_variant(std::string_view name, std::initializer_list<std::string_view> names) {
  fw::json::custom("unknown variant `" + std::string(name) + "`, " + expected_names(names));
}

// Callers cast the position to an enum or switch on it, so the order of `names` must match theirs:
// in {"eq", "neq", "lt"}, "lt" gives 2.
size_t variant_by_name(std::string_view name, std::initializer_list<std::string_view> names) {
  size_t i = 0;
  for (auto n : names) {
    if (n == name) return i;
    ++i;
  }
  unknown_variant(name, names);
}

size_t read_unit_enum(const Json& v, std::initializer_list<std::string_view> names, bool accept_empty_map) {
  if (v.is_string()) return variant_by_name(v.get_ref<const std::string&>(), names);
  if (v.is_object()) {
    // The key count is checked before the name, so an object with two keys fails here even if both
    // are known.
    if (v.size() != 1) invalid_value(v, "map with a single key");
    auto it = v.begin();
    const size_t index = variant_by_name(it.key(), names);
    const Json& value = it.value();
    // {"eq": null} reads the same as "eq". {"eq": {}} passes only with `accept_empty_map`, and
    // {"eq": 1} is refused.
    if (value.is_null() || (accept_empty_map && value.is_object() && value.empty())) return index;
    invalid_type(value, "unit");
  }
  invalid_type(v, "string or map");
}

// Finds the tag in either form of a record: the `kind` key of an object or element 0 of an array.
// `tag` stays null for an object without the key and for an empty array, and both then report a
// missing field. A `kind` that is present but null is found, so it fails as a wrong type instead.
size_t read_kind(const Json& v, std::string_view expected, std::initializer_list<std::string_view> names) {
  const Json* tag = nullptr;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it != v.end()) tag = &*it;
  } else if (v.is_array()) {
    if (!v.empty()) tag = &v[0];
  } else {
    invalid_type(v, expected);
  }
  if (!tag) fw::json::missing_field("kind");
  if (!tag->is_string()) invalid_type(*tag, "variant identifier");
  return variant_by_name(tag->get_ref<const std::string&>(), names);
}

namespace detail {

// `given` leaves out the variant's name: ["compare", 0, "eq"] reports 2 given where 3 elements are
// expected.
void too_short(size_t given, std::string_view expected, size_t field_count) {
  fw::json::invalid_length(given, std::string(expected) + " with " + std::to_string(field_count) +
                                      (field_count == 1 ? " element" : " elements"));
}

// For a variant the name is again not counted: ["text", 0, "equals", "x", true, 1] has 5 given
// against 4 fields.
void too_long_variant(size_t given, size_t field_count) {
  fw::json::invalid_length(
      given, std::to_string(field_count) + (field_count == 1 ? " element in sequence" : " elements in sequence"));
}

}  // namespace detail

}  // namespace fw::viewer::rules
