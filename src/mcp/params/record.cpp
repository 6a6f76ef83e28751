/*
 * Holds the parts of the record templates that do not depend on a record type: making a schema
 * nullable, ordering an object's members, finding repeated keys and checking a finished schema
 * before it is published. The reader in record.hpp walks the list from members_by_key and asks
 * is_duplicate_key about the keys it knows; publish_schema runs last, on a fully built schema.
 */
#include "mcp/params/record.hpp"

#include <algorithm>

#include "app/json_reader.hpp"

namespace fw::mcp::params {

Schema nullable_form(Schema form) {
  // These forms may have no plain type to widen, so {"$ref": X} becomes {"anyOf": [{"$ref": X},
  // {"type": "null"}]}.
  for (const char* combined : {"$ref", "anyOf", "oneOf", "allOf", "if"}) {
    if (form.contains(combined)) return {{"anyOf", Schema::array({std::move(form), Schema{{"type", "null"}}})}};
  }
  auto type = form.find("type");
  if (type == form.end()) return form;
  if (type->is_string()) {
    // "string" becomes ["string", "null"]; a type that is already "null" stays unchanged.
    if (*type != "null") *type = Schema::array({*type, "null"});
  } else if (type->is_array()) {
    if (std::find(type->begin(), type->end(), Schema("null")) == type->end()) type->push_back("null");
  }
  return form;
}

Json empty_input_schema() {
  // Members in ascending key order, like every published schema.
  Json schema = Json::object();
  schema["properties"] = Json::object();
  schema["type"] = "object";
  return schema;
}

namespace detail {

std::string expected_length_text(std::string_view record, size_t fields) {
  return "struct " + std::string(record) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::vector<std::pair<std::string_view, const Json*>> members_by_key(const Json& object) {
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(object.size());
  // The views and pointers refer into the object, which must stay alive and unchanged while the
  // list is used.
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

bool is_duplicate_key(const Json& object, std::string_view key) {
  const json::DuplicateKeys* duplicates = json::current_duplicates();
  // Without a record of repeated keys for the current read, no key counts as repeated.
  if (!duplicates) return false;
  const auto* keys = duplicates->find(object);
  return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}

Result<Json> publish_schema(Schema root) {
  if (!root.is_object())
    return fail("Schema serialization produced non-object value: expected JSON object but got " +
                json::safe_dump(root));
  auto type = root.find("type");
  if (type == root.end())
    return fail("Schema is missing 'type' field. MCP specification requires inputSchema to have root type 'object'.");
  if (!type->is_string())
    return fail("Schema 'type' field has unexpected format: " + json::safe_dump(*type) + ". Expected \"object\".");
  if (*type != "object")
    return fail("MCP specification requires tool inputSchema to have root type 'object', but found '" +
                type->get<std::string>() + "'.");
  // Only the root loses these; the descriptions of single properties stay.
  root.erase("title");
  root.erase("description");
  return Json(root);
}

}  // namespace detail
}  // namespace fw::mcp::params
