/*
 * Reads, checks and writes Ed25519 signatures in minisign's text formats. On the checking side,
 * the two parsers turn text into fixed-size byte arrays, and verify() compares the key ids and
 * then checks two signatures. On the signing side, a PEM key is loaded, its id is derived from its
 * public half, and the result is laid out so that the parsers here accept it. The functions share
 * no state, and OpenSSL objects sit in owning pointers so that every early return frees them.
 */
#include "platform/updater/minisign.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/split.hpp"

namespace fw::updater {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The lines that are not empty, each without a final "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> out = text_lines(text);
  // Callers pick lines by index, so a blank line must not shift the ones after it.
  std::erase_if(out, [](std::string_view line) { return line.empty(); });
  return out;
}

// `sig` must point to 64 bytes. An OpenSSL error also answers false, so callers cannot tell it
// from a signature that does not match.
bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, std::string_view message) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing and OpenSSL refuses one here.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because an error may come back negative, which would count as true.
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
         1;
}

// Answers the 64 raw bytes, not hex; they are what gets signed or verified in prehashed mode.
Result<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
    return fail("The update could not be hashed for its signature check.");
  return std::string(reinterpret_cast<char*>(digest), size);
}

Result<Pkey> load_private(std::string_view pem) {
  // The BIO reads the caller's bytes in place, without a copy; the key is parsed out before this
  // function returns.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A readable PEM key of another kind, such as RSA, is refused too.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return fail("The signing key is not an Ed25519 private key in PEM.");
  return key;
}

Result<std::array<uint8_t, 32>> raw_public(EVP_PKEY* key) {
  std::array<uint8_t, 32> pk{};
  // Goes in as the room available and comes back as the bytes written.
  size_t len = pk.size();
  if (EVP_PKEY_get_raw_public_key(key, pk.data(), &len) != 1 || len != 32)
    return fail("The signing key has no public half.");
  return pk;
}

Result<std::string> ed25519_sign(EVP_PKEY* key, std::string_view message) {
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1 ||
      len != 64)
    return fail("Signing failed.");
  return std::string(reinterpret_cast<char*>(sig), len);
}

// Deriving the id means nothing has to be stored beside the key: sign() and public_key_file_for()
// reach the same id on their own, and verify() relies on that match.
std::array<uint8_t, 8> key_id_for(const std::array<uint8_t, 32>& pk) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(pk.data(), pk.size(), digest);
  std::array<uint8_t, 8> id{};
  std::memcpy(id.data(), digest, id.size());
  return id;
}

// Two hex digits a byte, last byte first: the bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {  // minisign shows the id as a little-endian number
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // The padding may be left out (or doubled): the symbols decide.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string padded(text);
  // Fills up to a multiple of four: 6 symbols get 2 signs, and 8 get none, because the outer
  // remainder turns 4 into 0.
  padded.append((4 - padded.size() % 4) % 4, '=');
  // The namespace must be spelled out; the bare name would call this function again without end.
  auto bytes = fw::base64_decode(padded);
  if (!bytes) return fail("The text is not Base64.");
  return std::move(*bytes);
}

// Tries the whole-file form first and otherwise takes the text as the key line. The two cannot be
// confused, since a decoded key line has to begin with "Ed".
Result<PublicKey> parse_public_key(std::string_view configured) {
  const auto bad = [] { return fail("The configured update key is not a valid minisign public key."); };
  if (configured.empty()) return fail("No update signing key is configured, so no update can be verified.");
  std::string line(configured);
  // The Base64 of the whole file decodes to text with a comment line.
  if (auto decoded = base64_decode(configured); decoded && decoded->starts_with("untrusted comment:")) {
    auto lines = lines_of(*decoded);
    if (lines.size() < 2) return bad();
    // Copied into a string because the views in `lines` die with `decoded` at the end of this
    // block.
    line = lines[1];
  }
  auto raw = base64_decode(line);
  // 2 bytes of algorithm + 8 of key id + 32 of key = 42. A key is marked "Ed" even when its
  // signatures are prehashed.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return bad();
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view encoded) {
  const auto bad = [] { return fail("The update's signature is not a valid minisign signature."); };
  std::string text(encoded);
  // Plain file text is recognised by its first words; their space and colon cannot occur in
  // Base64.
  if (!encoded.starts_with("untrusted comment:")) {
    auto decoded = base64_decode(encoded);
    if (!decoded) return bad();
    text = std::move(*decoded);
  }
  // `text` must not change from here on, since the lines are views into it.
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return bad();
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 2 + 8 + 64 = 74 bytes for the first signature line; the second holds a bare 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return bad();
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return bad();
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept exactly as it stands after the prefix, because verify() checks a signature over these
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // This test only gives a clearer message for a wrong key; the signature checks below decide.
  if (key.key_id != signature.key_id)
    return fail("The update is signed with a key other than the one this program trusts; it was not installed.");
  // Declared outside the block because `data` becomes a view of it and is used afterwards.
  std::string hashed;
  if (signature.prehashed) {
    FW_TRY(hashed, blake2b512(data));
    data = hashed;
  }
  if (!ed25519_verify(key.key, signature.signature.data(), data))
    return fail(
        "The update's signature does not verify; the download is damaged or not genuine, and it was not installed.");
  // The same order as in sign(): the 64 signature bytes, then the comment without its prefix.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), signed_comment))
    return fail("The update's signature comment does not verify; the update was not installed.");
  return {};
}

// Signs the hash first, then that signature joined with the comment, so the comment cannot be
// moved to another signature. `trusted_comment` must be a single line: a line break would shift
// the lines that parse_signature() picks by position.
Result<std::string> sign(std::string_view private_key_pem, std::string_view data, std::string_view trusted_comment) {
  FW_TRY(Pkey key, load_private(private_key_pem));
  FW_TRY(auto pk, raw_public(key.get()));
  auto id = key_id_for(pk);
  FW_TRY(std::string hash, blake2b512(data));
  FW_TRY(std::string sig, ed25519_sign(key.get(), hash));
  FW_TRY(std::string global, ed25519_sign(key.get(), sig + std::string(trusted_comment)));
  std::string raw = "ED" + std::string(reinterpret_cast<const char*>(id.data()), id.size()) + sig;
  std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(raw) +
                     "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
  return base64_encode(file);
}

Result<std::string> public_key_file_for(std::string_view private_key_pem) {
  FW_TRY(Pkey key, load_private(private_key_pem));
  FW_TRY(auto pk, raw_public(key.get()));
  auto id = key_id_for(pk);
  std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id.data()), id.size()) +
                    std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
  // The id in the comment line is for people; parse_public_key() takes it from the Base64 line.
  std::string file = "untrusted comment: minisign public key " + key_id_text(id) + "\n" + base64_encode(raw) + "\n";
  return base64_encode(file);
}

Result<std::string> generate_private_key() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                             EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    return fail("No key could be generated.");
  // Takes ownership at once, so the returns below free the key.
  Pkey key(raw);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM is unencrypted and load_private() needs no passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("The key could not be written.");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace fw::updater
