/*
 * Turns the base decoder's empty result and fault text into one Result failure.
 */
#include "vault/base64.hpp"

namespace fw::vault {

Result<std::string> base64_decode(std::string_view text) {
  std::string fault;
  auto bytes = fw::base64_decode(text, &fault);
  if (!bytes) return fail(std::move(fault));
  return std::move(*bytes);
}

}  // namespace fw::vault
