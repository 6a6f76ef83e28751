#pragma once
// Where the application key lives on this system. The interface encrypts
// everything it stores in fennowick.db with that key, so the key itself is
// never kept in the database: it goes to the user's keyring through the
// Secret Service when one answers unlocked, else to a key file readable by
// the user only in the 0700 data folder.
//
// The choice sticks: once the key went to the keyring, a small reference
// file (`app-key.keyring`, no key material) records it, so that a later
// launch whose keyring is locked or absent fails with a sentence instead of
// quietly making a second key that cannot read the user's data.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "vault/secret_service.hpp"

namespace fw::vault {

inline constexpr const char* kKeyFile = "app-key";
inline constexpr const char* kKeyringReference = "app-key.keyring";

// The key item: read it (its text, nothing when there is none, or the
// store's error) and write it (create or replace). Errors are the store's
// own text; the caller puts its sentence around them.
class KeyItem {
 public:
  virtual ~KeyItem() = default;
  virtual Result<std::optional<std::string>> read() = 0;
  virtual Status write(const std::string& key_text) = 0;
};

// The key item in `data_dir` (the application data folder) and `keyring`.
// Reading prefers an existing key file, then the keyring; writing goes to
// the keyring when it is usable, else to the key file.
std::unique_ptr<KeyItem> system_key_item(const std::filesystem::path& data_dir,
                                         std::shared_ptr<SecretStore> keyring = secret_service_store());

}  // namespace fw::vault
