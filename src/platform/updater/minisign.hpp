#pragma once
// Ed25519 signatures in the minisign file formats, checked with OpenSSL.
//
// A public-key file is two lines: "untrusted comment: …" and the Base64 of
// "Ed" + 8-byte key id + 32-byte key. The configuration holds the Base64 of
// the whole file. A signature file is four lines: an untrusted comment, the
// Base64 of the algorithm ("Ed": the data is signed; "ED": its BLAKE2b-512
// hash is) + key id + 64-byte signature, "trusted comment: …", and the Base64
// of a signature of (signature + trusted comment), which binds the comment.
// An update's manifest carries the Base64 of the whole signature file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/base64.hpp"

namespace fw::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Decodes standard Base64 (padding optional, no other characters); encoding
// is fw::base64_encode.
Result<std::string> base64_decode(std::string_view text);

// The configured key: the Base64 of a public-key file, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view configured);
// The Base64 of a signature file (or the file's text itself).
Result<Signature> parse_signature(std::string_view encoded);

// Checks that `data` was signed by `key`: the key ids match, the signature
// over the data (or its hash) and the signature over the trusted comment both
// verify. A failure is a sentence for the user.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Signing, for the release tool and the tests: a PEM Ed25519 private key.
// Answers the Base64 of a signature file (prehashed, "ED").
Result<std::string> sign(std::string_view private_key_pem, std::string_view data, std::string_view trusted_comment);
// The Base64 public-key file that goes into the configuration, for the
// private key's public half. The key id is the first 8 bytes of the SHA-256
// of the public key, so the same key always gives the same file.
Result<std::string> public_key_file_for(std::string_view private_key_pem);
// A new private key in PEM.
Result<std::string> generate_private_key();

}  // namespace fw::updater
