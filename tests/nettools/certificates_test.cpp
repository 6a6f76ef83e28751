// Certificate, key and keystore decoding on material OpenSSL makes for each
// case: the fields people look for, the size rules, the failure sentences,
// and PKCS#12 files with modern and legacy ciphers and wrong passwords.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "nettools/certificate.hpp"
#include "nettools/keystore.hpp"
#include "nettools/nettools_test_util.hpp"
#include "nettools/text.hpp"
#include "support/child_memory.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

using test::CertSpec;
using test::KeyKind;
using test::SanSpec;

CertificateDetails decode(const test::Issued& cert) {
  auto r = certificate_details(cert.der);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.key);
  return r.certificate.value_or(CertificateDetails{});
}

TEST(CertificateDetails, RsaCertificateWithAlternativeNames) {
  CertSpec spec;
  spec.subject = {{"C", "US", 0}, {"O", "Example Org", 0}, {"CN", "www.example", 0}};
  spec.serial_hex = "008FA1";
  spec.sans = {{SanSpec::Dns, "a.example"},
               {SanSpec::Ip, "192.0.2.7"},
               {SanSpec::Ip, "2001:db8::1"},
               {SanSpec::Email, "ops@example.com"},
               {SanSpec::Uri, "https://example.com/"}};
  auto cert = test::make_certificate(spec);
  auto c = decode(cert);
  EXPECT_EQ(c.serial_number, "8FA1");
  EXPECT_EQ(c.subjectaltname, "DNS:a.example, IP:192.0.2.7, IP:2001:0db8:0000:0000:0000:0000:0000:0001");
  ASSERT_TRUE(c.extensions);
  EXPECT_EQ(c.extensions->at(0),
            "#1: ObjectId: 2.5.29.17 Criticality=false\nSubjectAlternativeName [\n  DNSName: a.example\n  IPAddress: "
            "192.0.2.7\n  IPAddress: 2001:0db8:0000:0000:0000:0000:0000:0001\n]");
  EXPECT_EQ(c.exponent, "010001");
  ASSERT_TRUE(c.modulus);
  EXPECT_EQ(c.modulus->size(), 512u);  // no sign byte
  EXPECT_EQ(c.key_size, 2048u);
  EXPECT_EQ(c.public_key_algorithm, "rsaEncryption");
  EXPECT_EQ(c.public_key_curve, "");
  EXPECT_EQ(c.signature_algorithm, "sha256WithRSAEncryption");
  EXPECT_EQ(c.version, 3);
  EXPECT_EQ(c.subject, (std::map<std::string, std::string>{{"C", "US"}, {"CN", "www.example"}, {"O", "Example Org"}}));
  EXPECT_EQ(c.issuer, c.subject);
  ASSERT_TRUE(c.subject_key_identifier);
  EXPECT_EQ(c.authority_key_identifier, c.subject_key_identifier);  // self-signed
  EXPECT_EQ(c.expiration_status, "valid");
  EXPECT_EQ(base64_decode(*c.raw_certificate), cert.der);

  // The fingerprints match what the openssl program computes.
  auto dir = test::fresh_dir("fp");
  test::write_all(dir / "c.pem", cert.cert_pem);
  std::string sha256 =
      test::run_program({"openssl", "x509", "-in", (dir / "c.pem").string(), "-noout", "-fingerprint", "-sha256"});
  std::string sha1 =
      test::run_program({"openssl", "x509", "-in", (dir / "c.pem").string(), "-noout", "-fingerprint", "-sha1"});
  EXPECT_NE(sha256.find("=" + c.fingerprint256), std::string::npos) << sha256;
  EXPECT_NE(sha1.find("=" + c.fingerprint), std::string::npos) << sha1;

  Json j = to_json(certificate_details(cert.der));
  std::vector<std::string> keys;
  for (auto it = j["certificate"].begin(); it != j["certificate"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys.front(), "subject");
  EXPECT_EQ(keys.back(), "crl_distribution_points");
  EXPECT_TRUE(j["certificate"]["basic_constraints"].is_null());
}

TEST(CertificateDetails, EcAndEdwardsKeys) {
  CertSpec ec;
  ec.key = KeyKind::EcP256;
  auto c = decode(test::make_certificate(ec));
  EXPECT_EQ(c.public_key_algorithm, "id-ecPublicKey");
  EXPECT_EQ(c.public_key_curve, "prime256v1");
  EXPECT_EQ(c.key_size, 256u);
  EXPECT_FALSE(c.modulus);
  EXPECT_FALSE(c.exponent);
  EXPECT_EQ(c.signature_algorithm, "ecdsa-with-SHA256");
  EXPECT_FALSE(c.subjectaltname);
  EXPECT_FALSE(c.extensions);

  CertSpec ed;
  ed.key = KeyKind::Ed25519;
  auto e = decode(test::make_certificate(ed));
  EXPECT_FALSE(e.key_size);
  EXPECT_FALSE(e.public_key_curve);  // no parameters at all
}

TEST(CertificateDetails, ExpirationStatusAndSerials) {
  struct Case {
    int64_t not_before, not_after;
    const char* status;
  } cases[] = {
      {-86400, -1, "expired"},
      {-86400, 30 * 86400 - 60, "expiring soon"},
      {-86400, 31 * 86400, "valid"},
      {86400, 400 * 86400, "valid"},  // not yet valid still reads valid
  };
  for (const auto& k : cases) {
    CertSpec spec;
    spec.key = KeyKind::EcP256;
    spec.not_before = k.not_before;
    spec.not_after = k.not_after;
    EXPECT_EQ(decode(test::make_certificate(spec)).expiration_status, k.status) << k.not_after;
  }
  CertSpec zero;
  zero.key = KeyKind::EcP256;
  zero.serial_hex = "00";
  EXPECT_EQ(decode(test::make_certificate(zero)).serial_number, "00");
}

TEST(CertificateDetails, NamesKeepTextTypesAndTheLaterDuplicate) {
  CertSpec spec;
  spec.key = KeyKind::EcP256;
  spec.subject = {{"OU", "first", 0},
                  {"OU", "second", 0},
                  {"CN", std::string("\0A\0n\0a", 6), V_ASN1_BMPSTRING},
                  {"O", "Org", V_ASN1_PRINTABLESTRING}};
  auto c = decode(test::make_certificate(spec));
  EXPECT_EQ(c.subject, (std::map<std::string, std::string>{{"O", "Org"}, {"OU", "second"}}));

  CertSpec emails;
  emails.key = KeyKind::EcP256;
  emails.sans = {{SanSpec::Email, "a@example.com"}};
  auto e = decode(test::make_certificate(emails));
  EXPECT_FALSE(e.subjectaltname);
  EXPECT_FALSE(e.extensions);
}

TEST(CertificateDecoding, PemRulesAndFailureSentences) {
  CertSpec spec;
  spec.key = KeyKind::EcP256;
  auto one = test::make_certificate(spec);
  spec.subject = {{"CN", "second", 0}};
  auto two = test::make_certificate(spec);
  auto r = decode_certificate_data("pasted:\n" + one.cert_pem + two.cert_pem);
  ASSERT_TRUE(r.certificate);
  EXPECT_EQ(r.certificate->subject.at("CN"), "test.example");  // only the first block

  struct Case {
    std::string text;
    std::string error_start;
  } cases[] = {
      {one.key_pem, "Failed to decode certificate: not a certificate"},
      {"MIIBIjANBgkq", "Failed to decode certificate: Parsing Error: MissingHeader"},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "Failed to decode certificate: Parsing Error: the data is not an X.509 certificate or is damaged"},
      {"-----BEGIN CERTIFICATE-----\n" + base64_encode(one.der.substr(0, one.der.size() / 2)) +
           "\n-----END CERTIFICATE-----\n",
       "Failed to decode certificate: Parsing Error: the data is not an X.509 certificate or is damaged"},
  };
  for (const auto& c : cases) {
    auto d = decode_certificate_data(c.text);
    ASSERT_TRUE(d.error) << c.text;
    EXPECT_EQ(d.error->rfind(c.error_start, 0), 0u) << *d.error;
    // The TLS library's parser vocabulary stays out of the answer.
    EXPECT_TRUE(test::is_plain_sentence(*d.error, {"asn1", "ASN1", "wrong tag", "too long", "not enough data"}));
    EXPECT_FALSE(d.certificate);
    EXPECT_FALSE(d.key);
  }
  auto x509_label = one.cert_pem;
  x509_label.replace(x509_label.find("BEGIN CERTIFICATE"), 17, "BEGIN X509 CERTIFICATE");
  x509_label.replace(x509_label.find("END CERTIFICATE"), 15, "END X509 CERTIFICATE");
  EXPECT_TRUE(decode_certificate_data(x509_label).certificate);
}

// A pasted PEM of many megabytes whose one block is no certificate answers
// its sentence, and decoding it costs its bytes, not its text once more.
TEST(CertificateDecoding, AHugeBlockCostsItsBytesNotItsTextAgain) {
  constexpr size_t kBytes = 48u << 20;
  std::string der(kBytes, '\0');
  for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<char>(i * 131);
  const std::string b64 = base64_encode(der);
  std::string().swap(der);
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  text.reserve(b64.size() + b64.size() / 64 + 64);
  for (size_t at = 0; at < b64.size(); at += 64) text.append(b64, at, 64).push_back('\n');
  text += "-----END CERTIFICATE-----\n";
  const uint64_t text_bytes = text.size();
  auto m = test::measure_in_child(4 * text_bytes, [&] { return decode_certificate_data(text).error.value_or("read"); });
  EXPECT_EQ(m.answer,
            "Failed to decode certificate: Parsing Error: the data is not an X.509 certificate or is damaged");
  // The decoded bytes (three quarters of the text) and some slack; a body
  // joined before it is decoded would cost the text's size beside them.
  EXPECT_LT(m.grew_bytes, test::kResidentPerByteHeld * (kBytes + kBytes / 4)) << m.grew_bytes;
}

// ---- keys ----------------------------------------------------------------------

struct KeyFiles {
  std::filesystem::path dir;
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string text(const std::string& name) const { return test::read_all(dir / name); }
};

const KeyFiles& key_files() {
  static KeyFiles k = [] {
    KeyFiles f{test::fresh_dir("keys")};
    auto o = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      test::run_program(args);
    };
    o({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f.path("rsa8.pem")});
    o({"rsa", "-in", f.path("rsa8.pem"), "-traditional", "-out", f.path("rsa1.pem")});
    o({"pkey", "-in", f.path("rsa8.pem"), "-pubout", "-out", f.path("rsapub.pem")});
    o({"rsa", "-in", f.path("rsa8.pem"), "-RSAPublicKey_out", "-out", f.path("rsapub1.pem")});
    o({"rsa", "-in", f.path("rsa8.pem"), "-traditional", "-aes128", "-passout", "pass:x", "-out",
       f.path("rsaenc.pem")});
    o({"pkcs8", "-topk8", "-in", f.path("rsa8.pem"), "-v2", "aes256", "-passout", "pass:x", "-out",
       f.path("enc8.pem")});
    o({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", f.path("p384.pem")});
    o({"ec", "-in", f.path("p384.pem"), "-out", f.path("p384sec1.pem")});
    o({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f.path("p256.pem")});
    o({"pkey", "-in", f.path("p256.pem"), "-pubout", "-out", f.path("p256pub.pem")});
    o({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256r1", "-out", f.path("bp.pem")});
    o({"genpkey", "-algorithm", "ED25519", "-out", f.path("ed.pem")});
    return f;
  }();
  return k;
}

TEST(KeyDecoding, KindsSizesAndRsaNumbers) {
  const auto& f = key_files();
  auto key = [&](const std::string& name) {
    auto r = decode_key(f.text(name));
    EXPECT_FALSE(r.certificate);
    EXPECT_FALSE(r.error) << name << ": " << r.error.value_or("");
    return r.key.value_or(KeyDetails{});
  };
  auto pkcs8 = key("rsa8.pem");
  EXPECT_EQ(pkcs8.key_type, "PKCS#8 Private Key (RSA)");
  EXPECT_EQ(pkcs8.bit_size, 2048u);
  EXPECT_EQ(pkcs8.exponent, "010001");
  EXPECT_EQ(pkcs8.modulus->size(), 512u);
  EXPECT_FALSE(pkcs8.error);
  auto pkcs1 = key("rsa1.pem");
  EXPECT_EQ(pkcs1.key_type, "RSA Private Key");
  EXPECT_EQ(pkcs1.modulus, pkcs8.modulus);
  EXPECT_EQ(pkcs1.bit_size, 2048u);
  auto pub = key("rsapub.pem");
  EXPECT_EQ(pub.key_type, "Public Key (RSA)");
  EXPECT_EQ(pub.modulus, pkcs8.modulus);
  EXPECT_EQ(key("rsapub1.pem").key_type, "RSA Public Key");
  EXPECT_EQ(key("rsapub1.pem").bit_size, 2048u);

  struct Case {
    const char* file;
    const char* type;
    std::optional<uint32_t> bits;
  } cases[] = {
      {"p384.pem", "PKCS#8 Private Key", 384},
      {"p384sec1.pem", "EC Private Key", 384},
      {"p256pub.pem", "Public Key", 256},
      {"bp.pem", "PKCS#8 Private Key", 256},  // a curve outside the table: 8 × 32 bytes
      {"ed.pem", "PKCS#8 Private Key", std::nullopt},
  };
  for (const auto& c : cases) {
    auto k = key(c.file);
    EXPECT_EQ(k.key_type, c.type) << c.file;
    EXPECT_EQ(k.bit_size, c.bits) << c.file;
    EXPECT_FALSE(k.error) << c.file;
    EXPECT_FALSE(k.modulus) << c.file;
  }
}

TEST(KeyDecoding, EncryptedUnsupportedAndBrokenKeys) {
  const auto& f = key_files();
  auto legacy = decode_key(f.text("rsaenc.pem")).key;
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->key_type, "RSA Private Key (Encrypted)");
  EXPECT_TRUE(legacy->encrypted);
  EXPECT_EQ(legacy->error, "Cannot display details of encrypted key");

  // Encrypted keys are named by their structure, never by letters that
  // happen to be in the Base64 (an encrypted PKCS#8 RSA key was once called
  // an EC key because its Base64 held "EC").
  const std::string enc = f.text("enc8.pem");
  auto pk8 = decode_key(enc).key;
  ASSERT_TRUE(pk8);
  EXPECT_EQ(pk8->key_type, "Private Key (Encrypted)");
  EXPECT_TRUE(pk8->encrypted);
  EXPECT_FALSE(pk8->bit_size);
  const std::pair<std::string, std::string> shapes[] = {
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIECRSAxECyz\n-----END ENCRYPTED PRIVATE KEY-----\n",
       "Private Key (Encrypted)"},
      {"-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nMHcRSA\n"
       "-----END EC PRIVATE KEY-----\n",
       "EC Private Key (Encrypted)"},
      {"-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,00\r\n\r\nMIIEC\r\n"
       "-----END RSA PRIVATE KEY-----\r\n",
       "RSA Private Key (Encrypted)"},
  };
  for (const auto& [text, type] : shapes) {
    auto k = decode_key(text).key;
    ASSERT_TRUE(k) << text;
    EXPECT_EQ(k->key_type, type) << text;
    EXPECT_TRUE(k->encrypted);
  }
  // The word ENCRYPTED outside the headers encrypts nothing.
  auto plain = decode_key("ENCRYPTED? no.\n" + f.text("p384sec1.pem")).key;
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->key_type, "EC Private Key");
  EXPECT_FALSE(plain->encrypted);

  auto ssh = decode_key("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n").key;
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->key_type, "Private Key");
  EXPECT_EQ(ssh->error, "Key type details not fully supported");

  auto other_pub = decode_key("-----BEGIN SSH2 PUBLIC KEY-----\nAAAA\n-----END SSH2 PUBLIC KEY-----\n").key;
  ASSERT_TRUE(other_pub);
  EXPECT_EQ(other_pub->error, "Unsupported public key format");

  CertSpec spec;
  spec.key = KeyKind::EcP256;
  auto as_key = decode_key(test::make_certificate(spec).cert_pem);
  EXPECT_FALSE(as_key.key);
  EXPECT_EQ(as_key.error, "Invalid key format - not recognized as a private or public key");
  EXPECT_EQ(decode_key("no pem here").error, "Invalid key format - not recognized as a private or public key");

  // A PKCS#8 body cut short, its Base64 still well formed.
  auto block = f.text("rsa8.pem");
  std::string b64;
  for (size_t p = block.find('\n') + 1; p < block.find("-----END"); ++p)
    if (block[p] != '\n') b64.push_back(block[p]);
  auto der = base64_decode(b64);
  ASSERT_TRUE(der);
  std::string cut =
      "-----BEGIN PRIVATE KEY-----\n" + base64_encode(der->substr(0, 300)) + "\n-----END PRIVATE KEY-----\n";
  auto truncated = decode_key(cut).key;
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->key_type, "PKCS#8 Private Key");
  EXPECT_EQ(truncated->error, "Failed to parse PKCS#8 private key");

  EXPECT_EQ(modulus_bits(std::string("\x00\xff", 2)), 8u);
  EXPECT_EQ(modulus_bits(std::string("\x7f\x00", 2)), 15u);
  EXPECT_EQ(modulus_bits(std::string("\x00", 1)), 0u);
}

// ---- PKCS#12 -----------------------------------------------------------------------

struct Keystores {
  std::filesystem::path dir;
  std::string base64(const std::string& name) const { return base64_encode(test::read_all(dir / name)); }
};

const Keystores& keystores() {
  static Keystores k = [] {
    Keystores s{test::fresh_dir("p12")};
    auto p = [&](const std::string& n) { return (s.dir / n).string(); };
    // A root and an intermediate without CN or OU, and a server certificate
    // under them whose only name is an organisation.
    CertSpec root;
    root.key = KeyKind::EcP256;
    root.subject = {{"O", "Root Org", 0}};
    root.ca = true;
    auto root_cert = test::make_certificate(root);
    CertSpec mid = root;
    mid.subject = {{"O", "Mid Org", 0}};
    auto mid_cert = test::make_certificate(mid, &root_cert);
    CertSpec leaf;
    leaf.key = KeyKind::Rsa2048;
    leaf.ca = false;
    leaf.subject = {{"O", "Leaf Org", 0}};
    leaf.sans = {{SanSpec::Dns, "a"}, {SanSpec::Ip, "192.0.2.7"}};
    auto leaf_cert = test::make_certificate(leaf, &mid_cert);
    test::write_all(p("leaf.pem"), leaf_cert.cert_pem);
    test::write_all(p("leaf.key"), leaf_cert.key_pem);
    test::write_all(p("chain.pem"), mid_cert.cert_pem + root_cert.cert_pem);
    auto o = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      test::run_program(args);
    };
    const std::vector<std::string> base = {"pkcs12", "-export",     "-inkey",    p("leaf.key"),
                                           "-in",    p("leaf.pem"), "-certfile", p("chain.pem")};
    auto with = [&](std::vector<std::string> extra) {
      auto a = base;
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    o(with({"-passout", "pass:secret", "-out", p("modern.p12")}));
    o(with({"-legacy", "-passout", "pass:secret", "-out", p("legacy.p12")}));
    o(with({"-passout", "pass:", "-out", p("nopass.p12")}));
    o(with({"-name", "my server", "-passout", "pass:secret", "-out", p("named.p12")}));
    o({"pkcs12", "-export", "-nokeys", "-in", p("chain.pem"), "-passout", "pass:secret", "-out", p("certs.p12")});
    return s;
  }();
  return k;
}

TEST(Keystore, ServerKeystoreListsItsOwnCertificateFirst) {
  for (const char* file : {"modern.p12", "legacy.p12"}) {
    auto r = decode_p12_keystore(keystores().base64(file), std::string("secret"));
    ASSERT_FALSE(r.error) << file << ": " << *r.error;
    ASSERT_TRUE(r.p12_content) << file;
    const auto& c = *r.p12_content;
    EXPECT_FALSE(c.password_required);
    EXPECT_FALSE(c.error);
    ASSERT_EQ(c.certificates.size(), 3u) << file;
    EXPECT_EQ(c.certificates[0].details.subject.at("O"), "Leaf Org");
    EXPECT_EQ(c.certificates[0].alias, "Certificate");
    EXPECT_EQ(c.certificates[1].alias, "CA Certificate 1");
    EXPECT_EQ(c.certificates[2].alias, "CA Certificate 2");
    EXPECT_EQ(c.certificates[0].subjectaltname, "SubjectAlternativeName [\n  DNSName: a\n  IPAddress: 192.0.2.7\n]");
    EXPECT_FALSE(c.certificates[1].subjectaltname);
    ASSERT_TRUE(c.private_key);
    EXPECT_EQ(c.private_key->key_type, "PKCS#8 Private Key (RSA)");
    EXPECT_EQ(c.private_key->bit_size, 2048u);
    ASSERT_TRUE(c.certificates[0].creation_date);
    EXPECT_EQ(c.certificates[0].creation_date->back(), 'Z');
  }
}

TEST(Keystore, PasswordsAndUnreadableFiles) {
  const auto& k = keystores();
  for (std::optional<std::string> pass : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
    for (const char* file : {"modern.p12", "legacy.p12"}) {
      auto r = decode_p12_keystore(k.base64(file), pass);
      EXPECT_FALSE(r.error) << file;
      ASSERT_TRUE(r.p12_content) << file;
      EXPECT_TRUE(r.p12_content->password_required) << file;
      EXPECT_EQ(r.p12_content->error, "Password required or incorrect password provided");
      EXPECT_TRUE(r.p12_content->certificates.empty());
      EXPECT_FALSE(r.p12_content->private_key);
    }
  }
  auto open = decode_p12_keystore(k.base64("nopass.p12"), std::nullopt);
  ASSERT_TRUE(open.p12_content);
  EXPECT_FALSE(open.p12_content->password_required);
  EXPECT_EQ(open.p12_content->certificates.size(), 3u);

  auto named = decode_p12_keystore(k.base64("named.p12"), std::string("secret"));
  ASSERT_TRUE(named.p12_content);
  EXPECT_EQ(named.p12_content->certificates.at(0).alias, "my server");

  auto certs = decode_p12_keystore(k.base64("certs.p12"), std::string("secret"));
  ASSERT_TRUE(certs.p12_content);
  EXPECT_FALSE(certs.p12_content->private_key);
  ASSERT_EQ(certs.p12_content->certificates.size(), 2u);
  EXPECT_EQ(certs.p12_content->certificates[0].alias, "CA Certificate 1");

  std::string wrapped = k.base64("modern.p12");
  wrapped.insert(76, "\n");
  auto broken = decode_p12_keystore(wrapped, std::string("secret"));
  EXPECT_EQ(broken.error, "Invalid base64 data");
  EXPECT_FALSE(broken.p12_content);

  auto junk = decode_p12_keystore(base64_encode("this is not a keystore"), std::nullopt);
  ASSERT_TRUE(junk.error);
  EXPECT_EQ(junk.error->rfind("Failed to parse PKCS#12 file: ", 0), 0u) << *junk.error;
  EXPECT_FALSE(junk.p12_content);
  // Files that are no PKCS#12 at all are named in plain words, a Java
  // keystore (an empty one: magic, version 2, no entries, its digest) with
  // the way to convert it.
  const std::string jks = std::string("\xFE\xED\xFE\xED\0\0\0\x02\0\0\0\0", 12) + std::string(20, '\x5A');
  const std::pair<std::string, std::string> unreadable[] = {
      {"this is not a keystore",
       "Failed to parse PKCS#12 file: it is not a PKCS#12 keystore, or it is damaged. Choose a .p12 or .pfx file."},
      {jks,
       "Failed to parse PKCS#12 file: this is a Java keystore (JKS), not PKCS#12. Convert it with keytool "
       "-importkeystore -deststoretype pkcs12 and open the new file."},
  };
  for (const auto& [bytes, error] : unreadable)
    EXPECT_EQ(decode_p12_keystore(base64_encode(bytes), std::nullopt).error, error);

  // The answer never carries the key itself.
  Json j = to_json(decode_p12_keystore(k.base64("modern.p12"), std::string("secret")));
  EXPECT_EQ(j.dump().find("PRIVATE KEY"), std::string::npos);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["p12_content"]["certificates"][0].size(), 12u);
}

// ---- key stores that ask for endless password hashing -------------------------------

// The DER of a key store, in Base64 as the command takes it.
std::string p12_base64(PKCS12* p12) {
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  EXPECT_GT(n, 0);
  std::string out = base64_encode(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  PKCS12_free(p12);
  return out;
}

// A PKCS#12 scheme (PKCS#12 key derivation) or PBES2 with PBKDF2 asking for
// `rounds`; made without hashing anything.
X509_ALGOR* pbe_asking(uint64_t rounds, bool pbes2) {
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int iter = static_cast<int>(rounds);
  return pbes2 ? PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iter, salt, 8, nullptr, NID_hmacWithSHA256)
               : PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iter, salt, 8);
}

ASN1_OCTET_STRING* filler_bytes() {
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  return s;
}

// A plain safe of shrouded key bags, one per entry of `rounds`.
PKCS7* shrouded_keys_asking(const std::vector<uint64_t>& rounds, bool pbes2) {
  STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
  for (uint64_t r : rounds) {
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig, &alg, &digest);
    X509_ALGOR* pbe = pbe_asking(r, pbes2);
    X509_ALGOR_copy(alg, pbe);
    X509_ALGOR_free(pbe);
    ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
    sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(sig));
  }
  PKCS7* p7 = PKCS12_pack_p7data(bags);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  return p7;
}

// An encrypted safe whose scheme asks for `rounds` (its bytes decrypt to
// nothing: the count must stop the reader first).
PKCS7* encrypted_safe_asking(uint64_t rounds) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_encrypted);
  PKCS7_ENC_CONTENT* content = p7->d.encrypted->enc_data;
  X509_ALGOR* pbe = pbe_asking(rounds, false);
  X509_ALGOR_copy(content->algorithm, pbe);
  X509_ALGOR_free(pbe);
  content->enc_data = filler_bytes();
  return p7;
}

PKCS12* store_of(std::vector<PKCS7*> safes) {
  STACK_OF(PKCS7)* stack = sk_PKCS7_new_null();
  for (PKCS7* p7 : safes) sk_PKCS7_push(stack, p7);
  PKCS12* p12 = PKCS12_add_safes(stack, 0);
  sk_PKCS7_pop_free(stack, PKCS7_free);
  return p12;
}

// A valid key store (the test's own, with its password) whose MAC count is
// written over with `rounds`.
std::string with_mac_rounds(uint64_t rounds) {
  const std::string der = test::read_all(keystores().dir / "modern.p12");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
  EXPECT_TRUE(iter);
  ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iter), static_cast<int64_t>(rounds));
  return p12_base64(p12);
}

// A store without a password holding `keys` keys, each encrypted with
// `rounds` of PBKDF2: every one of them reads.
std::string keys_each_asking(int rounds, int keys) {
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  char curve[] = "P-256";  // OpenSSL's macro casts it to char*
  for (int i = 0; i < keys; ++i) {
    EVP_PKEY* key = EVP_EC_gen(curve);
    EXPECT_TRUE(PKCS12_add_key(&bags, key, 0, rounds, NID_aes_256_cbc, ""));
    EVP_PKEY_free(key);
  }
  STACK_OF(PKCS7)* safes = nullptr;
  EXPECT_TRUE(PKCS12_add_safe(&safes, bags, -1, 0, nullptr));
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  return p12_base64(p12);
}

TEST(Keystore, RefusesEndlessPasswordHashingBeforeHashing) {
  constexpr uint64_t kEndless = 2147483647;  // 2^31 - 1
  const std::string asks_endless =
      "This key store asks for 2,147,483,647 rounds of password hashing; real key stores use at most 10,000,000, "
      "so it was not opened.";
  const std::string asks_too_much_in_all =
      "This key store asks for more than 10,000,000 rounds of password hashing in all; real key stores use far "
      "fewer, so it was not opened.";
  struct Case {
    const char* what;
    std::string data;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the MAC", with_mac_rounds(kEndless), asks_endless},
      {"a shrouded key under PBES2", p12_base64(store_of({shrouded_keys_asking({kEndless}, true)})), asks_endless},
      {"a shrouded key under a PKCS#12 scheme", p12_base64(store_of({shrouded_keys_asking({kEndless}, false)})),
       asks_endless},
      {"an encrypted safe", p12_base64(store_of({encrypted_safe_asking(kEndless)})), asks_endless},
      {"one past the limit", p12_base64(store_of({shrouded_keys_asking({10000001}, true)})),
       "This key store asks for 10,000,001 rounds of password hashing; real key stores use at most 10,000,000, so "
       "it was not opened."},
  };
  for (const Case& c : cases) {
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>("x")}) {
      auto m = test::measure_hostile([&] {
        auto r = decode_p12_keystore(c.data, password);
        return r.error.value_or(r.p12_content ? "content" : "nothing");
      });
      EXPECT_EQ(m.answer, c.answer) << c.what;
      // A guard that lets the hashing run makes every case run into the
      // time bound: one such case says all there is to say.
      if (HasFailure()) return;
    }
  }
  // Keys that each read (no password) but ask for too much together.
  const std::string keys = keys_each_asking(6000000, 2);
  auto m = test::measure_hostile([&] { return decode_p12_keystore(keys, std::nullopt).error.value_or("read"); });
  EXPECT_EQ(m.answer, asks_too_much_in_all);
}

TEST(Keystore, CommandAnswersThroughTheDispatcher) {
  auto& app = test::headless_app();
  Json args = {{"data", keystores().base64("modern.p12")}, {"password", "secret"}};
  auto first = test::invoke(app, "decode_p12_keystore", args.dump());
  auto second = test::invoke(app, "decode_p12_keystore", args.dump());
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_NE(first.value["p12_content"]["certificates"][0]["creation_date"],
            second.value["p12_content"]["certificates"][0]["creation_date"]);

  auto wrong_type = test::invoke(app, "decode_x509_data", R"({"dataType": "Key", "value": "x"})");
  ASSERT_TRUE(wrong_type.ok);
  EXPECT_EQ(wrong_type.value, Json::parse(R"({"certificate": null, "key": null, "error": "Invalid data type"})"));
  auto key = test::invoke(app, "decode_x509_data",
                          Json({{"dataType", "key"}, {"value", key_files().text("p384.pem")}}).dump());
  EXPECT_EQ(key.value["key"]["bit_size"], 384);
  // The value is read in place: a missing or non-string value fails as any
  // string argument does.
  auto missing = test::invoke(app, "decode_x509_data", R"({"dataType": "key"})");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "command decode_x509_data missing required key value");
  auto number = test::invoke(app, "decode_x509_data", R"({"dataType": "key", "value": 7})");
  ASSERT_FALSE(number.ok);
  EXPECT_EQ(number.value.get<std::string>().rfind("invalid args `value` for command `decode_x509_data`: ", 0), 0u)
      << number.value;
}

}  // namespace
}  // namespace fw::nettools
