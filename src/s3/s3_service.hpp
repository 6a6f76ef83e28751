#pragma once
// One open S3 connection and the explorer's operations on it.
//
// An S3Service is immutable once built and shared by reference: the
// connection registry holds one reference and every running command that
// looked it up holds its own, so closing or replacing a connection never
// disturbs a command already running on it. Every operation blocks on the
// network; call it from a worker.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "s3/client/s3_client.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_options.hpp"
#include "s3/s3_records.hpp"
#include "s3/s3_state.hpp"

namespace fw::s3 {

// Longest presigned-URL lifetime S3 accepts (one week, inclusive).
inline constexpr uint64_t kMaxPresignSeconds = 604800;
inline constexpr uint64_t kDefaultPresignSeconds = 3600;
// Most keys in one DeleteObjects request.
inline constexpr size_t kDeleteBatch = 1000;

class S3Service {
 public:
  S3Service(std::string region, std::vector<std::string> buckets, std::optional<std::string> endpoint,
            std::shared_ptr<const client::S3Client> client);

  // The region the client was configured with (may be empty).
  const std::string& region() const { return region_; }
  // Scoped bucket names: trimmed, non-empty, each once, in the order given.
  const std::vector<std::string>& buckets() const { return buckets_; }
  // The normalized endpoint; none means AWS S3.
  const std::optional<std::string>& endpoint() const { return endpoint_; }
  const client::S3Client& client() const { return *client_; }
  std::shared_ptr<const client::S3Client> shared_client() const { return client_; }

  // Every bucket of the account; on AWS through all ListBuckets pages.
  // Fails with "Failed to list buckets: {kind}".
  Result<std::vector<S3BucketEntry>> list_buckets() const;

  // One page of one folder ("/" delimiter).
  Result<S3ListObjectsResult> list_objects(const std::string& bucket, const std::optional<std::string>& prefix,
                                           const std::optional<std::string>& continuation_token,
                                           std::optional<int32_t> max_keys) const;

  Status delete_object(const std::string& bucket, const std::string& key) const;
  // In batches of 1,000 keys, one after another; stops at the first failure.
  Status delete_objects(const std::string& bucket, const std::vector<std::string>& keys) const;
  Status create_folder(const std::string& bucket, const std::string& folder_key) const;
  Status copy_object(const std::string& bucket, const std::string& source_key, const std::string& dest_key) const;
  Status move_object(const std::string& bucket, const std::string& source_key, const std::string& dest_key) const;
  // Deletes every object under the prefix, page by page; answers how many
  // keys were sent for deletion. An empty prefix is refused.
  Result<uint64_t> delete_folder(const std::string& bucket, const std::string& prefix) const;
  Result<std::string> presigned_url(const std::string& bucket, const std::string& key,
                                    std::optional<uint64_t> expires_in_secs) const;

 private:
  std::string region_;
  std::vector<std::string> buckets_;
  std::optional<std::string> endpoint_;
  std::shared_ptr<const client::S3Client> client_;
};

// Builds a connection from the interface's record: scoped buckets, endpoint,
// region, the standard AWS configuration, the user's static keys and the
// addressing style. Never fails; bad keys, names or endpoints show at the
// first request.
std::shared_ptr<S3Service> build_s3_service(const S3Credentials& credentials);

// Trimmed, non-empty names, each once (exact comparison), in order.
std::vector<std::string> collect_scoped_buckets(const std::optional<std::vector<std::string>>& buckets);
// Trimmed, trailing "/" removed; none when nothing is left; "https://" put
// in front when the text has no "://".
std::optional<std::string> normalize_endpoint(std::string_view endpoint);

// The DeleteObjects identifier of a key: the key alone, no version.
client::ObjectIdentifier delete_object_identifier(const std::string& key);

// The key as x-amz-copy-source takes it: every byte but A–Z a–z 0–9 - _ . ~
// and "/" percent-encoded (upper-case hex), so "%", "?", "+" and "#" in a key
// reach the service as themselves.
std::string encode_copy_source_key(std::string_view key);

// The buckets of one ListBuckets answer as entries, appended in order.
void to_bucket_entries(const std::vector<client::BucketInfo>& buckets, bool with_region,
                       std::vector<S3BucketEntry>& out);

// A header value of the object-metadata update: trimmed of white space; none
// when absent or nothing is left (the header is then not sent).
std::optional<std::string> clean_header_value(const std::optional<std::string>& value);

// Tag pairs as the tag editor sends them: keys trimmed of white space, pairs
// whose key is then empty dropped, values unchanged, order kept, duplicate
// keys not merged.
std::vector<Pair> normalize_tag_pairs(const std::vector<Pair>& tags);

// Full Unicode lower-casing of a UTF-8 text (the text itself when it is not
// UTF-8).
std::string lower_unicode(std::string_view text);

}  // namespace fw::s3
