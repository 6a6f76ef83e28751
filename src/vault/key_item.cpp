/*
 * Keeps the application key in one of two places, the keyring or a file in the data folder.
 * Reading asks the file first and then the keyring; writing asks the keyring first, and leaves a
 * reference file behind that lets a later read tell a locked keyring from a key that was never
 * made.
 */
#include "vault/key_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "vault/helper_files.hpp"

namespace fw::vault {

namespace fs = std::filesystem;

namespace {

// The key file's text. Only a regular file of this user is read, never
// through a link; a mode that lets others in is narrowed to 0600 first.
Result<std::string> read_key_file(const fs::path& file) {
  const std::string shown = file.string();
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer; the checks
  // below then refuse it.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ELOOP)
      return fail("the key file " + shown +
                  " is a symbolic link; Fennowick reads its key only from a file of its own. Put the key file "
                  "back in its place.");
    return fail("Cannot read " + shown + ": " + errno_text());
  }
  struct stat st {};
  // Type, owner and mode are taken from the open descriptor, so they describe the very file that
  // is read, even if the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail("Cannot read " + shown + ": " + errno_text());
  if (!S_ISREG(st.st_mode))
    return fail("the key file " + shown + " is not a regular file. Put the key file back in its place.");
  if (st.st_uid != ::geteuid())
    return fail("the key file " + shown + " belongs to another user. Put your own key file back in its place.");
  // Tests the group and other bits: 0640 leaves 040 and is narrowed, 0600 leaves 0 and is kept.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
    return fail("Cannot make " + shown + " private: " + errno_text());
  // A key is 44 characters; anything much longer is not one.
  constexpr size_t kMaxKeyFileBytes = 4096;
  ReadAll read = read_all(fd.get(), kMaxKeyFileBytes);
  // EFBIG is let through: an overlong file is no read failure, and the text read so far goes to
  // the caller.
  if (read.error != 0 && read.error != EFBIG) return fail("Cannot read " + shown + ": " + errno_text(read.error));
  return std::move(read.bytes);
}

class SystemKeyItem : public KeyItem {
 public:
  SystemKeyItem(fs::path data_dir, std::shared_ptr<SecretStore> keyring)
      : data_dir_(std::move(data_dir)), keyring_(std::move(keyring)) {}

  Result<std::optional<std::string>> read() override {
    const fs::path file = data_dir_ / kKeyFile;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and gets the
    // refusal in read_key_file instead of passing for a missing key.
    if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) {
      FW_TRY(std::string text, read_key_file(file));
      return std::optional<std::string>(std::move(text));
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
      // The reference is written only after the store succeeded; otherwise it would point to a key
      // the keyring never took.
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
