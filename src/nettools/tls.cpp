/*
 * Opens TLS connections that accept the server's certificates unjudged, and turns what was
 * presented into text. tls_connect_any_cert does the network work and returns a TlsPeer with the
 * protocol, cipher and chain as DER bytes; ssl_info_from_peer parses the first certificate into an
 * SslInfo, and probe_ssl_info joins the two. OpenSSL queues its failures per thread, so the code
 * clears that queue before work whose failure it explains and drains it afterwards. The date,
 * alternative-name and name helpers keep no state of their own.
 */
#include "nettools/tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/civil_date.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "http/public_address.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

// The reason code of the library's first queued failure, which is then
// cleared; its text (the library's vocabulary) is never shown.
int openssl_reason() {
  // SSL_get_error looks at this queue too, so an entry left behind could make a later call on the
  // same thread misjudge its outcome. Zero means that nothing was queued.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  return e ? ERR_GET_REASON(e) : 0;
}

// The chain verifier of inspection: every chain is accepted without being
// built or checked against any trust anchor, host name, date or revocation.
int accept_any_chain(X509_STORE_CTX*, void*) { return 1; }

// OpenSSL objects must go back through their own free functions, not delete. These deleters let
// unique_ptr do that on the many early returns below.
struct CtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

// Empties the error queue as a side effect, so a failed setup leaves nothing for the next TLS call
// on this thread. The caller's words stand in for the library's reason.
std::string ctx_error(std::string_view what) {
  (void)openssl_reason();
  return "Failed to create TLS connection: " + std::string(what);
}

// Checks the name label by label against the DNS limits of 63 characters a label and 253 in all.
// One final dot, the root, is dropped first: "example.com." passes, while "example.com.." still
// ends in an empty label and fails.
bool valid_dns_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  std::string_view last;
  // The bound includes name.size() so that a dot in last place leads to one more round, which
  // finds the empty label.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An all-numeric last label would read as an address, not a name.
  bool numeric = true;
  for (char c : last)
    if (c < '0' || c > '9') numeric = false;
  return !numeric;
}

// Explains a failed SSL_connect. SSL_get_error has to come before openssl_reason, because it reads
// the queue that openssl_reason empties. A queued TLS reason wins; without one, the result code
// and errno tell what happened to the connection. The caller must have set errno to 0 before the
// handshake call.
std::string handshake_error(SSL* ssl, int rc) {
  int err = SSL_get_error(ssl, rc);
  switch (openssl_reason()) {
    case 0:
      break;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
      return "the server did not answer in TLS; check that the port is its TLS port";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return "the server offers no TLS version this check accepts (TLS 1.2 or later)";
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
      return "the server and this check share no cipher";
    default:
      return "the server ended the TLS handshake with an error";
  }
  if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    // The socket blocks with a time limit, so EAGAIN here means that the limit ran out, not that
    // the call should be repeated.
    if (errno == EAGAIN) return "timed out waiting for the server";  // EWOULDBLOCK is EAGAIN on Linux
    // An errno still at 0 means that no system call failed: the stream simply ended.
    if (errno != 0) return errno_text();
    return "the server closed the connection during the handshake";
  }
  if (err == SSL_ERROR_ZERO_RETURN) return "the server closed the connection during the handshake";
  return "handshake failed";
}

// Gives the standard cipher name, or OpenSSL's own where there is none. TLS 1.3 names get a marked
// prefix: "TLS_AES_128_GCM_SHA256" loses its first four characters and becomes
// "TLS13_AES_128_GCM_SHA256". Names under TLS 1.2 stay as they are.
std::string cipher_name(const SSL_CIPHER* cipher, int version) {
  const char* standard = SSL_CIPHER_standard_name(cipher);
  std::string name = standard ? standard : SSL_CIPHER_get_name(cipher);
  if (version == TLS1_3_VERSION && name.rfind("TLS_", 0) == 0) name = "TLS13_" + name.substr(4);
  return name;
}

// Decodes UTF-16BE; none when it is not well formed.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
  std::string out;
  if (!append_utf16(out, bytes, true)) return std::nullopt;
  return out;
}

std::string attribute_short_name(const ASN1_OBJECT* obj) {
  int nid = OBJ_obj2nid(obj);
  if (nid != NID_undef) {
    if (const char* sn = OBJ_nid2sn(nid)) return sn;
  }
  char buf[128];
  OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return std::string("OID(") + buf + ")";
}

}  // namespace

Json to_json(const SslInfo& info) {
  Json j = Json::object();
  j["issuer"] = info.issuer;
  j["subject"] = info.subject;
  j["valid_from"] = info.valid_from;
  j["valid_to"] = info.valid_to;
  j["protocol"] = info.protocol;
  j["cipher"] = info.cipher;
  // This list and the cipher list below are constants, the same for every host. What was
  // negotiated with this server is in "protocol" and "cipher".
  j["supported_protocols"] = Json::array({"TLSv1.2", "TLSv1.3"});
  j["supported_ciphers"] =
      Json::array({"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"});
  j["raw_certificate"] = info.raw_certificate;
  j["subject_alt_names"] = info.subject_alt_names;
  return j;
}

// Tries the address forms first, since valid_dns_name turns down both colons and a numeric last
// label. An IPv6 literal must come without brackets. The flag is written even when the check then
// fails, and may be null when the caller does not need it.
Status check_server_name(std::string_view host, bool* is_ip) {
  const std::string text(host);
  in_addr a4;
  in6_addr a6;
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    if (is_ip) *is_ip = true;
    return {};
  }
  if (is_ip) *is_ip = false;
  if (!valid_dns_name(host)) return fail("invalid dns name");
  return {};
}

// Sets up the context and checks the name before any lookup, so an unusable host fails without
// network traffic. The time limit starts at the connect, after name resolution, and then applies
// anew to each read and write: with 15 seconds, a slow handshake of several reads can take longer
// than 15 in total.
Result<TlsPeer> tls_connect_any_cert(const std::string& host_text, uint16_t port, uint64_t limit_seconds) {
  // An IPv6 literal comes in brackets from an address.
  const std::string host(unbracketed_host(host_text));
  // Failures left by earlier TLS work on this thread would otherwise be reported as the cause of
  // this one.
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(ctx_error("cannot create the TLS context"));
  // OpenSSL's macro casts the list to char*: a writable copy keeps const.
  char groups[] = "X25519:P-256:P-384";
  // TLS 1.3 suites and TLS 1.2 ciphers are separate settings in OpenSSL, so a change to one list
  // does not touch the other. Each call returns 0 on failure, and the first failure ends the
  // setup.
  if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) ||
      !SSL_CTX_set_ciphersuites(ctx.get(),
                                "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") ||
      !SSL_CTX_set_cipher_list(
          ctx.get(),
          "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
          "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") ||
      !SSL_CTX_set1_groups_list(ctx.get(), groups))
    return fail(ctx_error("cannot configure the TLS context"));
  // With SSL_VERIFY_NONE a client carries on whatever the verifier says; the callback also
  // replaces the chain building itself, so no trust store is needed.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), accept_any_chain, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);

  bool is_ip = false;
  if (auto st = check_server_name(host, &is_ip); !st) return fail("Invalid hostname: " + st.message());

  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  if (!ssl) return fail(ctx_error("cannot create the connection"));
  // The server name extension carries DNS names only, so a literal address is connected to without
  // it.
  if (!is_ip && !SSL_set_tlsext_host_name(ssl.get(), host.c_str()))
    return fail(ctx_error("cannot set the server name"));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) return fail("Failed to resolve hostname " + host + ": " + http::resolver_failure_text(rc));
  if (!list) return fail("Could not resolve hostname: " + host);
  // Only the first address is tried. It is copied into storage large enough for either family, so
  // the list can be freed before the connect and its error returns.
  sockaddr_storage address{};
  socklen_t address_len = list->ai_addrlen;
  std::memcpy(&address, list->ai_addr, list->ai_addrlen);
  freeaddrinfo(list);

  const std::string limit_text = std::to_string(limit_seconds);
  // Non-blocking for the connect alone: a blocking connect would wait as long as the kernel likes,
  // while this one can be bounded by poll.
  Fd sock{::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (sock.get() < 0) return fail("Failed to connect within " + limit_text + " seconds: " + errno_text());
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), address_len) != 0) {
    if (errno != EINPROGRESS) return fail("Failed to connect within " + limit_text + " seconds: " + errno_text());
    if (limit_seconds == 0) return fail("Failed to connect within 0 seconds: a zero time limit never connects");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::min<uint64_t>(limit_seconds, 1ULL << 31));
    for (;;) {
      // Measured anew in each round, so interrupted waits do not extend the deadline.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return fail("Failed to connect within " + limit_text + " seconds: connection timed out");
      pollfd p{sock.get(), POLLOUT, 0};
      // poll takes its wait as an int of milliseconds. One wait is capped at 2^30 ms, about 12
      // days; a longer limit gets a 0 from poll and goes round again.
      int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) return fail("Failed to connect within " + limit_text + " seconds: " + errno_text());
      if (pr == 0) continue;
      // A refused connection wakes poll just as a completed one does; SO_ERROR tells them apart.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err) return fail("Failed to connect within " + limit_text + " seconds: " + errno_text(err));
      break;
    }
  }
  // Back to blocking, with the limit on every read and write.
  int flags = ::fcntl(sock.get(), F_GETFL);
  ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(std::min<uint64_t>(limit_seconds, 1ULL << 31));
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // SSL_set_fd does not take ownership: freeing the SSL object leaves the descriptor open, and
  // sock stays its owner.
  SSL_set_fd(ssl.get(), sock.get());
  for (;;) {
    // handshake_error tells a closed stream from a failed system call by errno, so an old value
    // must not survive into it.
    errno = 0;
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    if (SSL_get_error(ssl.get(), r) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return fail("Failed to complete handshake: " + handshake_error(ssl.get(), r));
  }

  TlsPeer peer;
  const int version = SSL_version(ssl.get());
  if (version == TLS1_3_VERSION)
    peer.protocol = "TLSv1_3";
  else if (version == TLS1_2_VERSION)
    peer.protocol = "TLSv1_2";
  else
    return fail("No protocol version negotiated");
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
  if (!cipher) return fail("No cipher suite negotiated");
  peer.cipher = cipher_name(cipher, version);
  // The chain belongs to the SSL object and must not be freed here. Encoding each certificate to
  // DER gives the peer its own copies, which outlive the connection.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get());
  if (!chain || sk_X509_num(chain) == 0) return fail("No certificate received");
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    // A null pointer makes i2d_X509 allocate the buffer, which has to be released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    int len = i2d_X509(sk_X509_value(chain, i), &der);
    if (len <= 0) continue;
    peer.chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  // The socket closes without a close alert: nothing more is said.
  return peer;
}

Result<SslInfo> probe_ssl_info(const std::string& host) {
  FW_TRY(TlsPeer peer, tls_connect_any_cert(host, 443, 15));
  return ssl_info_from_peer(peer);
}

// Works from the stored bytes alone, with no network access, and describes only the first
// certificate. The names and times read below are borrowed from the parsed leaf, so they are
// turned into strings while it lives.
Result<SslInfo> ssl_info_from_peer(const TlsPeer& peer) {
  if (peer.chain.empty()) return fail("Certificate chain is empty");
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(peer.chain[0].data());
  ERR_clear_error();
  std::unique_ptr<X509, X509Deleter> leaf(d2i_X509(nullptr, &p, static_cast<long>(peer.chain[0].size())));
  if (!leaf) {
    (void)openssl_reason();
    return fail("Failed to parse certificate: not a certificate");
  }
  SslInfo info;
  info.issuer = one_line_name(X509_get_issuer_name(leaf.get()));
  info.subject = one_line_name(X509_get_subject_name(leaf.get()));
  info.valid_from = rfc3339_asn1(X509_get0_notBefore(leaf.get()));
  info.valid_to = rfc3339_asn1(X509_get0_notAfter(leaf.get()));
  info.protocol = peer.protocol;
  info.cipher = peer.cipher;
  info.raw_certificate = base64_encode(peer.chain[0]);
  info.subject_alt_names = san_prefixed(collect_san_entries(leaf.get()));
  return info;
}

// Writes 1736380800 with 500000000 nanoseconds as "2025-01-09T00:00:00.5Z". The nanoseconds must
// stay below 1000000000, since the fraction has room for nine digits.
std::string rfc3339_time(int64_t unix_seconds, uint32_t nanos) {
  // Years 0 to 9999 fit the form; other times are written as seconds.
  constexpr int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  if (unix_seconds < kMin || unix_seconds > kMax) return std::to_string(unix_seconds);
  time_t t = static_cast<time_t>(unix_seconds);
  tm parts{};
  if (!gmtime_r(&t, &parts)) return std::to_string(unix_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  std::string out = buf;
  if (nanos) {
    char frac[16];
    // The zero padding holds the place value: 1000000 ns becomes "001000000" and, with its
    // trailing zeros cut, ".001".
    std::snprintf(frac, sizeof frac, "%09u", nanos);
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
  return rfc3339_time(secs.count(), static_cast<uint32_t>(nanos.count()));
}

std::optional<int64_t> asn1_time_seconds(const ASN1_TIME* t) {
  // OpenSSL would read a null time as the current time, so null has to be caught here.
  if (!t) return std::nullopt;
  tm parts{};
  if (!ASN1_TIME_to_tm(t, &parts)) return std::nullopt;
  // tm counts years from 1900 and months from 0. Computing from the civil date keeps the local
  // time zone out: 2025-01-09 is day 20097, which gives 1736380800 at midnight.
  const int64_t days = days_from_civil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                                       static_cast<unsigned>(parts.tm_mday));
  return days * 86400 + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

std::string rfc3339_asn1(const ASN1_TIME* t) {
  auto s = asn1_time_seconds(t);
  // A time that cannot be read becomes "0", so callers get text in either case.
  return s ? rfc3339_time(*s) : std::string("0");
}

// Reads the DNS and IP entries in certificate order and passes over other kinds, such as mail
// addresses and URIs. A certificate whose extension is missing or cannot be decoded gives an empty
// list, not a failure. The decoded names are owned here and freed before the return.
std::vector<SanEntry> collect_san_entries(X509* cert) {
  std::vector<SanEntry> out;
  int crit = 0;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &crit, nullptr));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      const ASN1_STRING* s = g->d.dNSName;
      out.push_back({SanEntry::Kind::Dns,
                     std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s))});
    } else if (g->type == GEN_IPADD) {
      const ASN1_STRING* s = g->d.iPAddress;
      const unsigned char* b = ASN1_STRING_get0_data(s);
      const int len = ASN1_STRING_length(s);
      // Four bytes are IPv4 and sixteen are IPv6; an entry of another length is left out.
      if (len == 4) {
        out.push_back({SanEntry::Kind::Ip, std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                               std::to_string(b[2]) + "." + std::to_string(b[3])});
      } else if (len == 16) {
        std::string text;
        char group[5];
        // Two bytes make one group, and nothing is shortened: ::1 is written
        // "0000:0000:0000:0000:0000:0000:0000:0001".
        for (int k = 0; k < 16; k += 2) {
          std::snprintf(group, sizeof group, "%02x%02x", b[k], b[k + 1]);
          if (k) text.push_back(':');
          text += group;
        }
        out.push_back({SanEntry::Kind::Ip, text});
      }
    }
  }
  GENERAL_NAMES_free(names);
  ERR_clear_error();
  return out;
}

std::vector<std::string> san_prefixed(const std::vector<SanEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back((e.kind == SanEntry::Kind::Dns ? "DNS:" : "IP:") + e.text);
  return out;
}

// Lists the attributes in their encoded order. Those sharing a set number form one multi-valued
// part and are joined by " + ": sets 0, 1, 1 give "C=US, O=Example + OU=Lab". Values go in without
// escaping, so the text is for reading, not for splitting back. One undecodable value replaces the
// whole name with the error text.
std::string one_line_name(const X509_NAME* name) {
  std::string out;
  int previous_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(e);
    if (i) out += set == previous_set ? " + " : ", ";
    previous_set = set;
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    std::string_view bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                           static_cast<size_t>(ASN1_STRING_length(v)));
    std::string value;
    switch (ASN1_STRING_type(v)) {
      case V_ASN1_UTF8STRING:
      case V_ASN1_NUMERICSTRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_T61STRING:
      case V_ASN1_VIDEOTEXSTRING:
      case V_ASN1_IA5STRING:
      case V_ASN1_GRAPHICSTRING:
      case V_ASN1_VISIBLESTRING:
      case V_ASN1_GENERALSTRING:
      case V_ASN1_OBJECT_DESCRIPTOR:
        // These types, the older ones included, are accepted only if their bytes are valid UTF-8.
        if (!is_utf8(bytes)) return "<X509Error: Invalid X.509 name>";
        value = std::string(bytes);
        break;
      // A BMPString holds two bytes per unit, high byte first, so it needs converting before it
      // joins UTF-8 text.
      case V_ASN1_BMPSTRING: {
        auto decoded = utf16be_to_utf8(bytes);
        if (!decoded) return "<X509Error: Invalid X.509 name>";
        value = *decoded;
        break;
      }
      default:
        // Types without a text reading here are shown as hex: bytes 01 AB give "01AB".
        value = upper_hex(bytes);
    }
    out += attribute_short_name(X509_NAME_ENTRY_get_object(e)) + "=" + value;
  }
  return out;
}

}  // namespace fw::nettools
