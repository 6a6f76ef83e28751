#pragma once
// The program's own S3 client (there is no AWS SDK for C++ to build on): it
// builds each request's address, signs it with Signature Version 4, sends it
// through the program's HTTP layer with the standard retry policy, and turns
// every failure into an S3Error of one of the five kinds.
//
// A client is immutable once created, thread-safe, and shared by every
// command that uses its connection; its retry quota and HTTP connection
// cache are shared by all its requests. `send` blocks: call it from a worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "s3/client/aws_config.hpp"
#include "s3/client/retry.hpp"
#include "s3/client/s3_endpoint.hpp"
#include "s3/client/s3_error.hpp"
#include "s3/client/s3_time.hpp"
#include "s3/client/sigv4.hpp"

namespace fw::s3::client {

// When a request body gets a checksum header: only where the operation
// requires one, or wherever the operation supports one.
enum class ChecksumPolicy { WhenSupported, WhenRequired };

struct ClientConfig {
  EndpointConfig endpoint;
  SigningKeys credentials;
  std::string credentials_provider = "s3-credentials";
  ChecksumPolicy request_checksum = ChecksumPolicy::WhenSupported;
  ChecksumPolicy response_checksum = ChecksumPolicy::WhenSupported;
  RetryConfig retry;
  std::optional<std::string> ca_bundle;  // PEM file of extra trusted roots
  std::optional<std::string> proxy;      // none: the HTTP layer's environment proxies
  std::string no_proxy;
  std::chrono::milliseconds connect_timeout{3100};
};

// The checksum an operation's body takes.
enum class BodyChecksum {
  None,       // the operation has none
  Required,   // the service refuses the request without one (Content-MD5 is sent)
  Supported,  // CRC32 when the policy is WhenSupported
};

struct S3Request {
  std::string operation;  // "ListObjectsV2", for errors and the dump
  std::string method = "GET";
  std::optional<std::string> bucket;  // none: a request to the service itself
  std::optional<std::string> key;     // none: a request to the bucket
  // Parameters before encoding, sent in this order; a value of none writes
  // the name alone ("?delete").
  std::vector<std::pair<std::string, std::optional<std::string>>> query;
  HeaderPairs headers;  // names as S3 spells them; values are checked before sending
  std::string body;
  BodyChecksum checksum = BodyChecksum::None;
  // The service may answer 200 with an <Error> document (CopyObject).
  bool error_in_ok_body = false;
};

struct S3Response {
  int status = 0;
  HeaderPairs headers;  // names in lower case
  std::string body;     // empty when the body went to SendOptions::on_body

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct SendOptions {
  // Ends the request (and any wait between attempts) soon after it turns true.
  const std::atomic<bool>* abort = nullptr;
  // Receives the body of a successful answer piece by piece instead of
  // collecting it. Once a piece went out, the request is not tried again.
  std::function<Status(std::string_view)> on_body;
  // Sees the head of a successful answer before its body; a failure ends the
  // request, which is then not tried again.
  std::function<Status(const HeaderPairs&)> on_head;
  // Most bytes of an answer body collected in memory.
  uint64_t max_body = 64ull << 20;
};

// A request ready for the wire (exposed for tests).
struct WireRequest {
  std::string method;
  std::string url;    // scheme://host + path + ("?" query)
  std::string path;   // encoded, as signed
  std::string query;  // encoded, as sent, without "?"
  std::string host;
  HeaderPairs headers;  // including X-Amz-Date, X-Amz-Content-SHA256 and Authorization
  std::string body;
};

class S3Client {
 public:
  // Never fails: a configuration that cannot be used (CA bundle, proxy) makes
  // each request fail to build with the reason.
  static std::shared_ptr<const S3Client> create(ClientConfig config);

  S3Outcome<S3Response> send(const S3Request& request, const SendOptions& options = {}) const;

  // The presigned URL of a request (GET, signed query, Host only), valid for
  // `expires_seconds` from `now` (the current time when none). Nothing is sent.
  S3Outcome<std::string> presign(const S3Request& request, uint64_t expires_seconds,
                                 std::optional<int64_t> now_unix_seconds = std::nullopt) const;

  // The request as it would be sent at `unix_seconds`.
  S3Outcome<WireRequest> prepare(const S3Request& request, int64_t unix_seconds) const;

  const ClientConfig& config() const { return config_; }
  const std::string& region() const { return config_.endpoint.region; }
  const RetryQuota& retry_quota() const { return quota_; }

  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  struct Transport;

 private:
  explicit S3Client(ClientConfig config);
  S3Outcome<S3Response> attempt(const S3Request& request, const SendOptions& options, bool& body_delivered) const;

  ClientConfig config_;
  std::optional<std::string> problem_;  // why no request can be built
  std::unique_ptr<Transport> transport_;
  mutable RetryQuota quota_;
};

// Whether a header name is an HTTP token and its value holds no CR, LF or
// other control character but tab; the checks every header of an S3 request
// passes before it is sent.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// User metadata goes out as "x-amz-meta-{name}" headers: the name must be a
// non-empty token and the value printable (tab allowed, no CR or LF). Fails
// with a sentence naming the offending entry.
Status check_user_metadata(std::string_view name, std::string_view value);

// Base64 of the bytes (standard alphabet, padded).
std::string base64(std::string_view bytes);
// Base64 of the MD5 digest: the Content-MD5 header value.
std::string content_md5(std::string_view body);
// Base64 of the big-endian CRC32: the x-amz-checksum-crc32 header value.
std::string checksum_crc32(std::string_view body);

}  // namespace fw::s3::client
