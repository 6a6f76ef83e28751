#include "mcp/http/checks.hpp"

#include <cstdint>

namespace fw::mcp::http {

std::string_view target_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

bool tokens_match(std::string_view presented, std::string_view configured) {
  const size_t longer = presented.size() > configured.size() ? presented.size() : configured.size();
  // Fold the lengths in too, so equal contents of different lengths differ.
  volatile uint64_t acc = static_cast<uint64_t>(presented.size()) ^ static_cast<uint64_t>(configured.size());
  for (size_t i = 0; i < longer; ++i) {
    // Positions past the end read as 0 without a data-dependent branch on
    // the contents; only the index decides.
    uint8_t a = i < presented.size() ? static_cast<uint8_t>(presented[i]) : 0;
    uint8_t b = i < configured.size() ? static_cast<uint8_t>(configured[i]) : 0;
    acc = acc | static_cast<uint64_t>(a ^ b);
  }
  return !configured.empty() && acc == 0;
}

bool authorization_matches(std::optional<std::string_view> header, std::string_view configured) {
  if (!header || header->empty()) return false;
  for (char c : *header) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (header->size() < kScheme.size() || !header->starts_with(kScheme)) return false;
  return tokens_match(header->substr(kScheme.size()), configured);
}

}  // namespace fw::mcp::http
