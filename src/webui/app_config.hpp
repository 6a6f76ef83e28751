#pragma once
// The application configuration, fixed at build time. The interface imports
// the same values from webui/app.config.json, which CMake also reads, so both
// copies come from one source.
#include <string_view>

namespace fw::webui {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Fennowick";
  std::string_view url = "index.html";
  int width = 1024;
  int height = 768;
  int min_width = 800;
  bool resizable = true;
  bool center = true;
  bool decorations = true;
  bool drag_drop_enabled = false;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  std::string_view authors;
  std::string_view dev_url;
  std::string_view updater_endpoint;
  std::string_view updater_pubkey;
  WindowConfig window;
};

const AppConfig& app_config();

}  // namespace fw::webui
