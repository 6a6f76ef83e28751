// The Secret Vault's commands of the window: the application key and the
// text cipher that the interface's encrypted state uses, and the terminal
// client's link and access switch.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/paths.hpp"
#include "appdb/app_database.hpp"
#include "base/secret_memory.hpp"
#include "vault/app_key.hpp"
#include "vault/cli_link.hpp"
#include "vault/key_item.hpp"
#include "vault/secret_helper.hpp"

namespace fw::vault {

// {ciphertext, nonce} as an object (other keys ignored, repeated keys
// refused) or an array of the two strings.
EncryptedData read_json(const json::Json& v, json::Tag<EncryptedData>) {
  json::RecordReader r(v, "struct EncryptedData", {"ciphertext", "nonce"}, {.deny_duplicate_fields = true});
  EncryptedData data{r.required<std::string>("ciphertext"), r.required<std::string>("nonce")};
  r.finish();
  return data;
}

namespace {

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Result<Json> app_encryption_key(Call& call) {
  auto legacy = call.optional_arg<std::string>("legacyKey");
  auto& db = call.state<appdb::AppDatabase>();
  FW_TRY(std::filesystem::path data_dir, paths::data_dir());
  auto item = system_key_item(data_dir);
  auto lock = db.lock();
  if (!lock) return fail("Failed to acquire kv store lock: " + lock.message());
  FW_TRY(std::string key, get_or_create_app_key(lock->connection(), *item, legacy));
  return Json(std::move(key));
}

// The plaintext is a record of the window's encrypted state (an
// environment, a vault item): its copies are wiped, the arguments and the
// answer once the call has answered.
Result<Json> encrypt_text(Call& call) {
  call.carries_secrets();
  auto plaintext = call.arg<std::string>("plaintext");
  auto key = call.arg<std::string>("keyBase64");
  EncryptResult r = encrypt_with_key(plaintext, key);
  wipe(plaintext);
  wipe(key);
  Json j;
  j["success"] = r.success;
  if (r.data) {
    Json data;
    data["ciphertext"] = r.data->ciphertext;
    data["nonce"] = r.data->nonce;
    j["data"] = std::move(data);
  } else {
    j["data"] = nullptr;
  }
  j["error"] = text_or_null(r.error);
  return j;
}

Result<Json> decrypt_text(Call& call) {
  call.carries_secrets();
  auto data = call.arg<EncryptedData>("encryptedData");
  auto key = call.arg<std::string>("keyBase64");
  DecryptResult r = decrypt_with_key(data, key);
  wipe(key);
  // Room for every member first: a growing object would copy the ones it
  // holds (their keys are const).
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(3);
  j["success"] = r.success;
  j["plaintext"] = r.plaintext ? Json(std::move(*r.plaintext)) : Json(nullptr);
  j["error"] = text_or_null(r.error);
  return j;
}

Result<Json> verify_encryption_key(Call& call) {
  return Json(verify_key_roundtrip(call.arg<std::string>("keyBase64")));
}

Result<Json> generate_encryption_key(Call&) { return Json(new_encryption_key()); }

Result<Json> secret_cli_status(Call& call) { return cli_install_status(call.app()); }

Result<Json> secret_cli_install(Call&) { return install_cli_link(); }

Result<Json> secret_cli_access(Call& call) {
  bool on = call.arg<bool>("on");
  FW_TRY_STATUS(set_terminal_access(call.app(), on));
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"app_encryption_key", CommandKind::Async, app_encryption_key},
    {"encrypt_text", CommandKind::Sync, encrypt_text},
    {"decrypt_text", CommandKind::Sync, decrypt_text},
    {"verify_encryption_key", CommandKind::Sync, verify_encryption_key},
    {"generate_encryption_key", CommandKind::Sync, generate_encryption_key},
    {"secret_cli_status", CommandKind::Sync, secret_cli_status},
    {"secret_cli_install", CommandKind::Sync, secret_cli_install},
    {"secret_cli_access", CommandKind::Async, secret_cli_access},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::vault
