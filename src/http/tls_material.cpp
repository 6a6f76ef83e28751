#include "http/tls_material.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "http/http_client.hpp"

namespace fw::http {

namespace {

// Never prompt on a terminal for a pass phrase: an encrypted key simply
// fails to load.
int no_passphrase(char*, int, int, void*) { return -1; }

// The TLS library's own texts ("error:0480006C:PEM routines::no start
// line") never reach a user: each failure is told in our words, with what
// to give instead.
constexpr const char* kBrokenCertificate =
    "a certificate in it is damaged or is not PEM text; give each certificate as a -----BEGIN CERTIFICATE----- block";
constexpr const char* kBrokenKey =
    "its private key is damaged or is not an unencrypted PEM key; give the key as a -----BEGIN PRIVATE KEY----- block";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr memory_bio(std::string_view pem) { return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

// Reads every certificate of a PEM text. Stops quietly at the end; a block
// that is present but broken is an error.
Result<std::vector<X509*>> read_certificates(std::string_view pem) {
  std::vector<X509*> certs;
  auto bio = memory_bio(pem);
  if (!bio) return fail("out of memory");
  ERR_clear_error();
  for (;;) {
    X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, no_passphrase, nullptr);
    if (!cert) {
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      for (X509* c : certs) X509_free(c);
      ERR_clear_error();
      return fail(kBrokenCertificate);
    }
    certs.push_back(cert);
  }
  return certs;
}

}  // namespace

ClientIdentity::~ClientIdentity() {
  X509_free(certificate);
  for (X509* c : chain) X509_free(c);
  EVP_PKEY_free(key);
}

TrustedRoots::~TrustedRoots() {
  for (X509* c : certificates) X509_free(c);
}

Result<std::shared_ptr<const ClientIdentity>> make_client_identity(std::string_view pem) {
  FW_TRY(std::vector<X509*> certs, read_certificates(pem));
  auto identity = std::make_shared<ClientIdentity>();
  if (certs.empty()) return fail("no certificate found in the PEM data");
  identity->certificate = certs[0];
  identity->chain.assign(certs.begin() + 1, certs.end());
  if (pem.find("PRIVATE KEY-----") == std::string_view::npos) return fail("no private key found in the PEM data");
  auto bio = memory_bio(pem);
  if (!bio) return fail("out of memory");
  ERR_clear_error();
  identity->key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
  if (!identity->key) {
    unsigned long err = ERR_peek_last_error();
    if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return fail("no private key found in the PEM data");
    }
    ERR_clear_error();
    return fail(kBrokenKey);
  }
  if (X509_check_private_key(identity->certificate, identity->key) != 1) {
    ERR_clear_error();
    return fail("the private key does not match the certificate");
  }
  return std::shared_ptr<const ClientIdentity>(std::move(identity));
}

Result<std::shared_ptr<const TrustedRoots>> parse_trusted_roots(std::string_view pem) {
  FW_TRY(std::vector<X509*> certs, read_certificates(pem));
  if (certs.empty()) return fail("no certificate found in the PEM data");
  auto roots = std::make_shared<TrustedRoots>();
  roots->certificates = std::move(certs);
  // Only the certificates, whatever else the text held beside them.
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out) return fail("out of memory");
  for (X509* c : roots->certificates)
    if (PEM_write_bio_X509(out.get(), c) != 1) {
      ERR_clear_error();
      return fail(kBrokenCertificate);
    }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  roots->pem.assign(data, static_cast<size_t>(size));
  return std::shared_ptr<const TrustedRoots>(std::move(roots));
}

void install_tls_material(SSL_CTX* ctx, const TrustedRoots* roots, const ClientIdentity* identity) {
  if (roots) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (X509* c : roots->certificates) X509_STORE_add_cert(store, c);  // a duplicate is no harm
  }
  if (identity) {
    SSL_CTX_use_certificate(ctx, identity->certificate);
    for (X509* c : identity->chain) SSL_CTX_add1_chain_cert(ctx, c);
    SSL_CTX_use_PrivateKey(ctx, identity->key);
  }
  ERR_clear_error();
}

Result<Proxy> make_proxy(std::string_view text, std::string_view no_proxy) {
  auto url = Url::parse(with_default_scheme(text, "http"));
  // The parser's words name the part it stopped at, which for a password
  // holding "/" or "?" is not where the fault is.
  if (!url)
    return fail(
        "it is not a proxy address; write it as host:port or scheme://host:port, with any @ : / ? or # in a user name "
        "or password percent-encoded");
  static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (auto s : kSchemes) known = known || url->scheme() == s;
  if (!known) return fail("unsupported proxy scheme `" + std::string(url->scheme()) + "`");
  if (url->host().empty()) return fail("the proxy address has no host");
  if ((url->path().size() > 1) || url->query() || url->fragment())
    return fail("a proxy address has no path, query or fragment");
  return Proxy{url->href(), std::string(no_proxy)};
}

}  // namespace fw::http
