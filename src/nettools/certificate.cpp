/*
 * Turns a certificate, given as PEM text, DER bytes or a server's URL, into a record of strings
 * and numbers, and that record into JSON. The PEM and URL entry points obtain DER bytes and hand
 * them to certificate_details, which parses them with OpenSSL and reads some parts of the encoding
 * directly where the exact bytes matter. A failure comes back as a sentence in the result's error
 * field, with no certificate set. OpenSSL's error queue belongs to the thread and outlives a call,
 * so the parsing code clears it to keep stale entries from later users.
 */
#include "nettools/certificate.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "http/url.hpp"
#include "nettools/der.hpp"
#include "nettools/pem.hpp"
#include "nettools/text.hpp"
#include "nettools/tls.hpp"

namespace fw::nettools {

namespace {

// An unset value becomes an explicit null, so the key stays in the JSON object whether or not the
// value is known.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};

// Returns the raw hash bytes, 20 for SHA-1 and 32 for SHA-256; callers turn them into hex.
std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The view borrows the string's own buffer, so it must be used before the ASN.1 object is freed.
std::string_view asn1_bytes(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s))};
}

// 00 00 A1 becomes A1. The last byte is kept even when it is zero, so the number zero still has a
// byte to print.
std::string strip_leading_zeros(std::string_view bytes) {
  while (bytes.size() > 1 && bytes[0] == '\0') bytes.remove_prefix(1);
  return std::string(bytes);
}

constexpr std::string_view kRsaOid = "1.2.840.113549.1.1.1";

// The final argument 1 asks for digits even when OpenSSL knows a name for the object; the
// comparison with kRsaOid depends on that. Empty when the conversion fails.
std::string dotted(const ASN1_OBJECT* obj) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf) : std::string();
}

// Both views point into the DER passed to rsa_public_numbers and are valid only as long as those
// bytes are.
struct RsaNumbers {
  std::string_view modulus;  // DER content, sign byte included
  std::string_view exponent;
};

// Expects a SEQUENCE that starts with two INTEGERs. Modulus and exponent are taken from the same
// inner view, so the order of the two reads decides which is which.
std::optional<RsaNumbers> rsa_public_numbers(std::string_view der) {
  auto seq = der::expect(der, der::kSequence);
  if (!seq) return std::nullopt;
  std::string_view inner = seq->content;
  auto n = der::expect(inner, der::kInteger);
  auto e = n ? der::expect(inner, der::kInteger) : std::nullopt;
  if (!n || !e) return std::nullopt;
  return RsaNumbers{n->content, e->content};
}

// An end date that cannot be read counts as expired. The threshold is 30 days of 86,400 seconds:
// with 29 days left the answer is "expiring soon", with exactly 30 it is "valid".
std::string expiration_status(const ASN1_TIME* not_after) {
  auto end = asn1_time_seconds(not_after);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (!end || *end < now) return "expired";
  if (*end - now < 2'592'000) return "expiring soon";
  return "valid";
}

std::string decode_failure(const std::string& reason) { return "Failed to decode certificate: " + reason; }

X509DecodeResult with_error(std::string sentence) {
  X509DecodeResult r;
  r.error = std::move(sentence);
  return r;
}

}  // namespace

Json to_json(const KeyDetails& k) {
  Json j = Json::object();
  j["key_type"] = k.key_type;
  j["encrypted"] = k.encrypted;
  j["bit_size"] = opt(k.bit_size);
  j["modulus"] = opt(k.modulus);
  j["exponent"] = opt(k.exponent);
  j["error"] = opt(k.error);
  return j;
}

Json certificate_identity_json(const CertificateDetails& c) {
  Json j = Json::object();
  j["subject"] = c.subject;
  j["issuer"] = c.issuer;
  j["serial_number"] = c.serial_number;
  j["valid_from"] = c.valid_from;
  j["valid_to"] = c.valid_to;
  j["expiration_status"] = c.expiration_status;
  j["fingerprint"] = c.fingerprint;
  j["fingerprint256"] = c.fingerprint256;
  return j;
}

Json to_json(const CertificateDetails& c) {
  Json j = certificate_identity_json(c);
  j["subjectaltname"] = opt(c.subjectaltname);
  j["extensions"] = opt(c.extensions);
  j["raw_certificate"] = opt(c.raw_certificate);
  j["modulus"] = opt(c.modulus);
  j["exponent"] = opt(c.exponent);
  j["key_size"] = opt(c.key_size);
  j["signature_algorithm"] = opt(c.signature_algorithm);
  j["signature_value"] = opt(c.signature_value);
  j["subject_key_identifier"] = opt(c.subject_key_identifier);
  j["authority_key_identifier"] = opt(c.authority_key_identifier);
  // basic_constraints, certificate_policies and crl_distribution_points have no field in
  // CertificateDetails and are written as null.
  j["basic_constraints"] = nullptr;
  j["version"] = opt(c.version);
  j["public_key_algorithm"] = opt(c.public_key_algorithm);
  j["public_key_curve"] = opt(c.public_key_curve);
  j["certificate_policies"] = nullptr;
  j["crl_distribution_points"] = nullptr;
  return j;
}

Json to_json(const X509DecodeResult& r) {
  Json j = Json::object();
  j["certificate"] = r.certificate ? to_json(*r.certificate) : Json(nullptr);
  j["key"] = r.key ? to_json(*r.key) : Json(nullptr);
  j["error"] = opt(r.error);
  return j;
}

// The long name wins over the short one, so the common name attribute reads "commonName" here,
// while name_map keys it as "CN".
std::string oid_name(const ASN1_OBJECT* oid) {
  int nid = OBJ_obj2nid(oid);
  if (nid != NID_undef) {
    if (const char* ln = OBJ_nid2ln(nid)) return ln;
    if (const char* sn = OBJ_nid2sn(nid)) return sn;
  }
  return dotted(oid);
}

std::string oid_name_of_content(std::string_view content) {
  auto text = der::oid_text(content);
  if (!text) return "";
  // The length is written below as a single byte, which DER allows only up to 127; longer content
  // keeps its dotted form.
  if (content.empty() || content.size() > 120) return *text;
  // OpenSSL parses a whole element, so the tag and length are put back in front: the 8 content
  // bytes of the P-256 curve become a 10-byte element, which yields "prime256v1".
  std::string encoded;
  encoded.push_back(static_cast<char>(der::kOid));
  encoded.push_back(static_cast<char>(content.size()));
  encoded.append(content);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
  ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoded.size()));
  ERR_clear_error();
  if (!obj) return *text;
  std::string name = oid_name(obj);
  ASN1_OBJECT_free(obj);
  return name;
}

std::map<std::string, std::string> name_map(const X509_NAME* name) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    // Only string types whose bytes can be read as UTF-8 pass. Others, such as BMPString with its
    // two-byte characters, are left out of the map rather than converted.
    const int type = ASN1_STRING_type(v);
    if (type != V_ASN1_UTF8STRING && type != V_ASN1_NUMERICSTRING && type != V_ASN1_PRINTABLESTRING &&
        type != V_ASN1_IA5STRING)
      continue;
    std::string_view bytes = asn1_bytes(v);
    if (!is_utf8(bytes)) continue;
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    int nid = OBJ_obj2nid(obj);
    const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    // A repeated attribute overwrites the earlier one: of two OU entries, the second remains.
    out[sn ? std::string(sn) : dotted(obj)] = std::string(bytes);
  }
  return out;
}

X509DecodeResult certificate_details(std::string_view der_bytes) {
  ERR_clear_error();
  // d2i_X509 advances the pointer it is given, so it gets a copy and der_bytes stays usable for
  // the fingerprints and the base64 form.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der_bytes.data());
  std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())));
  if (!cert) {
    // The parser's reason ("wrong tag", "nested asn1 error") is the TLS
    // library's vocabulary; ours says what the bytes are not.
    ERR_clear_error();
    if (der_bytes.empty()) return with_error(decode_failure("Parsing requires more data"));
    return with_error(decode_failure("Parsing Error: the data is not an X.509 certificate or is damaged"));
  }
  X509* x = cert.get();
  CertificateDetails c;

  // The public key and its size by the encoded numbers.
  if (X509_PUBKEY* pub = X509_get_X509_PUBKEY(x)) {
    ASN1_OBJECT* alg_oid = nullptr;
    const unsigned char* key_bytes = nullptr;
    int key_len = 0;
    X509_ALGOR* alg = nullptr;
    // The pointers filled in here belong to the certificate; they must not be freed and are valid
    // while cert lives.
    if (X509_PUBKEY_get0_param(&alg_oid, &key_bytes, &key_len, &alg, pub) && alg_oid) {
      std::string_view key(reinterpret_cast<const char*>(key_bytes), static_cast<size_t>(std::max(key_len, 0)));
      const std::string oid = dotted(alg_oid);
      c.public_key_algorithm = oid_name(alg_oid);
      uint32_t bits = 0;
      if (oid == kRsaOid) {
        if (auto rsa = rsa_public_numbers(key)) {
          // The size comes from the encoded length without the sign byte: a 2048-bit modulus has
          // 257 content bytes, the first 00, giving 8 * 256. A first byte of 0x80 or more would
          // make the INTEGER negative, so bits stays 0.
          if (!rsa->modulus.empty() && static_cast<uint8_t>(rsa->modulus[0]) < 0x80)
            bits = static_cast<uint32_t>(8 * (rsa->modulus.size() - 1));
          c.modulus = upper_hex(strip_leading_zeros(rsa->modulus));
          c.exponent = upper_hex(strip_leading_zeros(rsa->exponent));
        }
      } else {
        const std::string_view oid_content(reinterpret_cast<const char*>(OBJ_get0_data(alg_oid)), OBJ_length(alg_oid));
        bits = spki_key_bits(oid_content, key).value_or(0);
      }
      // Zero stands for an unknown size and leaves key_size unset, which becomes null in the JSON.
      if (bits) c.key_size = bits;
      // The curve (or other parameters) read as an object identifier.
      const ASN1_OBJECT* pobj = nullptr;
      int ptype = V_ASN1_UNDEF;
      const void* pval = nullptr;
      X509_ALGOR_get0(&pobj, &ptype, &pval, alg);
      // Three outcomes are kept apart: an object identifier gives the curve's name, an explicit
      // NULL, usual for RSA, gives an empty string, and absent parameters leave the field unset.
      if (ptype == V_ASN1_OBJECT && pval) {
        c.public_key_curve = oid_name(static_cast<const ASN1_OBJECT*>(pval));
      } else if (ptype == V_ASN1_NULL) {
        c.public_key_curve = "";
      } else if (ptype != V_ASN1_UNDEF && pval) {
        std::string_view raw = asn1_bytes(static_cast<const ASN1_STRING*>(pval));
        // Sequences keep their own header; the content follows it.
        std::string_view inner = raw;
        if (ptype == V_ASN1_SEQUENCE) {
          if (auto el = der::read(inner)) raw = el->content;
        }
        c.public_key_curve = oid_name_of_content(raw);
      }
    }
  }
  ERR_clear_error();

  auto sans = collect_san_entries(x);
  if (!sans.empty()) {
    // The same entries are written in two layouts: names a and b give "DNS:a, DNS:b" in joined,
    // and one "DNSName: " line each in block.
    std::string joined, block;
    for (size_t i = 0; i < sans.size(); ++i) {
      const bool dns = sans[i].kind == SanEntry::Kind::Dns;
      if (i) joined += ", ";
      joined += (dns ? "DNS:" : "IP:") + sans[i].text;
      if (i) block += "\n  ";
      block += (dns ? "DNSName: " : "IPAddress: ") + sans[i].text;
    }
    c.subjectaltname = joined;
    c.extensions = std::vector<std::string>{"#1: ObjectId: 2.5.29.17 Criticality=false\nSubjectAlternativeName [\n  " +
                                            block + "\n]"};
  }

  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x, i);
    int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
    if (nid == NID_subject_key_identifier) {
      // X509V3_EXT_d2i returns a new object that must be freed here, or null when the extension
      // cannot be decoded, which leaves the field unset.
      auto* ski = static_cast<ASN1_OCTET_STRING*>(X509V3_EXT_d2i(ext));
      if (ski) {
        c.subject_key_identifier = colon_hex(asn1_bytes(ski));
        ASN1_OCTET_STRING_free(ski);
      }
    } else if (nid == NID_authority_key_identifier) {
      auto* aki = static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(ext));
      if (aki) {
        // The key identifier is optional in this extension, which may name the issuer and serial
        // instead; then the field stays unset.
        c.authority_key_identifier =
            aki->keyid ? std::optional<std::string>(colon_hex(asn1_bytes(aki->keyid))) : std::nullopt;
        AUTHORITY_KEYID_free(aki);
      }
    }
  }
  ERR_clear_error();

  // The serial's content bytes as encoded (two's complement).
  {
    unsigned char* enc = nullptr;
    // With enc null on entry, OpenSSL allocates the buffer. The content is copied into serial
    // before that buffer is freed.
    int len = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &enc);
    std::string serial;
    if (len > 0) {
      std::string_view whole(reinterpret_cast<char*>(enc), static_cast<size_t>(len));
      if (auto el = der::read(whole)) serial = std::string(el->content);
      OPENSSL_free(enc);
    }
    std::string_view s(serial);
    // Only one sign byte is dropped: 00 8F prints as 8F, and a lone 00 stays.
    if (s.size() > 1 && s[0] == '\0') s.remove_prefix(1);
    c.serial_number = upper_hex(s);
  }
  c.valid_from = rfc3339_asn1(X509_get0_notBefore(x));
  c.valid_to = rfc3339_asn1(X509_get0_notAfter(x));
  c.expiration_status = expiration_status(X509_get0_notAfter(x));
  c.fingerprint = colon_hex(digest(EVP_sha1(), der_bytes));
  c.fingerprint256 = colon_hex(digest(EVP_sha256(), der_bytes));
  c.raw_certificate = base64_encode(der_bytes);

  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* sig_alg = nullptr;
  X509_get0_signature(&sig, &sig_alg, x);
  if (sig_alg) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, sig_alg);
    if (obj) c.signature_algorithm = oid_name(obj);
  }
  if (sig) c.signature_value = lower_colon_hex(asn1_bytes(sig));
  // The encoding counts versions from zero, so a stored 2 is reported as version 3.
  c.version = static_cast<int32_t>(X509_get_version(x) + 1);
  c.subject = name_map(X509_get_subject_name(x));
  c.issuer = name_map(X509_get_issuer_name(x));

  X509DecodeResult r;
  r.certificate = std::move(c);
  return r;
}

X509DecodeResult decode_certificate_data(std::string_view text) {
  auto block = read_first_pem(text);
  if (!block) return with_error(decode_failure("Parsing Error: " + block.message()));
  // This is a substring test on the first block only. A "CERTIFICATE REQUEST" label passes it and
  // fails in the parser, and a text that begins with a private key is refused even if a
  // certificate follows.
  if (block->label.find("CERTIFICATE") == std::string::npos) return with_error(decode_failure("not a certificate"));
  return certificate_details(block->der);
}

X509DecodeResult fetch_url_certificate(std::string_view text, uint64_t limit_seconds) {
  std::string url_text(text);
  if (url_text.rfind("http://", 0) != 0 && url_text.rfind("https://", 0) != 0) url_text = "https://" + url_text;
  auto url = http::Url::parse(url_text);
  if (!url) return with_error("Invalid URL: " + url.message());
  std::string host(url->host());
  if (host.empty()) return with_error("URL does not contain a valid hostname");
  const uint16_t port = url->port().value_or(443);
  auto peer = tls_connect_any_cert(host, port, limit_seconds);
  if (!peer) return with_error(peer.message());
  // front() on an empty chain would be undefined behaviour, so this check has to come first.
  if (peer->chain.empty()) return with_error("No certificate received");
  return certificate_details(peer->chain.front());
}

}  // namespace fw::nettools
