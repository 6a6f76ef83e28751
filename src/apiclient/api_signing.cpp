/*
 * Signs a finished request in place. Once the inputs are checked, old signature headers are
 * removed, the new X-Amz headers are added, and only then is the canonical input copied from the
 * request, so that it includes them; Authorization comes last. The body, URL and headers must be
 * final before this runs, because a later change to anything signed makes the service reject the
 * signature.
 */
#include "apiclient/api_signing.hpp"

#include <algorithm>

#include "apiclient/api_settings.hpp"
#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/secret_memory.hpp"
#include "base/utf8.hpp"
#include "s3/client/s3_time.hpp"
#include "s3/client/sigv4.hpp"

namespace fw::apiclient {

namespace {

// Keys are trimmed before use but region and service are not, so " us-east-1" fails here. A slash
// fails too, which matters because the signature's scope separates its parts with slashes.
bool plain_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The query as AWS reads it: each name and value decoded, then encoded the
// one way the signature allows.
s3::client::QueryList canonical_query(std::string_view query) {
  s3::client::QueryList out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoding first keeps "%20" from turning into "%2520". For example, "a=b%20c&&d" gives a with
    // b%20c and d with an empty value; the empty pair between them is skipped.
    out.emplace_back(s3::client::uri_encode(percent_decode(name), false),
                     s3::client::uri_encode(percent_decode(value), false));
  }
  return out;
}

}  // namespace

Status sign_aws_request(http::Request& out, const AwsSigning& aws, int64_t unix_seconds) {
  const std::string_view key_id = trim_unicode_white_space(aws.accessKeyId);
  const std::string_view secret = trim_unicode_white_space(aws.secretAccessKey);
  const std::string_view token = trim_unicode_white_space(aws.sessionToken);
  if (key_id.empty() || secret.empty()) return fail("AWS signing needs an access key id and a secret access key.");
  if (!plain_name(aws.region)) return fail("AWS signing needs a region such as us-east-1.");
  if (!plain_name(aws.service)) return fail("AWS signing needs a service such as s3 or execute-api.");

  // Runs after the checks, so a refused request keeps its headers. A leftover in any letter case
  // would otherwise be sent beside the new value.
  std::erase_if(out.headers, [](const auto& h) {
    return ascii_iequal(h.first, "authorization") || ascii_iequal(h.first, "x-amz-date") ||
           ascii_iequal(h.first, "x-amz-security-token") || ascii_iequal(h.first, "x-amz-content-sha256");
  });
  const std::string payload_hash = s3::client::sha256_hex(out.body ? std::string_view(*out.body) : std::string_view());
  out.headers.emplace_back("X-Amz-Date", s3::client::amz_date(unix_seconds));
  out.headers.emplace_back("X-Amz-Content-SHA256", payload_hash);
  if (!token.empty()) out.headers.emplace_back("X-Amz-Security-Token", std::string(token));

  s3::client::CanonicalInput in;
  in.method = out.method;
  std::string path(out.url.path());
  if (path.empty()) path = "/";
  // A path "/a%20b" is signed unchanged for s3, but as "/a%2520b" for execute-api.
  in.path = aws.service == "s3" ? path : s3::client::uri_encode(path, true);
  if (auto query = out.url.query()) in.query = canonical_query(*query);
  in.host = std::string(out.url.host());
  if (auto port = out.url.port()) in.host += ":" + std::to_string(*port);
  in.headers = out.headers;
  in.payload_hash = payload_hash;

  s3::client::SigningKeys keys{std::string(key_id), std::string(secret), std::nullopt};
  out.headers.emplace_back("Authorization",
                           s3::client::authorization_header(in, keys, aws.region, aws.service, unix_seconds));
  // Clears this function's copy of the secret; the caller's AwsSigning keeps its own.
  wipe(keys.secret_access_key);
  return {};
}

}  // namespace fw::apiclient
