/*
 * Turns a keystore file from a shared folder into JSON that describes its certificates and key.
 * The file is opened once, and its kind, size and content are all taken from that one descriptor.
 * The bytes are re-encoded as Base64 for the decoder, which is tried without a password first and
 * then with each one the user types. File bytes, Base64 text and typed password sit in holders
 * that overwrite them when they go out of scope, on failure paths too.
 */
#include "mcp/tools/keystore_tool.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/base64.hpp"
#include "base/os_error.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "nettools/keystore.hpp"
#include "vault/text.hpp"

namespace fw::mcp {

namespace fs = std::filesystem;

namespace {

// The two messages in the retry loop spell out this number as "three" and "3", so they have to
// change together with it.
constexpr int kPasswordTries = 3;

// Overwrites a text that held key material or a password.
struct Wiped {
  std::string text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// The whole file, read from its descriptor.
Result<std::string> read_whole(int fd, uint64_t size) {
  std::string bytes(size, '\0');
  size_t done = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from `done`. If the file
  // shrank after its size was taken, say from 100 bytes to 60, read gives 0 at 60 and the text is
  // cut to 60; bytes added meanwhile are not read.
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text());
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

bool needs_password(const nettools::P12DecodeResult& r) { return r.p12_content && r.p12_content->password_required; }

}  // namespace

ToolOutcome decode_keystore_body(McpServer& server, const PathArg& args) {
  FW_TRY(SharedPath checked, require_shared_folder(server, args.path, true));
  FW_TRY(beneath::Fd fd, open_shared_path(checked, O_RDONLY | O_CLOEXEC));
  const std::string shown = path_text(checked.path);
  struct stat st {};
  // Asks the open descriptor, not the path, so size and kind belong to the very file that is read
  // next, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(shown + ": " + errno_text());
  if (!S_ISREG(st.st_mode)) return fail(shown + " is not a file.");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kKeystoreByteLimit)
    return fail(shown + " is " + std::to_string(size) + " bytes; a keystore is at most 10 MB.");
  Wiped bytes;
  FW_TRY(bytes.text, read_whole(fd.get(), size));
  Wiped encoded{base64_encode(bytes.text)};

  nettools::P12DecodeResult decoded = nettools::decode_p12_keystore(encoded.text, std::nullopt);
  bool asked = false;
  std::optional<std::string> error_text;
  const std::string question =
      utf8_lossy(checked.path.filename().string()) + " needs its password to be decoded.\n" + shown;
  // Does not run when the first decode needed no password, and ends early once a try is accepted.
  // Other decoding errors also end it and are reported below.
  for (int attempt = 1; attempt <= kPasswordTries && needs_password(decoded); ++attempt) {
    std::optional<std::string_view> error;
    // A view into `error_text`, which is declared outside the loop so that it outlives the prompt.
    if (error_text) error = *error_text;
    auto typed = ask_password(server.app, "decode_keystore", "keystore", question, error);
    if (!typed) return fail(typed.message());
    Wiped password{std::move(*typed)};
    decoded = nettools::decode_p12_keystore(encoded.text, password.text);
    asked = true;
    if (needs_password(decoded)) {
      if (attempt == kPasswordTries) return fail("The password was wrong three times; nothing was decoded.");
      // After a wrong first try this reads "(2 of 3)".
      error_text = "Wrong password, try again (" + std::to_string(attempt + 1) + " of 3).";
    }
  }
  if (decoded.error) return fail(*decoded.error);
  if (!decoded.p12_content) return fail("Nothing could be read from the keystore.");
  const nettools::KeystoreContent& content = *decoded.p12_content;

  nlohmann::json out;
  nlohmann::json certificates = nlohmann::json::array();
  for (const auto& entry : content.certificates) certificates.push_back(nlohmann::json(nettools::to_json(entry)));
  out["certificates"] = std::move(certificates);
  out["error"] = content.error ? nlohmann::json(*content.error) : nlohmann::json(nullptr);
  out["file"] = shown;
  out["key"] = content.private_key ? nlohmann::json(nettools::to_json(*content.private_key)) : nlohmann::json(nullptr);
  out["note"] = "Public information only. The private key itself and the password are never returned.";
  out["password_asked"] = asked;
  return result_json(out);
}

Status add_keystore_tool(ToolRouter& catalog) {
  FW_TRY(nlohmann::ordered_json schema, input_schema_for<PathArg>());
  catalog.add(make_tool<PathArg>(
      "decode_keystore",
      "Decode a PKCS#12 (.p12, .pfx) or Java 9+ JKS keystore in a shared folder: aliases, each certificate's "
      "subject, issuer, validity, SANs and fingerprints, and the key's type and size. If it needs a password, "
      "Fennowick asks its user for it in the app; never pass or ask for one in the chat. Private keys are never "
      "returned.",
      ToolHints{true, std::nullopt, std::nullopt, false}, std::move(schema), [](const PathArg& a) { return a.path; },
      [](McpServer& server, const PathArg& a) { return decode_keystore_body(server, a); }));
  return {};
}

}  // namespace fw::mcp
