/*
 * Reads both spellings of an option, a bare name or a one-key object, as the name's position in
 * the list given at the call, then maps that position to an enumerator. The list and the case
 * labels must therefore keep the same order.
 */
#include "vault/generator_json.hpp"

namespace fw::vault {

namespace {

// The unit-variant forms of an enum: "name" or {"name": null}.
size_t read_unit_variant(const json::Json& v, std::string_view expected,
                         std::initializer_list<std::string_view> names) {
  // {"first": null} is read like "first"; an empty object, a second key or a value other than null
  // is refused.
  if (v.is_object()) {
    if (v.size() != 1) json::invalid_value(v, expected);
    auto it = v.begin();
    if (!it.value().is_null()) json::invalid_type(it.value(), "unit variant");
    return json::read_variant(json::Json(it.key()), expected, names);
  }
  if (!v.is_string()) json::invalid_type(v, expected);
  return json::read_variant(v, expected, names);
}

}  // namespace

Place read_json(const json::Json& v, json::Tag<Place>) {
  switch (read_unit_variant(v, "enum Place", {"none", "end", "anywhere"})) {
    case 1:
      return Place::End;
    case 2:
      return Place::Anywhere;
    default:
      return Place::None;
  }
}

Capitals read_json(const json::Json& v, json::Tag<Capitals>) {
  switch (read_unit_variant(v, "enum Capitals", {"none", "first", "random"})) {
    case 1:
      return Capitals::First;
    case 2:
      return Capitals::Random;
    default:
      return Capitals::None;
  }
}

}  // namespace fw::vault
