#pragma once
// Digests of a text or a file for the Hash & HMAC tool and the MCP file
// tools: MD5, SHA-1, SHA-2 and CRC-32, keyed as HMACs when a key is given
// (CRC-32 has no keyed form and is then skipped). A file is read once in
// 1 MiB pieces, each piece fed to every hasher, so memory does not grow with
// the file.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::json {
template <class T>
struct Tag;
}

namespace fw::nettools {

using Json = nlohmann::ordered_json;

enum class HashAlgorithm { Md5, Sha1, Sha256, Sha384, Sha512, Crc32 };

std::string_view hash_algorithm_name(HashAlgorithm a);
// Reads "md5" … "crc32", or a one-key object {"md5": null}; other values
// fail with the reader's "unknown variant" reason.
HashAlgorithm read_json(const Json& v, json::Tag<HashAlgorithm>);

struct HashDigest {
  HashAlgorithm algorithm;
  std::string hex;
  std::string base64;
};

struct HashReport {
  uint64_t size = 0;
  std::vector<HashDigest> digests;
};

Json to_json(const HashDigest& d);
Json to_json(const HashReport& r);

// One running hasher; plain or keyed.
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void update(std::string_view bytes) = 0;
  virtual std::string finish() = 0;
  HashAlgorithm algorithm;
};

// A hasher for the algorithm, keyed when `key` is given; none for CRC-32
// with a key.
std::unique_ptr<Hasher> digest_new(HashAlgorithm algorithm, const std::optional<std::string>& key);
void digest_update(Hasher& hasher, std::string_view bytes);
std::string digest_finish(Hasher& hasher);
std::vector<HashDigest> render_digests(std::vector<std::unique_ptr<Hasher>>& hashers);

// The key in use: only a non-empty text counts.
std::optional<std::string> effective_key(const std::optional<std::string>& hmac_key);

std::vector<HashDigest> hash_text_digests(std::string_view text, const std::vector<HashAlgorithm>& algorithms,
                                          const std::optional<std::string>& key);
// Fails with "Cannot open {}: {}" or "Cannot read {}: {}". Blocking.
Result<HashReport> hash_file_contents(const std::string& path, const std::vector<HashAlgorithm>& algorithms,
                                      const std::optional<std::string>& key);
// The same over an open descriptor, read from where it stands to its end;
// `shown` is the path its failure names ("Cannot read {shown}: {}").
Result<HashReport> hash_descriptor(int fd, const std::string& shown, const std::vector<HashAlgorithm>& algorithms,
                                   const std::optional<std::string>& key);

}  // namespace fw::nettools
