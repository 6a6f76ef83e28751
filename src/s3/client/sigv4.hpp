#pragma once
// AWS Signature Version 4 as S3 applies it: the canonical request without
// path normalisation or double encoding, the Authorization header of a
// request, and the query-string form of a presigned URL. Pure functions; the
// secret key only ever goes into the HMAC chain and never into a text that
// leaves this file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::s3::client {

using QueryList = std::vector<std::pair<std::string, std::string>>;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The keys a request is signed with. Never printed or logged.
struct SigningKeys {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

// Percent-encodes every byte outside A–Z a–z 0–9 "-" "_" "." "~" as "%XX"
// (upper-case hex); "/" stays when `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// The hash of an empty payload.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// What is signed. `path` is the request path exactly as sent (already
// percent-encoded); `query` the parameters as sent, already encoded, in any
// order; `headers` every header the request carries besides Host, which is
// `host` (with ":port" when the port is not the scheme's default).
struct CanonicalInput {
  std::string method;
  std::string path;
  QueryList query;
  std::string host;
  HeaderPairs headers;
  std::string payload_hash;
};

// Headers that are sent but never signed (proxies and clients may change them).
bool is_unsigned_header(std::string_view lower_name);

std::string canonical_request(const CanonicalInput& in, std::string* signed_headers_out = nullptr);

// The Authorization header value for a request signed at `unix_seconds` in
// `region` for `service` ("s3"). The request must already carry X-Amz-Date
// (amz_date of the same instant), X-Amz-Content-SHA256 and, with a session
// token, X-Amz-Security-Token.
std::string authorization_header(const CanonicalInput& in, const SigningKeys& keys, std::string_view region,
                                 std::string_view service, int64_t unix_seconds);

// The query parameters of a presigned request (already encoded, in the order
// they are appended after the request's own parameters), the last being
// X-Amz-Signature. Only Host is signed; the payload is UNSIGNED-PAYLOAD.
QueryList presign_query(const CanonicalInput& in, const SigningKeys& keys, std::string_view region,
                        std::string_view service, int64_t unix_seconds, uint64_t expires_seconds);

}  // namespace fw::s3::client
