#pragma once
// The application key and the text cipher that the interface uses for its
// encrypted state: ChaCha20-Poly1305 (RFC 8439) with a 32-byte key, a fresh
// random 12-byte nonce per message and no associated data, everything
// carried as standard Base64 text. The cipher keeps no state: the key
// arrives with every call.
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "sqlite/sqlite.hpp"
#include "vault/key_item.hpp"

namespace fw::vault {

// What the interface stores: Base64 of ciphertext followed by the 16-byte
// tag, and Base64 of the 12-byte nonce.
struct EncryptedData {
  std::string ciphertext;
  std::string nonce;
};

// Failures travel inside the results as sentences; the calls never fail.
struct EncryptResult {
  bool success = false;
  std::optional<EncryptedData> data;
  std::optional<std::string> error;
};
struct DecryptResult {
  bool success = false;
  std::optional<std::string> plaintext;
  std::optional<std::string> error;
};

// 32 random bytes as standard Base64 (44 characters); nothing is stored.
std::string new_encryption_key();

// Checks the key ("Invalid key format: {}", "Invalid key length: {} bytes,
// expected 32"), then seals the text's bytes under a fresh nonce.
EncryptResult encrypt_with_key(std::string_view plaintext, std::string_view key_text);

// Checks, in order, key format and length, nonce format and length,
// ciphertext format, the tag ("Decryption failed: {}") and UTF-8 ("Invalid
// UTF-8 data: {}"), stopping at the first fault.
DecryptResult decrypt_with_key(const EncryptedData& data, std::string_view key_text);

// True exactly when a fixed marker text survives a round trip with the key.
bool verify_key_roundtrip(std::string_view key_text);

// The key text of row 1 of `app_key` (where earlier versions kept the key),
// nothing when there is no row, or "Failed to read the app key: {}".
Result<std::optional<std::string>> load_app_key(sqlite::Connection& db);

// The one application key, created at most once: the key item's key when
// it has one; else the key of row 1 of `app_key`, the legacy key of the
// interface (when it decodes strictly to 32 bytes) or 32 random bytes, which
// is written into the key item and read back. Row 1 is deleted (its page
// overwritten) only once the item holds the key. The caller holds the
// database lock throughout, so one process never makes two keys.
Result<std::string> get_or_create_app_key(sqlite::Connection& db, KeyItem& item,
                                          const std::optional<std::string>& legacy_key);

}  // namespace fw::vault
