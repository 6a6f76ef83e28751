/*
 * Lower-cases a name once, then tests it against three word lists: anywhere in the name, at its
 * end, or as the whole name. The first match decides.
 */
#include "base/secret_names.hpp"

#include <string>

#include "base/ascii.hpp"
#include "secret_name_words.hpp"

namespace fw {

bool looks_like_secret_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view word : secret_name_words::contains)
    if (lower.find(word) != std::string::npos) return true;
  for (std::string_view word : secret_name_words::ends_with)
    if (lower.ends_with(word)) return true;
  for (std::string_view word : secret_name_words::equals)
    if (lower == word) return true;
  return false;
}

}  // namespace fw
