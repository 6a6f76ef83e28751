// The checks of the development transport's requests: where they may come
// from and what they may ask.
#include <string>

#include "platform/dev/dev_transport.hpp"

namespace fw::devtransport {

std::optional<std::string> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    size_t semi = cookies.find(';');
    std::string_view pair = cookies.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

std::string cookie_name(uint16_t port) { return "fennowick-dev-" + std::to_string(port); }

bool passive_destination(std::optional<std::string_view> dest) {
  if (!dest) return false;
  for (std::string_view d : {"image", "font", "style", "audio", "video", "track"})
    if (*dest == d) return true;
  return false;
}

bool fetch_site_allowed(std::optional<std::string_view> site) {
  // Absent: not a browser that sends fetch metadata (a test client, curl).
  return !site || *site == "same-origin" || *site == "none";
}

}  // namespace fw::devtransport
