#pragma once
// How the MCP argument readers read the passphrase options: `Place` and
// `Capitals` are a string holding the name, or an object whose one key is the
// name with the value null.
#include "app/json_reader.hpp"
#include "vault/generators.hpp"

namespace fw::vault {

Place read_json(const json::Json& v, json::Tag<Place>);
Capitals read_json(const json::Json& v, json::Tag<Capitals>);

}  // namespace fw::vault
