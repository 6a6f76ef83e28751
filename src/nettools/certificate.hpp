#pragma once
// Certificate and key decoding for the X.509 decoder, the keystore decoder
// and the MCP certificate tools. Every problem is a sentence inside the
// answer, never a failed call. Pure, except fetch_url_certificate, which
// connects (blocking) through the inspection connect of tls.hpp.
#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::nettools {

using Json = nlohmann::ordered_json;

struct KeyDetails {
  std::string key_type;
  bool encrypted = false;
  std::optional<uint32_t> bit_size;
  std::optional<std::string> modulus;
  std::optional<std::string> exponent;
  std::optional<std::string> error;
};

struct CertificateDetails {
  std::map<std::string, std::string> subject;
  std::map<std::string, std::string> issuer;
  std::string serial_number;
  std::string valid_from;
  std::string valid_to;
  std::string expiration_status;  // "expired", "expiring soon" or "valid"
  std::string fingerprint;
  std::string fingerprint256;
  std::optional<std::string> subjectaltname;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> raw_certificate;
  std::optional<std::string> modulus;
  std::optional<std::string> exponent;
  std::optional<uint32_t> key_size;
  std::optional<std::string> signature_algorithm;
  std::optional<std::string> signature_value;
  std::optional<std::string> subject_key_identifier;
  std::optional<std::string> authority_key_identifier;
  std::optional<int32_t> version;
  std::optional<std::string> public_key_algorithm;
  std::optional<std::string> public_key_curve;
};

struct X509DecodeResult {
  std::optional<CertificateDetails> certificate;
  std::optional<KeyDetails> key;
  std::optional<std::string> error;
};

Json to_json(const KeyDetails& k);
// Who the certificate names and when it is valid, with its fingerprints:
// the keys every JSON form of a certificate begins with, in order.
Json certificate_identity_json(const CertificateDetails& c);
Json to_json(const CertificateDetails& c);
Json to_json(const X509DecodeResult& r);

// One DER certificate (trailing bytes ignored).
X509DecodeResult certificate_details(std::string_view der);
// The first PEM block of a text, when its label contains CERTIFICATE.
X509DecodeResult decode_certificate_data(std::string_view text);
// The leaf certificate a server presents; "https://" is assumed without a
// scheme, and the port is the URL's own or 443. Blocking.
X509DecodeResult fetch_url_certificate(std::string_view text, uint64_t limit_seconds);
// What kind of key a PEM text holds, with size and RSA numbers where the
// text shows them; never needs a password.
X509DecodeResult decode_key(std::string_view text);

// The name's attributes with text values, keyed by short name, sorted.
std::map<std::string, std::string> name_map(const X509_NAME* name);
// The registry name of an object identifier, else its dotted form.
std::string oid_name(const ASN1_OBJECT* oid);
// The same for the content bytes of an OBJECT IDENTIFIER.
std::string oid_name_of_content(std::string_view content);

// Key-size helpers of the key decoder, exposed for tests.
std::optional<uint32_t> curve_bits(std::string_view bytes);
std::optional<uint32_t> ec_private_key_bits(std::string_view der);
// The bit length of a DER INTEGER's content read as an RSA modulus.
uint32_t modulus_bits(std::string_view content);
// The size in bits of a public key that is not RSA, by the length of its
// encoded key (an EC point, a DSA or GOST value): `oid` is the content of
// the algorithm's OBJECT IDENTIFIER, `key` the bit string's bytes. None for
// other algorithms.
std::optional<uint32_t> spki_key_bits(std::string_view oid, std::string_view key);

}  // namespace fw::nettools
