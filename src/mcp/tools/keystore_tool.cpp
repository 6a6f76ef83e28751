#include "mcp/tools/keystore_tool.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mcp/exchanges.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "nettools/keystore.hpp"
#include "vault/base64.hpp"
#include "vault/text.hpp"

namespace fw::mcp {

namespace fs = std::filesystem;

namespace {

constexpr int kPasswordTries = 3;

// Overwrites a text that held key material or a password.
struct Wiped {
  std::string text;
  ~Wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// The path resolved (links, "." and "..") and inside one of the shared
// folders, whole components compared.
Result<fs::path> existing_shared_path(const McpServer& server, const std::string& given) {
  if (server.shared_folders.empty())
    return fail("No folders are shared with MCP clients. Add one in Fennowick \u25b8 MCP Server.");
  std::error_code ec;
  fs::path candidate = fs::canonical(given, ec);
  if (ec) return fail(given + ": " + ec.message());
  for (const auto& folder : server.shared_folders) {
    auto f = folder.begin();
    auto c = candidate.begin();
    for (; f != folder.end() && c != candidate.end() && *f == *c; ++f, ++c) {
    }
    if (f == folder.end()) return candidate;
  }
  return fail(given + " is outside the folders shared with MCP clients.");
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::strerror(errno));
  return bytes;
}

bool needs_password(const nettools::P12DecodeResult& r) { return r.p12_content && r.p12_content->password_required; }

}  // namespace

ToolOutcome decode_keystore_body(McpServer& server, const PathArg& args) {
  FW_TRY(fs::path path, existing_shared_path(server, args.path));
  const std::string shown = vault::utf8_lossy(path.string());
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > kKeystoreByteLimit)
    return fail(shown + " is " + std::to_string(size) + " bytes; a keystore is at most 10 MB.");
  Wiped bytes;
  FW_TRY(bytes.text, read_whole(path));
  Wiped encoded{vault::base64_encode(bytes.text)};

  nettools::P12DecodeResult decoded = nettools::decode_p12_keystore(encoded.text, std::nullopt);
  bool asked = false;
  std::optional<std::string> error_text;
  const std::string question =
      vault::utf8_lossy(path.filename().string()) + " needs its password to be decoded.\n" + shown;
  for (int attempt = 1; attempt <= kPasswordTries && needs_password(decoded); ++attempt) {
    std::optional<std::string_view> error;
    if (error_text) error = *error_text;
    auto typed = ask_password(server.app, "decode_keystore", "keystore", question, error);
    if (!typed) return fail(typed.message());
    Wiped password{std::move(*typed)};
    decoded = nettools::decode_p12_keystore(encoded.text, password.text);
    asked = true;
    if (needs_password(decoded)) {
      if (attempt == kPasswordTries) return fail("The password was wrong three times; nothing was decoded.");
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
