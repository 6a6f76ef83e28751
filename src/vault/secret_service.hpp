#pragma once
// The Linux layer for the credential-store item that holds the application
// key: one generic password in the user's keyring, reached through the
// freedesktop.org Secret Service (libsecret). It serves only when a session
// bus answers quickly with an unlocked default keyring: a keyring that would
// have to prompt, or a bus that hangs, counts as no credential store, and
// the caller falls back to a key file.
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"

namespace fw::vault {

// One secret item, as the key's owner sees it. Implemented by the Secret
// Service below and by fakes in the tests.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether the store can be used now, without prompting anyone.
  virtual bool usable() = 0;
  // The item's secret, nothing when there is no item, or the store's error.
  virtual Result<std::optional<std::string>> lookup() = 0;
  // Creates or replaces the item.
  virtual Status store(const std::string& secret) = 0;
};

// The Secret Service item of the application key (service
// "com.marlowen.Fennowick", account "app-encryption-key"). Whether it is
// usable is found out once per process: it needs a session bus named by
// DBUS_SESSION_BUS_ADDRESS or at $XDG_RUNTIME_DIR/bus (no bus is ever
// launched for it), and a default collection that is unlocked, all within
// two seconds.
std::shared_ptr<SecretStore> secret_service_store();

}  // namespace fw::vault
