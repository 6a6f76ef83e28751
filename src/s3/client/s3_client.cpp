/*
 * Sends signed S3 requests over HTTP and retries those that fail for a passing reason.
 * S3Client::create builds the transport or records why it could not; send then loops over attempt,
 * which has prepare sign a fresh WireRequest, streams or gathers the answer, and turns a failure
 * into an S3Error for classify_for_retry. presign shares the target and query steps but only
 * returns a URL. The retry quota is shared by all requests of a client, and a recorded problem
 * must be checked before the transport is used, since the transport is then missing.
 */
#include "s3/client/s3_client.hpp"

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "http/http_client.hpp"
#include "s3/client/s3_xml.hpp"
#include "s3/client/transport.hpp"

namespace fw::s3::client {

struct S3Client::Transport {
  http::Client http;
};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Failure shows only in `error`: an empty file also returns empty text, so callers must test
// `error` and not the result.
std::string read_file(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return {};
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double jitter_unit() {
  // The engine is not safe to share between threads, so each thread seeds its own once and needs
  // no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Sleeps, waking early when the abort flag turns true; false when it did.
bool sleep_unless_aborted(std::chrono::milliseconds wait, const std::atomic<bool>* abort) {
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (abort && abort->load(std::memory_order_relaxed)) return false;
    auto left = until - std::chrono::steady_clock::now();
    // Sleeping in slices of at most 50 ms bounds how late an abort is noticed. The steady clock
    // keeps the wait right when the system time is changed.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
  // Checked once more because the flag may turn true during the last slice, or the wait may be
  // zero and the loop skipped.
  return !(abort && abort->load(std::memory_order_relaxed));
}

// Looks through every cause, ignoring ASCII letter case, for a sign that the fault lies with a
// certificate.
bool mentions_certificate(const HttpFailure& f) {
  for (const auto& c : f.causes) {
    std::string l;
    for (char ch : c) l += ascii_lower(ch);
    if (l.find("certificate") != std::string::npos) return true;
  }
  return false;
}

// The error of an exchange that did not complete.
S3Error transport_error(const std::string& operation, const http::Failure& failure, std::optional<int> status) {
  S3Error e;
  e.operation = operation;
  switch (failure.kind) {
    case http::Failure::Kind::Aborted:
      e.kind = ErrorKind::Dispatch;
      e.aborted = true;
      e.causes.push_back("the request was cancelled");
      return e;
    case http::Failure::Kind::Stopped:
      e.kind = ErrorKind::Response;
      e.status = status;
      e.causes.push_back(failure.message);
      return e;
    case http::Failure::Kind::Http:
      break;
  }
  const HttpFailure& f = failure.http;
  e.causes.push_back(f.description());
  // The order of these tests matters: a time-out counts as one even if the head had arrived, and
  // only a fault with no head and no body part falls through to Dispatch.
  if (f.timeout) {
    e.kind = ErrorKind::Timeout;
    e.transient = true;
  } else if (f.kind == HttpFailure::Kind::Builder) {
    e.kind = ErrorKind::Construction;
  } else if (f.kind == HttpFailure::Kind::Body || failure.head_received) {
    e.kind = ErrorKind::Response;
    e.status = status;
    e.transient = true;
  } else {
    e.kind = ErrorKind::Dispatch;
    // A rejected certificate would be rejected again, so it is not marked for a retry, unlike
    // other connection faults.
    e.transient = !mentions_certificate(f);
  }
  return e;
}

S3Error service_error(const std::string& operation, int status, HeaderPairs headers, std::string_view body) {
  S3Error e;
  e.kind = ErrorKind::Service;
  e.operation = operation;
  e.status = status;
  e.headers = std::move(headers);
  // Without a readable error document, as in an answer to HEAD, which has no body, only the status
  // and headers describe the failure, and the request id is taken from its header.
  if (auto doc = parse_error_document(body)) {
    e.code = std::move(doc->code);
    e.message = std::move(doc->message);
    e.request_id = std::move(doc->request_id);
  }
  if (!e.request_id) {
    if (auto id = e.header("x-amz-request-id")) e.request_id = std::string(*id);
  }
  return e;
}

// Builds the query for the URL and, from the same encoded pieces, the list to be signed, so the
// two cannot drift apart. A name without a value, such as "uploads", is written bare in the text
// but listed with an empty value.
std::string query_text(const std::vector<std::pair<std::string, std::optional<std::string>>>& query,
                       QueryList* canonical) {
  std::string text;
  for (const auto& [name, value] : query) {
    std::string n = uri_encode(name, false);
    std::string v = value ? uri_encode(*value, false) : std::string();
    if (!text.empty()) text += '&';
    text += n;
    if (value) text += "=" + v;
    if (canonical) canonical->emplace_back(std::move(n), std::move(v));
  }
  return text;
}

}  // namespace

// Compares exactly and returns the first match, so the name must be passed in lower case. The view
// is valid only while this response's headers are unchanged.
std::optional<std::string_view> S3Response::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_name) return std::string_view(v);
  return std::nullopt;
}

bool valid_header_name(std::string_view name) { return http::valid_header_name(name); }

bool valid_header_value(std::string_view value) {
  // Reading bytes as unsigned keeps those from 0x80 up, such as UTF-8 text, from looking negative
  // and failing the test. Refusing CR and LF stops a value from starting a new header line.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Status check_user_metadata(std::string_view name, std::string_view value) {
  if (name.empty()) return fail("A metadata name cannot be empty.");
  if (!valid_header_name(name))
    return fail("The metadata name \"" + std::string(name) +
                "\" cannot be sent: use letters, digits and - _ . ! # $ % & ' * + ^ ` | ~ only.");
  if (!valid_header_value(value))
    return fail("The value of metadata \"" + std::string(name) +
                "\" cannot be sent: it holds a line break or another control character.");
  return {};
}

std::string base64(std::string_view bytes) {
  // Every 3 bytes, or a remainder of 1 or 2, become 4 characters: a 16-byte digest needs 24 and a
  // 4-byte checksum 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string content_md5(std::string_view body) {
  unsigned char digest[16];
  unsigned int len = 0;
  EVP_Digest(body.data(), body.size(), digest, &len, EVP_md5(), nullptr);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string checksum_crc32(std::string_view body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(body.data());
  size_t left = body.size();
  while (left > 0) {
    // zlib takes the length as a uInt, which may be narrower than size_t, so a large body is fed
    // in pieces that carry the running value on.
    uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  // The checksum is encoded from its four bytes, highest first, not from its hex text: "123456789"
  // has the CRC cbf43926 and gives "y/Q5Jg==".
  char be[4] = {static_cast<char>((crc >> 24) & 0xff), static_cast<char>((crc >> 16) & 0xff),
                static_cast<char>((crc >> 8) & 0xff), static_cast<char>(crc & 0xff)};
  return base64(std::string_view(be, 4));
}

S3Client::S3Client(ClientConfig config) : config_(std::move(config)) {}
// Defined here because Transport is a complete type only in this file, and the smart pointer that
// owns it needs that to delete it.
S3Client::~S3Client() = default;

// Always returns a client. A bad CA bundle, proxy or HTTP set-up is kept in problem_, and prepare
// and presign then answer with it as a construction error. The first problem is the one kept, as
// later steps are skipped.
std::shared_ptr<const S3Client> S3Client::create(ClientConfig config) {
  std::shared_ptr<S3Client> c(new S3Client(std::move(config)));
  http::ClientSettings settings;
  // The signature covers the host and path, so a request cannot simply be replayed elsewhere; a
  // redirect comes back as an answer and, not being 2xx, becomes a service error.
  settings.follow_redirects = false;
  settings.connect_timeout = c->config_.connect_timeout;
  settings.user_agent = "Fennowick";
  if (c->config_.ca_bundle) {
    std::string error;
    std::string pem = read_file(*c->config_.ca_bundle, error);
    if (!error.empty()) {
      c->problem_ = "cannot use the CA bundle " + *c->config_.ca_bundle + ": " + error;
    } else if (auto roots = http::parse_trusted_roots(pem)) {
      settings.extra_roots = std::move(*roots);
    } else {
      c->problem_ = "cannot use the CA bundle " + *c->config_.ca_bundle + ": " + roots.message();
    }
  }
  if (c->config_.proxy && !c->problem_) {
    if (auto proxy = http::make_proxy(*c->config_.proxy, c->config_.no_proxy)) {
      settings.proxy = std::move(*proxy);
    } else {
      c->problem_ = "cannot use the configured proxy: " + proxy.message();
    }
  }
  if (!c->problem_) {
    if (auto http = http::Client::create(std::move(settings))) {
      c->transport_ = std::make_unique<Transport>(Transport{std::move(*http)});
    } else {
      c->problem_ = http.message();
    }
  }
  return c;
}

S3Outcome<WireRequest> S3Client::prepare(const S3Request& request, int64_t unix_seconds) const {
  if (problem_) return S3Error::construction(request.operation, *problem_);
  auto target = resolve_target(config_.endpoint, request.bucket, request.key);
  if (!target) return S3Error::construction(request.operation, target.message());
  // Checked before anything is signed or sent; the error for a bad value names the header but does
  // not repeat the value.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name))
      return S3Error::construction(request.operation, "the header name \"" + name + "\" is not valid");
    if (!valid_header_value(value))
      return S3Error::construction(request.operation, "the value of header " + name + " holds a control character");
  }

  WireRequest wire;
  wire.method = request.method;
  wire.host = target->host;
  wire.path = target->path;
  QueryList canonical_query;
  wire.query = query_text(request.query, &canonical_query);
  wire.url = target->scheme + "://" + target->host + target->path;
  if (!wire.query.empty()) wire.url += "?" + wire.query;
  wire.body = request.body;

  wire.headers = request.headers;
  // A required checksum is sent whatever the configuration says; a merely supported one only under
  // the WhenSupported policy.
  if (request.checksum == BodyChecksum::Required) {
    wire.headers.emplace_back("Content-MD5", content_md5(request.body));
  } else if (request.checksum == BodyChecksum::Supported && config_.request_checksum == ChecksumPolicy::WhenSupported) {
    wire.headers.emplace_back("x-amz-checksum-crc32", checksum_crc32(request.body));
    wire.headers.emplace_back("x-amz-sdk-checksum-algorithm", "CRC32");
  }
  std::string payload_hash = sha256_hex(request.body);
  // The date header and the signature must use the same `unix_seconds`, or the two would disagree.
  wire.headers.emplace_back("X-Amz-Date", amz_date(unix_seconds));
  wire.headers.emplace_back("X-Amz-Content-SHA256", payload_hash);
  if (config_.credentials.session_token)
    wire.headers.emplace_back("X-Amz-Security-Token", *config_.credentials.session_token);

  CanonicalInput in;
  in.method = request.method;
  in.path = wire.path;
  in.query = std::move(canonical_query);
  in.host = wire.host;
  // The headers are copied for signing once all the others are in place, and Authorization is
  // added last. A header added after this copy would go out unsigned.
  in.headers = wire.headers;
  in.payload_hash = payload_hash;
  wire.headers.emplace_back("Authorization",
                            authorization_header(in, config_.credentials, config_.endpoint.region, "s3", unix_seconds));
  return wire;
}

// Makes a URL that carries its signature in the query. Only the request's method, bucket, key and
// query are used; its headers and body play no part. A fixed `now_unix_seconds` replaces the
// clock.
S3Outcome<std::string> S3Client::presign(const S3Request& request, uint64_t expires_seconds,
                                         std::optional<int64_t> now_unix_seconds) const {
  if (problem_) return S3Error::construction(request.operation, *problem_);
  auto target = resolve_target(config_.endpoint, request.bucket, request.key);
  if (!target) return S3Error::construction(request.operation, target.message());
  int64_t now = now_unix_seconds.value_or(S3Time::from(std::chrono::system_clock::now()).seconds);

  CanonicalInput in;
  in.method = request.method;
  in.path = target->path;
  // This call also fills in.query, so it must run before presign_query for the signature to cover
  // the request's own parameters.
  std::string query = query_text(request.query, &in.query);
  in.host = target->host;
  QueryList auth = presign_query(in, config_.credentials, config_.endpoint.region, "s3", now, expires_seconds);
  for (const auto& [name, value] : auth) {
    if (!query.empty()) query += '&';
    query += name + "=" + value;
  }
  return target->scheme + "://" + target->host + target->path + "?" + query;
}

S3Outcome<S3Response> S3Client::attempt(const S3Request& request, const SendOptions& options,
                                        bool& body_delivered) const {
  // Signing again for each attempt keeps the date current after a back-off.
  auto wire = prepare(request, S3Time::from(std::chrono::system_clock::now()).seconds);
  if (!wire) return wire.take_error();

  S3Response response;
  bool success = false;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    response.status = head.status;
    response.headers = head.headers;
    success = head.status >= 200 && head.status < 300;
    if (success && options.on_head) {
      // Set before the callback runs: once the caller has seen the head or a piece of the body,
      // send must not retry, or the caller would get the answer twice.
      body_delivered = true;
      return options.on_head(response.headers);
    }
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Status {
    // Only a 2xx body goes to the caller's callback. An error body is gathered in the response so
    // that service_error can read its code.
    if (success && options.on_body) {
      body_delivered = true;
      return options.on_body(piece);
    }
    // The limit covers gathered bodies only, not streamed ones. With a limit of 1000 and 990 bytes
    // held, a piece of 20 stops the transfer.
    if (response.body.size() + piece.size() > options.max_body)
      return fail("the answer is larger than " + std::to_string(options.max_body) + " bytes");
    response.body.append(piece);
    return {};
  };

  std::string refusal;
  http::SendResult result = send_over_http(transport_->http, *wire, handlers, options.abort, refusal);
  if (!refusal.empty()) return S3Error::construction(request.operation, refusal);
  std::optional<int> status;
  if (result.head) status = result.head->status;
  // Tested before `success`, because a transfer can break off after a 2xx head and must not pass
  // for a whole answer.
  if (result.failure) return transport_error(request.operation, *result.failure, status);
  if (!success) return service_error(request.operation, response.status, std::move(response.headers), response.body);
  if (request.error_in_ok_body) {
    // A long operation that failed after its 200 head went out reports the
    // failure in the body; it is a failure all the same.
    if (parse_error_document(response.body))
      return service_error(request.operation, response.status, std::move(response.headers), response.body);
  }
  return response;
}

S3Outcome<S3Response> S3Client::send(const S3Request& request, const SendOptions& options) const {
  // A configured 0 still sends the request once. With 3, failures of attempts 1 and 2 may be
  // followed by a retry, and the third is returned as it is.
  const uint32_t max_attempts = std::max<uint32_t>(1, config_.retry.max_attempts);
  int last_cost = 0;
  for (uint32_t attempt_no = 1;; ++attempt_no) {
    bool body_delivered = false;
    auto outcome = attempt(request, options, body_delivered);
    if (outcome.ok()) {
      if (attempt_no == 1) {
        quota_.reward();
      } else {
        // Only the last retry's tokens come back: after two retries at 5 each, a success returns 5
        // and the quota stays 5 lower.
        quota_.refund(last_cost);
      }
      return outcome;
    }
    const S3Error& e = outcome.error();
    RetryClass cls = classify_for_retry(e);
    if (cls == RetryClass::None || body_delivered || attempt_no >= max_attempts) return outcome;
    int cost = e.kind == ErrorKind::Timeout ? RetryQuota::kTimeoutRetryCost : RetryQuota::kRetryCost;
    // The quota is asked last, so no tokens are taken for a retry that another rule has already
    // ruled out.
    if (!quota_.acquire(cost)) return outcome;
    last_cost = cost;
    // The number of the failed attempt is also the number of the coming retry, so the wait after
    // attempt 1 uses a factor of 1.
    if (!sleep_unless_aborted(retry_backoff(config_.retry, attempt_no, jitter_unit()), options.abort)) {
      // The caller gets the last failure's details with the aborted mark added, so both the cancel
      // and its background can be seen.
      S3Error aborted = e;
      aborted.aborted = true;
      return aborted;
    }
  }
}

}  // namespace fw::s3::client
