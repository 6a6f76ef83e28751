// The key decoder: what kind of key a PEM text holds and, where the DER
// shows it, its size and RSA numbers. Private keys are read by a small DER
// walker of our own, so no password and no full key parser is needed.
#include <openssl/err.h>

#include "nettools/certificate.hpp"
#include "nettools/der.hpp"
#include "nettools/pem.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

constexpr std::string_view kEcPublicKeyOid("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
constexpr std::string_view kRsaEncryptionOid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);

KeyDetails plain_key_details(std::string key_type, std::optional<uint32_t> bits, std::optional<std::string> error) {
  KeyDetails k;
  k.key_type = std::move(key_type);
  k.bit_size = bits;
  k.error = std::move(error);
  return k;
}

std::string strip_leading_zeros(std::string_view bytes) {
  while (bytes.size() > 1 && bytes[0] == '\0') bytes.remove_prefix(1);
  return std::string(bytes);
}

KeyDetails rsa_key_details(std::string key_type, std::string_view modulus, std::string_view exponent) {
  KeyDetails k;
  k.key_type = std::move(key_type);
  k.bit_size = modulus_bits(modulus);
  k.modulus = upper_hex(strip_leading_zeros(modulus));
  k.exponent = upper_hex(strip_leading_zeros(exponent));
  return k;
}

struct RsaParts {
  std::string_view modulus, exponent;
};

// PKCS#1 RSAPrivateKey: version, modulus, public exponent, … (the rest is
// not read).
std::optional<RsaParts> rsa_private_key_parts(std::string_view der_bytes) {
  auto seq = der::expect(der_bytes, der::kSequence);
  if (!seq) return std::nullopt;
  std::string_view in = seq->content;
  auto version = der::expect(in, der::kInteger);
  auto n = version ? der::expect(in, der::kInteger) : std::nullopt;
  auto e = n ? der::expect(in, der::kInteger) : std::nullopt;
  if (!e) return std::nullopt;
  return RsaParts{n->content, e->content};
}

X509DecodeResult key_result(KeyDetails k) {
  X509DecodeResult r;
  r.key = std::move(k);
  return r;
}

X509DecodeResult not_a_key() {
  X509DecodeResult r;
  r.error = "Invalid key format - not recognized as a private or public key";
  return r;
}

KeyDetails public_key(std::string_view content) {
  // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID, params? }, BIT STRING }
  std::string_view in = content;
  auto spki = der::expect(in, der::kSequence);
  if (!spki)
    return plain_key_details("Public Key", std::nullopt, "Failed to parse public key: not a SubjectPublicKeyInfo");
  std::string_view body = spki->content;
  auto alg = der::expect(body, der::kSequence);
  if (!alg) return plain_key_details("Public Key", std::nullopt, "Failed to parse public key: no algorithm identifier");
  std::string_view alg_body = alg->content;
  auto oid = der::expect(alg_body, der::kOid);
  auto bits = oid ? der::expect(body, der::kBitString) : std::nullopt;
  if (!oid || !bits || bits->content.empty())
    return plain_key_details("Public Key", std::nullopt, "Failed to parse public key: malformed key structure");
  std::string_view key = bits->content.substr(1);  // the count of unused bits goes first
  if (oid->content == kRsaEncryptionOid) {
    std::string_view k = key;
    auto seq = der::expect(k, der::kSequence);
    if (seq) {
      std::string_view nums = seq->content;
      auto n = der::expect(nums, der::kInteger);
      auto e = n ? der::expect(nums, der::kInteger) : std::nullopt;
      if (e) return rsa_key_details("Public Key (RSA)", n->content, e->content);
    }
    return plain_key_details("Public Key (RSA)", std::nullopt, std::nullopt);
  }
  return plain_key_details("Public Key", spki_key_bits(oid->content, key), std::nullopt);
}

KeyDetails pkcs8_private_key(std::string_view content) {
  const auto unreadable = [] {
    return plain_key_details("PKCS#8 Private Key", std::nullopt, "Failed to parse PKCS#8 private key");
  };
  std::string_view in = content;
  auto seq = der::expect(in, der::kSequence);
  if (!seq) return unreadable();
  std::string_view body = seq->content;
  auto version = der::expect(body, der::kInteger);
  auto alg = version ? der::expect(body, der::kSequence) : std::nullopt;
  if (!alg) return unreadable();
  std::string_view alg_body = alg->content;
  auto oid = der::expect(alg_body, der::kOid);
  auto key = oid ? der::expect(body, der::kOctetString) : std::nullopt;
  if (!key) return unreadable();
  if (oid->content == kEcPublicKeyOid) {
    auto bits = curve_bits(alg_body);
    if (!bits) bits = ec_private_key_bits(key->content);
    return plain_key_details("PKCS#8 Private Key", bits, std::nullopt);
  }
  if (oid->content == kRsaEncryptionOid) {
    if (auto parts = rsa_private_key_parts(key->content))
      return rsa_key_details("PKCS#8 Private Key (RSA)", parts->modulus, parts->exponent);
    return unreadable();
  }
  return plain_key_details("PKCS#8 Private Key", std::nullopt, std::nullopt);
}

}  // namespace

std::optional<uint32_t> spki_key_bits(std::string_view oid, std::string_view key) {
  uint32_t bits = 0;
  if (oid == kEcPublicKeyOid) {
    if (!key.empty()) {
      uint8_t form = static_cast<uint8_t>(key[0]);
      if (form == 0x04)
        bits = static_cast<uint32_t>(4 * (key.size() - 1));
      else if (form == 0x02 || form == 0x03)
        bits = static_cast<uint32_t>(8 * (key.size() - 1));
    }
  } else if (oid == std::string_view("\x2A\x86\x48\xCE\x38\x04\x01", 7) ||  // DSA
             oid == std::string_view("\x2A\x85\x03\x02\x02\x13", 6)) {      // GOST R 34.10-2001
    bits = static_cast<uint32_t>(8 * key.size());
  }
  if (!bits) return std::nullopt;
  return bits;
}

uint32_t modulus_bits(std::string_view content) {
  if (content.size() > 1 && content[0] == '\0') content.remove_prefix(1);
  if (content.empty()) return 0;
  uint8_t first = static_cast<uint8_t>(content[0]);
  uint32_t leading = 0;
  for (int bit = 7; bit >= 0 && !(first & (1 << bit)); --bit) ++leading;
  return static_cast<uint32_t>(8 * content.size()) - leading;
}

std::optional<uint32_t> curve_bits(std::string_view bytes) {
  static constexpr std::pair<std::string_view, uint32_t> kCurves[] = {
      {std::string_view("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8), 256},  // P-256
      {std::string_view("\x2B\x81\x04\x00\x0A", 5), 256},              // secp256k1
      {std::string_view("\x2B\x81\x04\x00\x22", 5), 384},              // P-384
      {std::string_view("\x2B\x81\x04\x00\x23", 5), 521},              // P-521
  };
  for (const auto& [oid, bits] : kCurves)
    if (bytes.find(oid) != std::string_view::npos) return bits;
  return std::nullopt;
}

std::optional<uint32_t> ec_private_key_bits(std::string_view der_bytes) {
  std::string_view in = der_bytes;
  auto seq = der::expect(in, der::kSequence);
  if (!seq) return std::nullopt;
  std::string_view body = seq->content;
  auto version = der::expect(body, der::kInteger);
  auto key = version ? der::expect(body, der::kOctetString) : std::nullopt;
  if (!key) return std::nullopt;
  if (auto bits = curve_bits(der_bytes)) return bits;
  if (key->content.empty()) return std::nullopt;
  return static_cast<uint32_t>(8 * key->content.size());
}

namespace {

// The type of an encrypted private key, told by the structure of its first
// PEM block, never by letters that happen to be in its Base64: a PKCS#8
// "ENCRYPTED PRIVATE KEY" hides its algorithm; a legacy "RSA PRIVATE KEY" or
// "EC PRIVATE KEY" block is encrypted when its headers hold a Proc-Type of
// ENCRYPTED. None for every other text.
std::optional<std::string> encrypted_key_type(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  std::string_view rest = text;
  auto next_line = [&] {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view label;
  while (!rest.empty()) {
    std::string_view line = next_line();
    if (line.starts_with(kBegin)) {
      label = line.substr(kBegin.size());
      label = label.substr(0, label.find('-'));
      break;
    }
  }
  if (label == "ENCRYPTED PRIVATE KEY") return "Private Key (Encrypted)";
  if (!label.ends_with("PRIVATE KEY")) return std::nullopt;
  // RFC 1421 headers: "Name: value" lines right after the BEGIN line.
  while (!rest.empty()) {
    std::string_view line = next_line();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    if (line.substr(0, colon) == "Proc-Type" && line.find("ENCRYPTED", colon) != std::string_view::npos) {
      if (label == "RSA PRIVATE KEY") return "RSA Private Key (Encrypted)";
      if (label == "EC PRIVATE KEY") return "EC Private Key (Encrypted)";
      return "Private Key (Encrypted)";
    }
  }
  return std::nullopt;
}

}  // namespace

X509DecodeResult decode_key(std::string_view text) {
  if (std::optional<std::string> type = encrypted_key_type(text)) {
    KeyDetails k;
    k.key_type = std::move(*type);
    k.encrypted = true;
    k.error = "Cannot display details of encrypted key";
    return key_result(std::move(k));
  }
  auto block = read_first_pem(text);
  if (!block) return not_a_key();
  const std::string& label = block->label;
  const std::string_view content = block->der;
  if (label == "PUBLIC KEY") return key_result(public_key(content));
  if (label == "PRIVATE KEY") return key_result(pkcs8_private_key(content));
  if (label == "EC PRIVATE KEY")
    return key_result(plain_key_details("EC Private Key", ec_private_key_bits(content), std::nullopt));
  if (label == "RSA PUBLIC KEY") {
    std::string_view in = content;
    auto seq = der::expect(in, der::kSequence);
    if (seq) {
      std::string_view nums = seq->content;
      auto n = der::expect(nums, der::kInteger);
      auto e = n ? der::expect(nums, der::kInteger) : std::nullopt;
      if (e) return key_result(rsa_key_details("RSA Public Key", n->content, e->content));
    }
    return key_result(
        plain_key_details("RSA Public Key", std::nullopt, "Failed to parse RSA public key: malformed RSAPublicKey"));
  }
  if (label == "RSA PRIVATE KEY") {
    if (auto parts = rsa_private_key_parts(content))
      return key_result(rsa_key_details("RSA Private Key", parts->modulus, parts->exponent));
    return key_result(plain_key_details("RSA Private Key", std::nullopt, "Failed to parse RSA private key"));
  }
  if (label.find("PUBLIC KEY") != std::string::npos)
    return key_result(plain_key_details("Public Key", std::nullopt, "Unsupported public key format"));
  if (label.find("PRIVATE KEY") != std::string::npos)
    return key_result(plain_key_details("Private Key", std::nullopt, "Key type details not fully supported"));
  return not_a_key();
}

}  // namespace fw::nettools
