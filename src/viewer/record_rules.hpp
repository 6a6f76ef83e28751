#pragma once
// The reading rules of the viewers' records, so that the CSV, JSONL and
// Parquet viewers refuse a bad argument with the same words. Built on the
// argument-reader framework: every failure throws fw::json::DecodeError with
// the deserializer reason.
//
//   plain record   object (keys in ascending byte order, unknown keys skipped,
//                  first missing required field in declaration order) or array
//                  of the fields in declaration order
//   tagged record  object with `kind`, or array [kind, field…]
//   enumeration    "name", or {"name": null}
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_reader.hpp"

namespace fw::viewer::rules {

using fw::json::Json;

// The type names at the end of the integer messages: a column index is
// word-sized, a row number 64-bit; both are unsigned.
inline constexpr std::string_view kColumnIndexType = "usize";
inline constexpr std::string_view kRowNumberType = "u64";

// An unsigned whole number: a negative one is "invalid value: integer `-1`,
// expected {type}", a fraction or exponent (or beyond 64 bits) "invalid type:
// floating point `2.5`, expected {type}", anything else "invalid type".
uint64_t read_unsigned(const Json& v, std::string_view type_name);
inline uint64_t read_column_index(const Json& v) { return read_unsigned(v, kColumnIndexType); }
inline uint64_t read_row_number(const Json& v) { return read_unsigned(v, kRowNumberType); }
std::vector<uint64_t> read_column_indexes(const Json& v);  // "expected a sequence" for a non-array
std::vector<uint64_t> read_row_numbers(const Json& v);
std::string read_text(const Json& v);  // "expected a string"
bool read_boolean(const Json& v);      // "expected a boolean"

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more, "`a`" for one.
std::string expected_names(std::initializer_list<std::string_view> names);
// "unknown variant `{name}`, expected …"
[[noreturn]] void unknown_variant(std::string_view name, std::initializer_list<std::string_view> names);

// The position of `name` among `names`, or throws the unknown-variant reason.
size_t variant_by_name(std::string_view name, std::initializer_list<std::string_view> names);

// An enumerated value: a string naming it, or an object with exactly that one
// key whose value is null (or, with `accept_empty_map`, an empty object — the
// operators inside a predicate accept that as well).
size_t read_unit_enum(const Json& v, std::initializer_list<std::string_view> names, bool accept_empty_map = false);

// One field of record R: its name, whether the record cannot be read without
// it, and how its JSON value goes into the record (null handling included:
// optional fields treat null as none, the others refuse it).
template <class R>
struct FieldRule {
  std::string_view name;
  bool required;
  void (*read)(R& record, const Json& value);
};

// Reads the fields of a plain record from an object or an array. `expected`
// is the record's description ("struct FilterSpec"); any other JSON type is
// "invalid type: {}, expected {expected}". Fields not seen keep the values
// `record` came with (its defaults).
template <class R>
void read_struct(R& record, const Json& v, std::string_view expected, std::span<const FieldRule<R>> fields);

// The object form alone (also used for the fields of a tagged variant).
template <class R>
void read_struct_object(R& record, const Json& object, std::span<const FieldRule<R>> fields);

// The array form alone.
template <class R>
void read_struct_array(R& record, const Json& array, std::string_view expected, std::span<const FieldRule<R>> fields);

// The fields of a tagged variant from its array form, starting after the
// variant's name. `expected` names the variant ("struct variant
// Predicate::Text"); too few elements for a required field give "invalid
// length {given}, expected {expected} with {n} elements", too many "invalid
// length {given}, expected {n} elements in sequence".
template <class R>
void read_variant_array(R& record, const Json& array, std::string_view expected, std::span<const FieldRule<R>> fields);

// The variant of a tagged record: `kind` of an object or the first element of
// an array, a string naming one of `names`. A record of another JSON type is
// "invalid type: {}, expected {expected}" ("internally tagged enum Source");
// no `kind` (or an empty array) is "missing field `kind`"; a `kind` that is
// not a string is "invalid type: {}, expected variant identifier".
size_t read_kind(const Json& v, std::string_view expected, std::initializer_list<std::string_view> names);

// Reads a tagged variant's fields from the record (object or array) once its
// kind is known.
template <class R>
void read_variant_fields(R& record, const Json& v, std::string_view expected, std::span<const FieldRule<R>> fields) {
  if (v.is_array()) {
    read_variant_array(record, v, expected, fields);
  } else {
    read_struct_object(record, v, fields);
  }
}

// ---- implementation of the templates --------------------------------------

namespace detail {
[[noreturn]] void too_short(size_t given, std::string_view expected, size_t field_count);
[[noreturn]] void too_long_variant(size_t given, size_t field_count);
}  // namespace detail

template <class R>
void read_struct_object(R& record, const Json& object, std::span<const FieldRule<R>> fields) {
  // Each field is seen at most once: a parsed object holds every key once.
  std::vector<char> seen(fields.size(), 0);
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == it.key()) {
        fields[i].read(record, it.value());
        seen[i] = true;
        break;
      }
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) fw::json::missing_field(fields[i].name);
  }
}

template <class R>
void read_struct_array(R& record, const Json& array, std::string_view expected, std::span<const FieldRule<R>> fields) {
  const size_t n = array.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= n) {
      if (fields[i].required) detail::too_short(i, expected, fields.size());
      continue;
    }
    fields[i].read(record, array[i]);
  }
  if (n > fields.size()) fw::json::invalid_length(n, "fewer elements in array");
}

template <class R>
void read_struct(R& record, const Json& v, std::string_view expected, std::span<const FieldRule<R>> fields) {
  if (v.is_object()) {
    read_struct_object(record, v, fields);
  } else if (v.is_array()) {
    read_struct_array(record, v, expected, fields);
  } else {
    fw::json::invalid_type(v, expected);
  }
}

template <class R>
void read_variant_array(R& record, const Json& array, std::string_view expected, std::span<const FieldRule<R>> fields) {
  const size_t given = array.size() - 1;  // the first element is the variant's name
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= given) {
      if (fields[i].required) detail::too_short(given, expected, fields.size());
      continue;
    }
    fields[i].read(record, array[i + 1]);
  }
  if (given > fields.size()) detail::too_long_variant(given, fields.size());
}

}  // namespace fw::viewer::rules
