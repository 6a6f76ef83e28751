/*
 * Checks the built-in configuration and publishes it with the asset table in one global context,
 * whose two pointers stay null until generate_context has succeeded.
 */
#include "webui/app_context.hpp"

#include <cctype>

namespace fw::webui {

namespace {

AppContext g_context;

bool is_semver(std::string_view v) {
  int parts = 0;
  size_t i = 0;
  while (parts < 3) {
    size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == start) return false;
    ++parts;
    if (parts < 3) {
      if (i >= v.size() || v[i] != '.') return false;
      ++i;
    }
  }
  return i == v.size() || v[i] == '-' || v[i] == '+';
}

}  // namespace

bool generate_context() {
  const AppConfig& config = app_config();
  if (!is_semver(config.version)) return false;
  if (!config.dev_url.starts_with("http://") && !config.dev_url.starts_with("https://")) return false;
  static const AssetTable table(embedded_assets());
  g_context.config = &config;
  g_context.assets = &table;
  return true;
}

const AppContext& app_context() { return g_context; }

}  // namespace fw::webui
