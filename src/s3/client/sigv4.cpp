/*
 * Computes AWS Signature Version 4 for the Authorization header and for presigned URLs. Both ways
 * derive the date and scope from one instant, build the canonical request, hash it into the string
 * to sign and sign that with a key derived for the day, region and service. They differ in what is
 * covered: the header form signs the request's headers, the presigned form only Host and the
 * query. What is sent must match what was signed, or the store computes another signature.
 */
#include "s3/client/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <map>

#include "app/helpers.hpp"
#include "base/ascii.hpp"
#include "s3/client/s3_time.hpp"

namespace fw::s3::client {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string to_hex(const unsigned char* data, size_t n) {
  return hex_string(std::string_view(reinterpret_cast<const char*>(data), n));
}

using Digest = std::array<unsigned char, 32>;

Digest hmac(std::string_view key, std::string_view msg) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out.data(), &len);
  return out;
}

// Borrows the digest's bytes, so the digest must outlive the view.
std::string_view as_view(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// Trims a header value and folds each run of white space into one space.
std::string trim_all(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // The space is only noted here and written before the next visible character, so leading and
      // trailing white space vanishes: "  a \t b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

// For example "20240501/us-east-1/s3/aws4_request". The same text goes into the credential and the
// string to sign, and its parts must equal those that derive the key.
std::string scope(std::string_view date, std::string_view region, std::string_view service) {
  std::string s(date);
  s += '/';
  s += region;
  s += '/';
  s += service;
  s += "/aws4_request";
  return s;
}

// Each HMAC result is the key of the next, in the fixed order date, region, service,
// "aws4_request"; another order gives another signature. Only the last step takes in the request.
std::string signature(const SigningKeys& keys, std::string_view date, std::string_view region, std::string_view service,
                      std::string_view string_to_sign) {
  std::string secret = "AWS4" + keys.secret_access_key;
  Digest k_date = hmac(secret, date);
  std::fill(secret.begin(), secret.end(), '\0');
  Digest k_region = hmac(as_view(k_date), region);
  Digest k_service = hmac(as_view(k_region), service);
  Digest k_signing = hmac(as_view(k_service), "aws4_request");
  Digest sig = hmac(as_view(k_signing), string_to_sign);
  return to_hex(sig.data(), sig.size());
}

// The canonical request enters as its SHA-256 hash, not as text, and no newline follows it.
std::string string_to_sign(std::string_view amz, std::string_view scope_text, std::string_view canonical) {
  std::string s = "AWS4-HMAC-SHA256\n";
  s += amz;
  s += '\n';
  s += scope_text;
  s += '\n';
  s += sha256_hex(canonical);
  return s;
}

}  // namespace

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9", and a space becomes "%20", not "+". A "%" is
// encoded as well, so text must pass through only once: "%20" would become "%2520".
std::string uri_encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // Unsigned, so that a byte from 0x80 up gives a shift result of 8 to 15 and not a negative index
  // into kHex.
  for (unsigned char c : text) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return to_hex(d, sizeof d);
}

bool is_unsigned_header(std::string_view n) {
  return n == "authorization" || n == "user-agent" || n == "expect" || n == "x-amzn-trace-id";
}

std::string canonical_request(const CanonicalInput& in, std::string* signed_headers_out) {
  std::string cr = in.method;
  cr += '\n';
  cr += in.path.empty() ? std::string("/") : in.path;
  cr += '\n';

  QueryList query = in.query;
  // Sorts a copy by encoded name, then by encoded value; the caller's own order is untouched.
  std::sort(query.begin(), query.end());
  for (size_t i = 0; i < query.size(); ++i) {
    if (i) cr += '&';
    cr += query[i].first;
    cr += '=';
    cr += query[i].second;
  }
  cr += '\n';

  // Header names in byte order, repeated headers joined with commas.
  std::map<std::string, std::string> headers;
  // Host comes from `in.host` alone. A Host among the headers is skipped below, so it cannot be
  // joined on as a second value.
  headers["host"] = in.host;
  for (const auto& [name, value] : in.headers) {
    std::string n = ascii_lower(name);
    if (is_unsigned_header(n) || n == "host") continue;
    // Names are merged after lower-casing, and values keep their given order: "X-A: 1" and "x-a:
    // 2" become "x-a:1,2".
    auto [it, fresh] = headers.emplace(n, trim_all(value));
    if (!fresh) it->second += "," + trim_all(value);
  }
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    cr += name;
    cr += ':';
    cr += value;
    cr += '\n';
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  // The last header line has already ended, so this newline makes the empty line that separates
  // the headers from the list of their names.
  cr += '\n';
  cr += signed_headers;
  cr += '\n';
  cr += in.payload_hash;
  if (signed_headers_out) *signed_headers_out = std::move(signed_headers);
  return cr;
}

std::string authorization_header(const CanonicalInput& in, const SigningKeys& keys, std::string_view region,
                                 std::string_view service, int64_t unix_seconds) {
  std::string amz = amz_date(unix_seconds);
  // "20240501T120000Z" gives "20240501". Cutting the date from the same text keeps the scope and
  // the timestamp on one day.
  std::string date = amz.substr(0, 8);
  std::string signed_headers;
  std::string cr = canonical_request(in, &signed_headers);
  std::string scope_text = scope(date, region, service);
  std::string sig = signature(keys, date, region, service, string_to_sign(amz, scope_text, cr));
  return "AWS4-HMAC-SHA256 Credential=" + keys.access_key_id + "/" + scope_text + ", SignedHeaders=" + signed_headers +
         ", Signature=" + sig;
}

QueryList presign_query(const CanonicalInput& in, const SigningKeys& keys, std::string_view region,
                        std::string_view service, int64_t unix_seconds, uint64_t expires_seconds) {
  std::string amz = amz_date(unix_seconds);
  std::string date = amz.substr(0, 8);
  std::string scope_text = scope(date, region, service);
  // canonical_request takes the query as already encoded, so values with reserved characters are
  // encoded here. The slashes of the credential become "%2F".
  QueryList auth = {
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential", uri_encode(keys.access_key_id + "/" + scope_text, false)},
      {"X-Amz-Date", amz},
      {"X-Amz-Expires", std::to_string(expires_seconds)},
      {"X-Amz-SignedHeaders", "host"},
  };
  if (keys.session_token) auth.emplace_back("X-Amz-Security-Token", uri_encode(*keys.session_token, false));

  // Headers are left unset, so that the canonical request lists just "host", as
  // X-Amz-SignedHeaders announces. The headers and payload hash of `in` play no part.
  CanonicalInput signed_in;
  signed_in.method = in.method;
  signed_in.path = in.path;
  signed_in.query = in.query;
  // The signing parameters, including a session token, join the request's own before signing, so a
  // change to one of them breaks the signature.
  signed_in.query.insert(signed_in.query.end(), auth.begin(), auth.end());
  signed_in.host = in.host;
  signed_in.payload_hash = std::string(kUnsignedPayload);
  std::string cr = canonical_request(signed_in);
  // Added only after signing, because the signature cannot cover itself. The result holds the
  // signing parameters alone, not those of `in.query`.
  auth.emplace_back("X-Amz-Signature", signature(keys, date, region, service, string_to_sign(amz, scope_text, cr)));
  return auth;
}

}  // namespace fw::s3::client
