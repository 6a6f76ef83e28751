#pragma once
// The generated application context: the configuration, checked once, and
// the table of embedded interface files.
#include "webui/app_config.hpp"
#include "webui/assets.hpp"

namespace fw::webui {

struct AppContext {
  const AppConfig* config = nullptr;
  const AssetTable* assets = nullptr;
};

// Builds the context once; answers false when a constant does not parse.
bool generate_context();
// The context built by generate_context (fields null before).
const AppContext& app_context();

}  // namespace fw::webui
