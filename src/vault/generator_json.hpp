#pragma once
// How the MCP argument readers read and describe the passphrase options:
// `Place` and `Capitals` are a string holding the name, or an object whose
// one key is the name with the value null; agents see a string enum.
#include "app/json_reader.hpp"
#include "vault/generators.hpp"

namespace fw::vault {

Place read_json(const json::Json& v, json::Tag<Place>);
Capitals read_json(const json::Json& v, json::Tag<Capitals>);

// {"type": "string", "enum": ["none", "end", "anywhere"]} and the same for
// ["none", "first", "random"].
json::Json place_schema();
json::Json capitals_schema();

}  // namespace fw::vault
