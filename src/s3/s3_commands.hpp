#pragma once
// The S3 explorer's commands and the steps behind them that tests and other
// modules call directly. Every handler reads its arguments in the order of
// the command table; `conn` names the connection ("default" when absent).
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "app/command.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_options.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3 {

// Reads an option record argument (`options`, `credentials`, `headers`).
// Unlike plain arguments, every failure of a record argument, an absent key
// and a raw-bytes call included, answers the invalid-argument sentence
// "invalid args `{key}` for command `{name}`: {reason}".
template <class T>
T s3_option_arg(Call& call, std::string_view key) {
  return call.record_arg<T>(key);
}

// The check of a new connection: HeadBucket on each scoped bucket in order,
// or the bucket list. Answers the success message or the failure sentence.
Result<std::string> check_connection(const S3Service& service);

// `s3_connect` without the command layer: builds, checks and only then
// stores the connection; a failed check leaves the registry as it was.
Result<std::string> connect(S3ConnectionMap& map, const S3Credentials& credentials,
                            const std::optional<std::string>& conn);

// The region of a bucket: the x-amz-bucket-region of HeadBucket (also of a
// failed one), else the connection's configured region.
Result<std::string> bucket_region(const S3Service& service, const std::string& bucket);

// Most bytes of an object the previews and archive listings hold in memory
// (256 MiB), whatever the caller asks.
inline constexpr uint64_t kPreviewMaxObjectBytes = 256ull << 20;

struct FetchRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;   // none or empty: the current version
  std::optional<uint64_t> max_bytes;       // leading bytes asked for by Range; none or 0: all
  std::optional<uint64_t> max_size_bytes;  // "File too large" above it
  // Within max_size_bytes but above this, answer an object marked `oversize`
  // (its bytes not read) instead of failing.
  std::optional<uint64_t> skip_above;
};

struct DownloadedObject {
  std::string data;
  std::string content_type = "application/octet-stream";
  bool oversize = false;
};

// One GetObject read into memory. The size the answer announces is checked
// before its body is read, and the body is never held beyond
// kPreviewMaxObjectBytes. Failures: "Failed to download object: {}",
// "Failed to read object body: {}", "File too large: {} bytes (max: {} bytes)".
Result<DownloadedObject> fetch_object(const S3Service& service, const FetchRequest& request);
// The whole current object, for the archive previews.
Result<std::string> download_object_bytes(const S3Service& service, const std::string& bucket, const std::string& key);

// DeleteObjects in quiet batches of 1,000, one after another; answers how
// many were deleted, or the first failure a batch reports.
Result<uint64_t> delete_batch(const S3Service& service, const std::string& bucket,
                              std::vector<client::ObjectIdentifier> ids);
// CreateBucket on the trimmed name, with the connection's region as the
// location constraint on AWS outside us-east-1.
Status create_bucket(const S3Service& service, const std::string& bucket);
// DeleteBucket on the trimmed name; with `empty_first` every version and
// delete marker (or every object where versions cannot be listed) and the
// unfinished uploads go first. Answers how many versions and objects went.
Result<uint64_t> delete_bucket(const S3Service& service, const std::string& bucket, bool empty_first);

// HeadObject and GetObjectTagging of one object as the details record.
Result<S3ObjectDetails> object_details(const S3Service& service, const std::string& bucket, const std::string& key);
// Metadata names trimmed and lower-cased, blank ones dropped, a later pair
// of the same name replacing the earlier; the first name outside letters,
// digits, "-", "_" and "." is refused.
Result<std::vector<Pair>> replacement_metadata(const std::vector<Pair>& pairs);
// "bucket/key" percent-encoded as x-amz-copy-source takes it.
std::string metadata_copy_source(const std::string& bucket, const std::string& key);
// Replaces headers and user metadata by copying the object onto itself.
Status update_object_metadata(const S3Service& service, const std::string& bucket, const std::string& key,
                              const ObjectHeaders& headers, const std::vector<Pair>& metadata);
// Replaces the tag set (at most 10 tags), or removes it when none is left.
Status put_object_tags(const S3Service& service, const std::string& bucket, const std::string& key,
                       const std::vector<Pair>& tags);

// "Enabled", "Suspended", "NotEnabled" (never configured), another status
// as sent, or "Unknown" when the store refuses; a network failure fails.
Result<std::string> bucket_versioning(const S3Service& service, const std::string& bucket);
// The versions and delete markers of exactly this key (first page), newest first.
Result<std::vector<S3ObjectVersionEntry>> list_key_versions(const S3Service& service, const std::string& bucket,
                                                            const std::string& key);
// "bucket/key?versionId=id", key and id percent-encoded.
std::string version_copy_source(const std::string& bucket, const std::string& key, const std::string& version_id);
Status restore_object_version(const S3Service& service, const std::string& bucket, const std::string& key,
                              const std::string& version_id);
Status delete_object_version(const S3Service& service, const std::string& bucket, const std::string& key,
                             const std::string& version_id);

struct WalkRequest {
  std::string bucket;
  std::string prefix;
  std::optional<std::string> query;  // trimmed and lower-cased; blank: no search
  std::optional<std::string> token;  // where an earlier call stopped
  uint32_t step = 0;                 // keys to read, clamped to 1000 … 1,000,000
  std::optional<uint32_t> max_matches;
};
// One step of a recursive walk below a prefix: sums, extremes and matches of
// the keys read, and the token to read on (none at the end).
Result<S3WalkResult> walk_prefix(const S3Service& service, const WalkRequest& request);

// The rules of a <LifecycleConfiguration> as flat records, in order.
std::vector<S3LifecycleRule> lifecycle_rule_records(const pugi::xml_node& configuration);
// The bucket's lifecycle rules; none when the bucket has no configuration.
Result<std::optional<std::vector<S3LifecycleRule>>> bucket_lifecycle(const S3Service& service,
                                                                     const std::string& bucket);
// Noncurrent versions, delete markers and unfinished uploads below a prefix
// (one page of each).
Result<S3HiddenStorage> prefix_hidden_storage(const S3Service& service, const std::string& bucket,
                                              const std::string& prefix);

// Handlers that live outside s3_commands.cpp.
Result<Json> s3_bucket_lifecycle(Call& call);
Result<Json> s3_prefix_hidden_storage(Call& call);
Result<Json> s3_walk_prefix(Call& call);
Result<Json> s3_bucket_versioning(Call& call);
Result<Json> s3_list_object_versions(Call& call);
Result<Json> s3_restore_object_version(Call& call);
Result<Json> s3_delete_object_version(Call& call);
Result<Json> s3_object_details(Call& call);
Result<Json> s3_update_object_metadata(Call& call);
Result<Json> s3_put_object_tags(Call& call);
Result<Json> s3_create_bucket(Call& call);
Result<Json> s3_delete_bucket(Call& call);
Result<Json> s3_bucket_region(Call& call);
Result<Json> s3_get_object_bytes(Call& call);
Result<Json> s3_zip_entry(Call& call);
Result<Json> s3_gunzip_object(Call& call);

}  // namespace fw::s3
