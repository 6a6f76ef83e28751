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

namespace {

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string_view name;
  std::string_view rest;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
    if (name != "::1") return false;
  } else {
    size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    if (name != "127.0.0.1" && !equals_ascii_nocase(name, "localhost")) return false;
  }
  if (rest.empty()) return true;
  return rest[0] == ':' && valid_port(rest.substr(1));
}

}  // namespace fw::mcp::http
