#pragma once
// AWS single sign-on for the connection dialog: the token files the AWS
// command-line tool leaves in ~/.aws/sso/cache, and the portal's accounts,
// roles and role credentials. Access tokens and credentials are never
// logged and never appear in a failure sentence.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/result.hpp"
#include "http/http_client.hpp"

namespace fw::s3 {

struct SsoCacheEntry {
  std::string path;
  std::string file_name;
  int64_t modified_ms = 0;
  std::optional<std::string> start_url;
  std::optional<std::string> region;
  std::optional<std::string> expires_at;
};

struct SsoCacheListing {
  std::string dir;
  std::vector<SsoCacheEntry> files;
  uint64_t skipped = 0;
};

struct SsoAccount {
  std::string account_id;
  std::optional<std::string> account_name;
  std::optional<std::string> email_address;
};

struct SsoRole {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
};

struct SsoRoleCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::string expiration;
};

struct SsoToken {
  std::string access_token;
  std::string region;
};

// ~/.aws/sso/cache, or "Cannot find the home directory".
Result<std::string> sso_cache_dir();
Result<SsoCacheListing> list_sso_cache_files(const std::string& dir);
// The access token and the portal region (the caller's, else the file's,
// else us-east-1), checked as a region name.
Result<SsoToken> read_sso_token_file(const std::string& path, const std::optional<std::string>& region);
// "2026-01-01T10:00:00UTC" and RFC 3339 with any offset as UTC "…Z"; none
// when it does not parse.
std::optional<std::string> normalize_expires_at(const std::string& text);
// The portal's error answer as one sentence.
std::string sso_portal_error(int status, const std::string& body);
// Milliseconds since 1970 as UTC "YYYY-MM-DDTHH:MM:SSZ"; empty outside the
// years 1 to 9999.
std::string sso_expiration_text(int64_t ms);

Result<std::vector<SsoAccount>> sso_list_accounts(const SsoToken& token);
Result<std::vector<SsoRole>> sso_list_account_roles(const SsoToken& token, const std::string& account_id);
Result<SsoRoleCredentials> sso_get_role_credentials(const SsoToken& token, const std::string& account_id,
                                                    const std::string& role_name);

// Where the portal is asked. Outside tests: https://portal.sso.{region}.amazonaws.com.
// A test points it at its own fake (base URL without a path, any scheme)
// trusting its own CA; none restores the real portal.
struct SsoPortalForTests {
  std::string base_url;
  std::shared_ptr<const http::TrustedRoots> roots;
};
void set_sso_portal_for_tests(std::optional<SsoPortalForTests> portal);

// The commands sso_cache_list, sso_list_accounts, sso_list_account_roles
// and sso_get_role_credentials.
Result<Json> sso_cache_list_handler(Call& call);
Result<Json> sso_list_accounts_handler(Call& call);
Result<Json> sso_list_account_roles_handler(Call& call);
Result<Json> sso_get_role_credentials_handler(Call& call);

}  // namespace fw::s3
