#include "base/secret_names.hpp"

#include <string>

#include "base/ascii.hpp"

namespace fw {

bool looks_like_secret_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  static constexpr std::string_view kWords[] = {"token",   "secret",  "passw",    "pwd",        "apikey",
                                                "api-key", "api_key", "auth",     "credential", "private",
                                                "session", "cookie",  "signature"};
  for (std::string_view word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  return lower == "sig" || lower.ends_with("key");
}

}  // namespace fw
