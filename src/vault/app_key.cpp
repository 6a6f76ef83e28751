/*
 * Seals and opens text under a key given as Base64, and settles which single key the application
 * keeps. The two text calls decode their inputs, hand raw bytes to file-local helpers over
 * OpenSSL's EVP interface, and turn each failure into a sentence in the result. Choosing the
 * stored key follows a strict order: read the key item, read the database row, write, read back,
 * and only then delete the row. A failure part-way therefore leaves the row where it was.
 */
#include "vault/app_key.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/secret_memory.hpp"
#include "vault/base64.hpp"
#include "vault/secure_random.hpp"
#include "vault/text.hpp"

namespace fw::vault {

namespace {

// These sizes count raw bytes, not Base64 characters: a 32-byte key is 44 characters as text, and
// a 12-byte nonce is 16.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Any fixed ASCII text of 24 characters.
constexpr std::string_view kRoundTripMarker = "fennowick-key-check-2024";
static_assert(kRoundTripMarker.size() == 24);

// The cipher's failures name no cause: a wrong key, a changed byte and a
// short input all look the same to an attacker.
constexpr const char* kCipherFailure = "aead error";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The length is checked after decoding because OpenSSL takes the key as a bare pointer and reads
// 32 bytes from it. For instance, 24 unpadded Base64 characters decode to 18 bytes and are refused
// here.
Result<std::string> decode_key(std::string_view key_text) {
  auto key = base64_decode(key_text);
  if (!key) return fail("Invalid key format: " + key.message());
  if (key->size() != kKeyBytes)
    return fail("Invalid key length: " + std::to_string(key->size()) + " bytes, expected 32");
  return key;
}

// The pointer borrows from `s`, so the string must outlive its use and stay unchanged meanwhile.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Expects a 32-byte key and a 12-byte nonce, which the callers ensure. The result is ciphertext
// followed by the tag, so 5 bytes of text give 21.
Result<std::string> seal_bytes(const std::string& key, const std::string& nonce, std::string_view plaintext) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Initialization takes two steps: the cipher is chosen first, then the nonce length is set, and
  // only then are key and nonce supplied, since the length has to be known when the nonce is read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
    return fail(kCipherFailure);
  std::string out(plaintext.size() + kTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // Empty text skips the update and leaves `len` at 0; the output is then the 16-byte tag alone.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1)
    return fail(kCipherFailure);
  int tail = 0;
  // The tag exists only after finalization, so the order of these two calls matters. A stream
  // cipher adds no padding, which is why the tag starts exactly at `plaintext.size()`.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagBytes, dst + plaintext.size()) != 1)
    return fail(kCipherFailure);
  return out;
}

Result<std::string> open_sealed(const std::string& key, const std::string& nonce, const std::string& sealed) {
  // Without this check the unsigned subtraction below would wrap round for input shorter than a
  // tag. Exactly 16 bytes is valid and opens to empty text.
  if (sealed.size() < kTagBytes) return fail(kCipherFailure);
  const size_t body = sealed.size() - kTagBytes;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
    return fail(kCipherFailure);
  std::string out(body, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  // The bytes written to `out` are unproven until finalization has compared the tag.
  if (body > 0 && EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(sealed), static_cast<int>(body)) != 1)
    return fail(kCipherFailure);
  std::string tag = sealed.substr(body);
  int tail = 0;
  // The expected tag must be set before finalization, which does the comparison; a mismatch shows
  // up only as its return value.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    // What was opened is not let go as it was, proven or not.
    wipe(out);
    return fail(kCipherFailure);
  }
  return out;
}

EncryptResult encrypt_failure(std::string sentence) { return EncryptResult{false, std::nullopt, std::move(sentence)}; }
DecryptResult decrypt_failure(std::string sentence) { return DecryptResult{false, std::nullopt, std::move(sentence)}; }

}  // namespace

std::string new_encryption_key() { return base64_encode(random_bytes(kKeyBytes)); }

EncryptResult encrypt_with_key(std::string_view plaintext, std::string_view key_text) {
  auto key = decode_key(key_text);
  if (!key) return encrypt_failure(key.message());
  // A nonce must not repeat under one key, or two ciphertexts would reveal how their texts differ.
  // It is returned beside the ciphertext because opening needs the same one.
  std::string nonce = random_bytes(kNonceBytes);
  auto sealed = seal_bytes(*key, nonce, plaintext);
  // The wipe comes before the result is checked, so a failed seal passes through it as well.
  wipe(*key);
  if (!sealed) return encrypt_failure("Encryption failed: " + sealed.message());
  return EncryptResult{true, EncryptedData{base64_encode(*sealed), base64_encode(nonce)}, std::nullopt};
}

DecryptResult decrypt_with_key(const EncryptedData& data, std::string_view key_text) {
  auto key = decode_key(key_text);
  if (!key) return decrypt_failure(key.message());
  auto nonce = base64_decode(data.nonce);
  if (!nonce) return decrypt_failure("Invalid nonce format: " + nonce.message());
  // The cipher is set to read 12 bytes from the nonce pointer whatever the string holds, so the
  // length has to be right before the call.
  if (nonce->size() != kNonceBytes)
    return decrypt_failure("Invalid nonce length: " + std::to_string(nonce->size()) + " bytes, expected 12");
  auto sealed = base64_decode(data.ciphertext);
  if (!sealed) return decrypt_failure("Invalid ciphertext format: " + sealed.message());
  auto plain = open_sealed(*key, *nonce, *sealed);
  wipe(*key);
  if (!plain) return decrypt_failure("Decryption failed: " + plain.message());
  // The tag proves that the bytes are the ones sealed, not that they are text, hence a separate
  // check afterwards.
  if (auto fault = utf8_fault(*plain)) {
    wipe(*plain);
    return decrypt_failure("Invalid UTF-8 data: " + *fault);
  }
  return DecryptResult{true, std::move(*plain), std::nullopt};
}

// A malformed key gives false through the failed encryption. Any well-formed 32-byte key passes,
// so true says that the key is usable, not that it is the one that sealed existing data.
bool verify_key_roundtrip(std::string_view key_text) {
  EncryptResult sealed = encrypt_with_key(kRoundTripMarker, key_text);
  if (!sealed.success || !sealed.data) return false;
  DecryptResult opened = decrypt_with_key(*sealed.data, key_text);
  return opened.success && opened.plaintext == kRoundTripMarker;
}

// ---- the stored key ---------------------------------------------------------

Result<std::optional<std::string>> load_app_key(sqlite::Connection& db) {
  auto stmt = db.prepare("SELECT key FROM app_key WHERE id = 1");
  if (!stmt) return fail("Failed to read the app key: " + stmt.message());
  auto row = stmt->step();
  if (!row) return fail("Failed to read the app key: " + row.message());
  // No row is a success with an empty optional, kept apart from a failed read.
  // get_or_create_app_key relies on this, since taking an error for absence would lead it to make
  // a new key.
  if (!*row) return std::optional<std::string>();
  // SQLite can hold a value of another type in a column, so the type is asked before the value is
  // read as text.
  if (sqlite3_column_type(stmt->get(), 0) != SQLITE_TEXT)
    return fail("Failed to read the app key: the stored key is not text");
  return std::optional<std::string>(stmt->text(0));
}

namespace {

// Deletes row 1 so that no copy of the key stays readable in the file: the
// freed page is overwritten (secure_delete) and the write-ahead log is
// checkpointed and truncated. A failure leaves the row for the next call.
void delete_app_key_row(sqlite::Connection& db) {
  // The connection's setting is noted first, so that one that had secure_delete off gets it off
  // again.
  bool was_secure = false;
  if (auto q = db.prepare("PRAGMA secure_delete"); q)
    if (auto row = q->step(); row && *row) was_secure = q->int64(0) != 0;
  (void)db.exec("PRAGMA secure_delete = ON");
  auto del = db.prepare("DELETE FROM app_key WHERE id = 1");
  if (del) (void)del->run();
  if (!was_secure) (void)db.exec("PRAGMA secure_delete = OFF");
  // SQLite refuses a checkpoint inside an open transaction, so it is left out then.
  if (!db.in_transaction()) (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

bool is_key_text(const std::string& text) {
  auto decoded = base64_decode(text);
  return decoded && decoded->size() == kKeyBytes;
}

}  // namespace

Result<std::string> get_or_create_app_key(sqlite::Connection& db, KeyItem& item,
                                          const std::optional<std::string>& legacy_key) {
  // A failed read ends the call instead of counting as "no key", which would cause a write over a
  // key that may exist.
  auto held = item.read();
  if (!held) return fail("Failed to read the app key: " + held.message());
  FW_TRY(std::optional<std::string> row_key, load_app_key(db));

  if (*held) {
    // A damaged key is never used, nor replaced: a new key could not read
    // what the old one encrypted.
    if (!is_key_text(**held))
      return fail(
          "The app key is damaged: it is not 44 characters of Base64 holding 32 bytes. Restore it from a backup; "
          "Fennowick will not make a new key over your encrypted data.");
    // This also repeats a deletion that failed in an earlier call, after the item had already
    // received its key.
    if (row_key) delete_app_key_row(db);
    return std::move(**held);
  }

  std::string candidate;
  if (row_key)
    candidate = *row_key;
  else if (legacy_key && is_key_text(*legacy_key))
    candidate = *legacy_key;
  else
    candidate = new_encryption_key();

  if (auto written = item.write(candidate); !written) return fail("Failed to save the app key: " + written.message());
  // The caller gets what the item returns, not `candidate`, so it works with the key that later
  // calls will read.
  auto stored = item.read();
  if (!stored) return fail("Failed to read the app key: " + stored.message());
  if (!*stored) return fail("The app key was not saved.");
  if (row_key) delete_app_key_row(db);
  return std::move(**stored);
}

}  // namespace fw::vault
