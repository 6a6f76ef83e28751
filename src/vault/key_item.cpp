#include "vault/key_item.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vault/helper_files.hpp"

namespace fw::vault {

namespace fs = std::filesystem;

namespace {

class SystemKeyItem : public KeyItem {
 public:
  SystemKeyItem(fs::path data_dir, std::shared_ptr<SecretStore> keyring)
      : data_dir_(std::move(data_dir)), keyring_(std::move(keyring)) {}

  Result<std::optional<std::string>> read() override {
    const fs::path file = data_dir_ / kKeyFile;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
      std::ifstream in(file, std::ios::binary);
      if (!in) return fail("Cannot read " + file.string() + ": " + std::strerror(errno));
      std::ostringstream text;
      text << in.rdbuf();
      if (in.bad()) return fail("Cannot read " + file.string());
      return std::optional<std::string>(text.str());
    }
    const bool in_keyring = fs::exists(data_dir_ / kKeyringReference, ec);
    if (keyring_ && keyring_->usable()) return keyring_->lookup();
    if (in_keyring)
      return fail(
          "the key is in your keyring, which is locked or did not answer. Unlock the keyring, then restart "
          "Fennowick.");
    return std::optional<std::string>();
  }

  Status write(const std::string& key_text) override {
    if (keyring_ && keyring_->usable()) {
      FW_TRY_STATUS(keyring_->store(key_text));
      return write_private_file(data_dir_ / kKeyringReference, "secret-service\n");
    }
    return write_private_file(data_dir_ / kKeyFile, key_text);
  }

 private:
  fs::path data_dir_;
  std::shared_ptr<SecretStore> keyring_;
};

}  // namespace

std::unique_ptr<KeyItem> system_key_item(const fs::path& data_dir, std::shared_ptr<SecretStore> keyring) {
  return std::make_unique<SystemKeyItem>(data_dir, std::move(keyring));
}

}  // namespace fw::vault
