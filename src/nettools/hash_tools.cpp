#include "nettools/hash_tools.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

// The names in the enumeration's order; the list's array lives as long as
// the program.
const std::initializer_list<std::string_view> kNames = {"md5", "sha1", "sha256", "sha384", "sha512", "crc32"};

const EVP_MD* md_of(HashAlgorithm a) {
  switch (a) {
    case HashAlgorithm::Md5:
      return EVP_md5();
    case HashAlgorithm::Sha1:
      return EVP_sha1();
    case HashAlgorithm::Sha256:
      return EVP_sha256();
    case HashAlgorithm::Sha384:
      return EVP_sha384();
    case HashAlgorithm::Sha512:
      return EVP_sha512();
    case HashAlgorithm::Crc32:
      break;
  }
  return nullptr;
}

const char* md_name(HashAlgorithm a) {
  switch (a) {
    case HashAlgorithm::Md5:
      return "MD5";
    case HashAlgorithm::Sha1:
      return "SHA1";
    case HashAlgorithm::Sha256:
      return "SHA256";
    case HashAlgorithm::Sha384:
      return "SHA384";
    case HashAlgorithm::Sha512:
      return "SHA512";
    case HashAlgorithm::Crc32:
      break;
  }
  return "";
}

class PlainHasher final : public Hasher {
 public:
  explicit PlainHasher(HashAlgorithm a) : ctx_(EVP_MD_CTX_new()) {
    algorithm = a;
    EVP_DigestInit_ex(ctx_, md_of(a), nullptr);
  }
  ~PlainHasher() override { EVP_MD_CTX_free(ctx_); }
  void update(std::string_view bytes) override { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string finish() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

class HmacHasher final : public Hasher {
 public:
  HmacHasher(HashAlgorithm a, const std::string& key) {
    algorithm = a;
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = EVP_MAC_CTX_new(mac_);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md_name(a)), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is never passed here: keys are used only when non-empty.
    EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
  }
  ~HmacHasher() override {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  void update(std::string_view bytes) override {
    EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::string finish() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    EVP_MAC_final(ctx_, out, &len, sizeof out);
    return std::string(reinterpret_cast<char*>(out), len);
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

class CrcHasher final : public Hasher {
 public:
  CrcHasher() { algorithm = HashAlgorithm::Crc32; }
  void update(std::string_view bytes) override {
    // zlib takes at most 4 GiB per call.
    while (!bytes.empty()) {
      uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), n);
      bytes.remove_prefix(n);
    }
  }
  std::string finish() override {
    std::string out(4, '\0');
    out[0] = static_cast<char>((crc_ >> 24) & 0xFF);
    out[1] = static_cast<char>((crc_ >> 16) & 0xFF);
    out[2] = static_cast<char>((crc_ >> 8) & 0xFF);
    out[3] = static_cast<char>(crc_ & 0xFF);
    return out;
  }

 private:
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

std::vector<std::unique_ptr<Hasher>> hasher_set(const std::vector<HashAlgorithm>& algorithms,
                                                const std::optional<std::string>& key) {
  std::vector<std::unique_ptr<Hasher>> set;
  for (auto a : algorithms)
    if (auto h = digest_new(a, key)) set.push_back(std::move(h));
  return set;
}

}  // namespace

std::string_view hash_algorithm_name(HashAlgorithm a) { return *(kNames.begin() + static_cast<size_t>(a)); }

HashAlgorithm read_json(const Json& v, json::Tag<HashAlgorithm>) {
  constexpr std::string_view expected = "enum HashAlgorithm";
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    Json name = v.begin().key();
    return static_cast<HashAlgorithm>(json::read_variant(name, expected, kNames));
  }
  return static_cast<HashAlgorithm>(json::read_variant(v, expected, kNames));
}

Json to_json(const HashDigest& d) {
  Json j = Json::object();
  j["algorithm"] = std::string(hash_algorithm_name(d.algorithm));
  j["hex"] = d.hex;
  j["base64"] = d.base64;
  return j;
}

Json to_json(const HashReport& r) {
  Json j = Json::object();
  j["size"] = r.size;
  Json list = Json::array();
  for (const auto& d : r.digests) list.push_back(to_json(d));
  j["digests"] = std::move(list);
  return j;
}

std::unique_ptr<Hasher> digest_new(HashAlgorithm algorithm, const std::optional<std::string>& key) {
  if (algorithm == HashAlgorithm::Crc32) {
    if (key) return nullptr;
    return std::make_unique<CrcHasher>();
  }
  if (key) return std::make_unique<HmacHasher>(algorithm, *key);
  return std::make_unique<PlainHasher>(algorithm);
}

void digest_update(Hasher& hasher, std::string_view bytes) { hasher.update(bytes); }
std::string digest_finish(Hasher& hasher) { return hasher.finish(); }

std::vector<HashDigest> render_digests(std::vector<std::unique_ptr<Hasher>>& hashers) {
  std::vector<HashDigest> out;
  out.reserve(hashers.size());
  for (auto& h : hashers) {
    std::string bytes = digest_finish(*h);
    out.push_back(HashDigest{h->algorithm, hex_string(bytes), base64_encode(bytes)});
  }
  return out;
}

std::optional<std::string> effective_key(const std::optional<std::string>& hmac_key) {
  if (hmac_key && !hmac_key->empty()) return hmac_key;
  return std::nullopt;
}

std::vector<HashDigest> hash_text_digests(std::string_view text, const std::vector<HashAlgorithm>& algorithms,
                                          const std::optional<std::string>& key) {
  auto set = hasher_set(algorithms, effective_key(key));
  for (auto& h : set) digest_update(*h, text);
  return render_digests(set);
}

Result<HashReport> hash_file_contents(const std::string& path, const std::vector<HashAlgorithm>& algorithms,
                                      const std::optional<std::string>& key) {
  // A NUL byte would silently cut the name short and open another file.
  if (path.find('\0') != std::string::npos)
    return fail("Cannot open " + path + ": file name contained an unexpected NUL byte");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("Cannot open " + path + ": " + errno_text());
  return hash_descriptor(fd.get(), path, algorithms, key);
}

Result<HashReport> hash_descriptor(int fd, const std::string& shown, const std::vector<HashAlgorithm>& algorithms,
                                   const std::optional<std::string>& key) {
  auto set = hasher_set(algorithms, effective_key(key));
  constexpr size_t kPiece = 1'048'576;
  std::unique_ptr<char[]> buffer(new char[kPiece]());
  HashReport report;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read " + shown + ": " + errno_text());
    }
    if (n == 0) break;
    std::string_view piece(buffer.get(), static_cast<size_t>(n));
    for (auto& h : set) digest_update(*h, piece);
    report.size += static_cast<uint64_t>(n);
  }
  report.digests = render_digests(set);
  return report;
}

}  // namespace fw::nettools
