#include "base/secret_compare.hpp"

#include <cstdint>

namespace fw {

bool secrets_equal(std::string_view presented, std::string_view expected) {
  const size_t longer = presented.size() > expected.size() ? presented.size() : expected.size();
  // The lengths are folded in, so equal contents of different lengths differ.
  volatile uint64_t acc = static_cast<uint64_t>(presented.size()) ^ static_cast<uint64_t>(expected.size());
  for (size_t i = 0; i < longer; ++i) {
    // Positions past the end read as 0: only the index decides, never the
    // contents.
    const uint8_t a = i < presented.size() ? static_cast<uint8_t>(presented[i]) : 0;
    const uint8_t b = i < expected.size() ? static_cast<uint8_t>(expected[i]) : 0;
    acc = acc | static_cast<uint64_t>(a ^ b);
  }
  return !expected.empty() && acc == 0;
}

bool bearer_matches(std::optional<std::string_view> header, std::string_view token) {
  if (!header || header->empty()) return false;
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (!header->starts_with(kScheme)) return false;
  return secrets_equal(header->substr(kScheme.size()), token);
}

}  // namespace fw
