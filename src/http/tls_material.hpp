#pragma once
// The OpenSSL objects behind ClientIdentity and TrustedRoots; private to the
// HTTP library (the client installs them into each TLS context).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace fw::http {

class ClientIdentity {
 public:
  ~ClientIdentity();
  X509* certificate = nullptr;  // the leaf
  std::vector<X509*> chain;     // intermediates, in file order
  EVP_PKEY* key = nullptr;
};

class TrustedRoots {
 public:
  ~TrustedRoots();
  std::vector<X509*> certificates;
  std::string pem;  // the same certificates written out again, for a pinned authority
};

// Adds the extra roots and the identity to a TLS context being set up.
void install_tls_material(SSL_CTX* ctx, const TrustedRoots* roots, const ClientIdentity* identity);

}  // namespace fw::http
