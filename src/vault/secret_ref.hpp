#pragma once
// Secret references as the terminal client reads them on its command line
// (the first word of show, set and rm, and import's --to): its own
// /path#field, optionally as {{secret:/path#field}}; 1Password op://vault/
// item/field; HashiCorp Vault vault:secret/data/path#key or
// <path:secret/data/path#key>; dotenv-style ${a.b.KEY}. Each becomes a path
// of the Secret Vault and a field, or fails at once with a sentence that
// repeats the word and shows the accepted forms.
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::vault {

struct SecretRef {
  std::string path;                  // begins with "/"
  std::optional<std::string> field;  // none: the whole secret

  bool operator==(const SecretRef&) const = default;
};

Result<SecretRef> parse_secret_reference(std::string_view word);

}  // namespace fw::vault
