#pragma once
// Parameter records: the typed arguments of an MCP tool (and the server's own
// JSON records such as McpConfig). One declaration per record drives three
// things, so they can never disagree:
//   - reading a JSON object (or positional array) into the record, with the
//     deserializer-style texts agents see after "failed to deserialize
//     parameters: ";
//   - the record's JSON Schema (draft 2020-12), published as a tool's
//     inputSchema;
//   - the window form, the JSON object sent to the window in `mcp-call`.
//
// A record is a plain struct with two static members:
//
//   struct CidrArg {
//     std::string cidr;
//     static constexpr std::string_view kName = "CidrArg";
//     static auto fields() {
//       return std::tuple{params::required<params::Str>("cidr", &CidrArg::cidr, "An IPv4 …")};
//     }
//   };
//
// Fields are listed in declaration order, which fixes "required", the
// positions of the array form and the order missing keys are reported in.
// Values are read from and written as the program's JSON (fw::json::Json,
// which keeps members in insertion order); schemas are built as
// nlohmann::json, whose members stay in ascending byte order of their keys,
// as published schemas require, and are handed out in that order.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"

namespace fw::mcp::params {

using Json = json::Json;
using Schema = nlohmann::json;

// The meta-schema a published schema names in "$schema".
inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The named definitions a schema collects under "$defs" (name → schema).
using Defs = Schema;

// The nullable form of a schema: an "anyOf" with the null schema around a
// reference or combination, else "null" added to "type".
Schema nullable_form(Schema form);

// ---- value types ---------------------------------------------------------
// Each value type names its C++ type, the text that names it in errors, its
// schema form, its reader and its window form.

namespace value {

struct String {
  using type = std::string;
  static type read(const Json& v) { return json::decode<std::string>(v); }
  static Schema form(Defs&) { return {{"type", "string"}}; }
  static Json write(const type& v) { return v; }
};

struct Boolean {
  using type = bool;
  static type read(const Json& v) { return json::decode<bool>(v); }
  static Schema form(Defs&) { return {{"type", "boolean"}}; }
  static Json write(type v) { return v; }
};

namespace detail {
// Integers are JSON numbers written without fraction or exponent; the
// parser keeps those apart from floating-point numbers.
template <class I>
I read_integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) json::invalid_value(v, name);
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    int64_t s = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
        json::invalid_value(v, name);
    } else {
      if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<I>::max()))
        json::invalid_value(v, name);
    }
    return static_cast<I>(s);
  }
  json::invalid_type(v, name);
}
}  // namespace detail

// A count without a fixed width ("usize" in errors, "uint" in the schema).
struct Usize {
  using type = uint64_t;
  static type read(const Json& v) { return detail::read_integer<uint64_t>(v, "usize"); }
  static Schema form(Defs&) { return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
  static Json write(type v) { return v; }
};

struct U64 {
  using type = uint64_t;
  static type read(const Json& v) { return detail::read_integer<uint64_t>(v, "u64"); }
  static Schema form(Defs&) { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
  static Json write(type v) { return v; }
};

struct U16 {
  using type = uint16_t;
  static type read(const Json& v) { return detail::read_integer<uint16_t>(v, "u16"); }
  static Schema form(Defs&) { return {{"type", "integer"}, {"format", "uint16"}, {"minimum", 0}, {"maximum", 65535}}; }
  static Json write(type v) { return v; }
};

struct I32 {
  using type = int32_t;
  static type read(const Json& v) { return detail::read_integer<int32_t>(v, "i32"); }
  static Schema form(Defs&) { return {{"type", "integer"}, {"format", "int32"}}; }
  static Json write(type v) { return v; }
};

template <class T>
struct List {
  using type = std::vector<typename T::type>;
  static type read(const Json& v) {
    if (!v.is_array()) json::invalid_type(v, "a sequence");
    type out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(T::read(item));
    return out;
  }
  static Schema form(Defs& defs) { return {{"type", "array"}, {"items", T::form(defs)}}; }
  static Json write(const type& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(T::write(item));
    return out;
  }
};

template <class T>
struct MapOf {
  using type = std::map<std::string, typename T::type>;
  static type read(const Json& v) {
    if (!v.is_object()) json::invalid_type(v, "a map");
    type out;
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), T::read(it.value()));
    return out;
  }
  static Schema form(Defs& defs) { return {{"type", "object"}, {"additionalProperties", T::form(defs)}}; }
  static Json write(const type& v) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = T::write(item);
    return out;
  }
};

template <class T>
struct Nullable {
  using type = std::optional<typename T::type>;
  static type read(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return T::read(v);
  }
  static Schema form(Defs& defs) { return nullable_form(T::form(defs)); }
  static Json write(const type& v) { return v ? T::write(*v) : Json(nullptr); }
};

// A type that several records share and the schema holds once, under
// "$defs". `Named` provides `type`, `kName`, `read`, `write` and
// `Schema definition(Defs&)`.
template <class Named>
struct Ref {
  using type = typename Named::type;
  static type read(const Json& v) { return Named::read(v); }
  static Schema form(Defs& defs) {
    std::string name(Named::kName);
    if (!defs.contains(name)) {
      defs[name] = Schema::object();  // placed first, so a self-reference ends
      defs[name] = Named::definition(defs);
    }
    return {{"$ref", "#/$defs/" + name}};
  }
  static Json write(const type& v) { return Named::write(v); }
};

}  // namespace value

using Str = value::String;
using OptStr = value::Nullable<value::String>;
using Bool = value::Boolean;
using OptBool = value::Nullable<value::Boolean>;

// ---- fields --------------------------------------------------------------

enum class FieldKind {
  Required,   // the key must be present
  Optional,   // the type admits null; absent or null means not given
  Defaulted,  // absent takes the default; present values go to the reader
};

template <class Record, class V>
struct Field {
  using Value = V;
  std::string_view key;
  typename V::type Record::*member;
  FieldKind kind;
  std::string_view description;              // empty: none
  std::optional<typename V::type> fallback;  // the default of a Defaulted field
  bool shows_null_default = false;           // an Optional field whose schema says "default": null

  void read_into(Record& record, const Json& v) const { record.*member = V::read(v); }

  // The key was absent (or, in the array form, the element is missing).
  void fill_absent(Record& record) const {
    switch (kind) {
      case FieldKind::Required:
        json::missing_field(key);
      case FieldKind::Defaulted:
        record.*member = *fallback;
        return;
      case FieldKind::Optional:
        record.*member = typename V::type{};
        return;
    }
  }
};

template <class V, class Record>
Field<Record, V> required(std::string_view key, typename V::type Record::*member, std::string_view description = {}) {
  return {key, member, FieldKind::Required, description, std::nullopt, false};
}

// An optional field; its type must admit null (value::Nullable).
template <class V, class Record>
Field<Record, V> optional(std::string_view key, typename V::type Record::*member, std::string_view description = {}) {
  return {key, member, FieldKind::Optional, description, std::nullopt, false};
}

// An optional field whose schema shows "default": null.
template <class V, class Record>
Field<Record, V> optional_null_default(std::string_view key, typename V::type Record::*member,
                                       std::string_view description = {}) {
  return {key, member, FieldKind::Optional, description, std::nullopt, true};
}

template <class V, class Record>
Field<Record, V> defaulted(std::string_view key, typename V::type Record::*member, typename V::type fallback,
                           std::string_view description = {}) {
  return {key, member, FieldKind::Defaulted, description, std::move(fallback), false};
}

// ---- reading ------------------------------------------------------------

namespace detail {

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
  std::apply(
      [&](const auto&... field) {
        size_t i = 0;
        (f(field, i++), ...);
      },
      fields);
}

std::string expected_length_text(std::string_view record, size_t fields);
bool is_duplicate_key(const Json& object, std::string_view key);
// The members of an object in ascending byte order of their keys.
std::vector<std::pair<std::string_view, const Json*>> members_by_key(const Json& object);

}  // namespace detail

// Reads one record from an object (the normal form), from an array holding
// the fields in declaration order, or refuses anything else. Throws
// json::DecodeError with the reader's message.
//
// Members are visited in ascending key order, so among bad values the one
// whose key sorts first is reported; any bad value wins over a missing key;
// among missing keys the first in declaration order is reported. Unknown
// keys are skipped.
template <class Record>
Record read_parameter_record(const Json& v) {
  const auto fields = Record::fields();
  constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  Record out{};
  if (v.is_object()) {
    std::array<bool, kCount> seen{};
    for (const auto& entry : detail::members_by_key(v)) {
      // Named, not bound: clang 14 cannot capture a structured binding.
      const std::string_view key = entry.first;
      const Json* member = entry.second;
      detail::for_each_field(fields, [&](const auto& field, size_t i) {
        if (field.key != key) return;
        if (seen[i] || detail::is_duplicate_key(v, key)) json::duplicate_field(key);
        seen[i] = true;
        json::refuse_nul(key, *member);
        field.read_into(out, *member);
      });
    }
    detail::for_each_field(fields, [&](const auto& field, size_t i) {
      if (!seen[i]) field.fill_absent(out);
    });
    return out;
  }
  if (v.is_array()) {
    const size_t present = v.size();
    detail::for_each_field(fields, [&](const auto& field, size_t i) {
      if (i < present) {
        json::refuse_nul(field.key, v[i]);
        field.read_into(out, v[i]);
      } else if (field.kind == FieldKind::Defaulted) {
        field.fill_absent(out);
      } else {
        json::invalid_length(present, detail::expected_length_text(Record::kName, kCount));
      }
    });
    if (present > kCount) json::invalid_length(present, "fewer elements in array");
    return out;
  }
  json::invalid_type(v, "struct " + std::string(Record::kName));
}

// Reads a tool call's `arguments` (absent: pass an empty object) into the
// record; the failure is the reader's message.
template <class Record>
Result<Record> read_tool_arguments(const Json& arguments) {
  try {
    return read_parameter_record<Record>(arguments);
  } catch (const json::DecodeError& e) {
    return fail(e.what());
  }
}

// ---- schema ---------------------------------------------------------------

namespace detail {
// Checks the generated root and strips what is not published; the failure
// is one of the texts a tool list reports as "Invalid input schema …".
Result<Json> publish_schema(Schema root);
}  // namespace detail

// The object schema of a record's fields ("type", "properties",
// "required"); named types it uses go to `defs`.
template <class Record>
Schema record_definition(Defs& defs) {
  Schema root = {{"type", "object"}};
  detail::for_each_field(Record::fields(), [&](const auto& field, size_t) {
    using V = typename std::decay_t<decltype(field)>::Value;
    Schema property = V::form(defs);
    if (!field.description.empty()) property["description"] = field.description;
    if (field.kind == FieldKind::Defaulted) property["default"] = Schema(V::write(*field.fallback));
    if (field.shows_null_default) property["default"] = nullptr;
    root["properties"][std::string(field.key)] = std::move(property);
    if (field.kind == FieldKind::Required) root["required"].push_back(field.key);
  });
  return root;
}

template <class Record>
Schema build_record_schema() {
  Defs defs = Schema::object();
  Schema root = record_definition<Record>(defs);
  if (!defs.empty()) root["$defs"] = std::move(defs);
  root["$schema"] = kSchemaDialect;
  root["title"] = Record::kName;
  return root;
}

// The published input schema of the record, members in ascending key order
// at every level: made once per record type and kept with the outcome of
// its check.
template <class Record>
const Result<Json>& record_input_schema() {
  static const Result<Json> schema = detail::publish_schema(build_record_schema<Record>());
  return schema;
}

// The input schema of a tool without arguments: an object with no
// properties, and nothing else.
Json empty_input_schema();

// ---- window form ---------------------------------------------------------

// One member per field, the not given ones as null, in ascending key order.
template <class Record>
Json window_form(const Record& record) {
  Schema sorted = Schema::object();
  detail::for_each_field(Record::fields(), [&](const auto& field, size_t) {
    using V = typename std::decay_t<decltype(field)>::Value;
    sorted[std::string(field.key)] = Schema(V::write(record.*(field.member)));
  });
  return Json(sorted);
}

// A record nested in another as a named type (a list of headers, say):
// read and written by the same rules, defined once under "$defs".
template <class Record>
struct NestedRecord {
  using type = Record;
  static constexpr std::string_view kName = Record::kName;
  static type read(const Json& v) { return read_parameter_record<Record>(v); }
  static Json write(const type& v) { return window_form(v); }
  static Schema definition(Defs& defs) { return record_definition<Record>(defs); }
};

}  // namespace fw::mcp::params
