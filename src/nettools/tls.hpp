#pragma once
// TLS inspection: a connect-and-handshake that accepts whatever certificate
// chain the server presents (expired, self-signed, wrong host), so that the
// inspection tools can show it. Only the inspection operations here, the
// certificate decoder's URL mode and the website check may skip
// certificate verification; every other TLS client of the program verifies.
// The handshake signature is still checked: a server whose key does not
// match its own certificate fails.
//
// Also the shared certificate text forms: RFC 3339 dates, the alternative
// names reader and the one-line name form.
#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct TlsPeer {
  std::string protocol;            // "TLSv1_2" or "TLSv1_3"
  std::string cipher;              // "TLS13_AES_128_GCM_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", …
  std::vector<std::string> chain;  // DER, leaf first, as sent
};

struct SslInfo {
  std::string issuer;
  std::string subject;
  std::string valid_from;
  std::string valid_to;
  std::string protocol;
  std::string cipher;
  std::string raw_certificate;
  std::vector<std::string> subject_alt_names;
};

Json to_json(const SslInfo& info);

// Connects to host:port (first resolved address) within `limit_seconds`,
// uses the same limit for each read and write, completes a TLS 1.2/1.3
// handshake accepting any chain and closes without a close alert. Blocking.
Result<TlsPeer> tls_connect_any_cert(const std::string& host, uint16_t port, uint64_t limit_seconds);

// The leaf of the chain the host presents on port 443 (15 s limit). Blocking.
Result<SslInfo> probe_ssl_info(const std::string& host);
// The inspection record of a completed handshake (its leaf certificate).
Result<SslInfo> ssl_info_from_peer(const TlsPeer& peer);

// Whether the text is usable as a TLS server name: a literal IP address, or
// a DNS name of letters, digits, hyphens and underscores. The failure is
// "invalid dns name".
Status check_server_name(std::string_view host, bool* is_ip = nullptr);

// RFC 3339 in UTC ("2025-01-09T00:00:00Z"), with the fraction of a second
// when not zero; the decimal seconds since 1970 when the year does not fit.
std::string rfc3339_time(int64_t unix_seconds, uint32_t nanos = 0);
std::string rfc3339_now();
// The seconds since 1970 of a certificate time, or none.
std::optional<int64_t> asn1_time_seconds(const ASN1_TIME* t);
std::string rfc3339_asn1(const ASN1_TIME* t);

struct SanEntry {
  enum class Kind { Dns, Ip } kind;
  std::string text;
};
std::vector<SanEntry> collect_san_entries(X509* cert);
std::vector<std::string> san_prefixed(const std::vector<SanEntry>& entries);

// "C=US, O=Example Org, CN=Example Issuing CA"
std::string one_line_name(const X509_NAME* name);

}  // namespace fw::nettools
