#pragma once
// The S3 operations of the explorer as typed calls on an S3Client: each
// builds its request, sends it and reads its answer. A 2xx answer whose body
// does not read as the operation's document is a response error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "s3/client/s3_client.hpp"

namespace fw::s3::client {

// ---- ListBuckets ----

struct BucketInfo {
  std::optional<std::string> name;
  std::optional<S3Time> creation_date;
  std::optional<std::string> region;
};

struct ListBucketsOutput {
  std::vector<BucketInfo> buckets;
  std::optional<std::string> continuation_token;
};

// Without parameters when both are none (what S3-compatible stores know).
S3Outcome<ListBucketsOutput> list_buckets(const S3Client& client, std::optional<int32_t> max_buckets,
                                          std::optional<std::string> continuation_token);

// ---- HeadBucket ----

struct HeadBucketOutput {
  std::optional<std::string> bucket_region;  // x-amz-bucket-region
};

S3Outcome<HeadBucketOutput> head_bucket(const S3Client& client, const std::string& bucket);

// ---- ListObjectsV2 ----

struct ListObjectsV2Input {
  std::string bucket;
  std::optional<std::string> delimiter;
  std::optional<std::string> prefix;
  std::optional<int32_t> max_keys;
  std::optional<std::string> continuation_token;
};

struct ObjectInfo {
  std::optional<std::string> key;
  std::optional<int64_t> size;
  std::optional<S3Time> last_modified;
  std::optional<std::string> storage_class;
  std::optional<std::string> etag;
};

struct ListObjectsV2Output {
  std::vector<std::optional<std::string>> common_prefixes;  // none: an entry without a Prefix
  std::vector<ObjectInfo> contents;
  std::optional<std::string> next_continuation_token;
  bool is_truncated = false;
};

S3Outcome<ListObjectsV2Output> list_objects_v2(const S3Client& client, const ListObjectsV2Input& input);

// ---- objects ----

S3Outcome<Unit> delete_object(const S3Client& client, const std::string& bucket, const std::string& key);

struct ObjectIdentifier {
  std::string key;
  std::optional<std::string> version_id;
};

struct DeleteObjectsOutput {
  std::vector<std::string> deleted;
  struct Failed {
    std::string key;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  std::vector<Failed> errors;
};

// The request body: <Delete> with one <Object> per identifier; <Quiet>true
// first when `quiet` (the answer then lists only failures).
std::string delete_objects_body(const std::vector<ObjectIdentifier>& objects, bool quiet = false);

S3Outcome<DeleteObjectsOutput> delete_objects(const S3Client& client, const std::string& bucket,
                                              const std::vector<ObjectIdentifier>& objects, bool quiet = false);

// PutObject with the body held in memory and extra headers (Content-Type, …).
S3Outcome<Unit> put_object(const S3Client& client, const std::string& bucket, const std::string& key, std::string body,
                           HeaderPairs headers = {});

// CopyObject; `copy_source` is "bucket/encoded-key" as x-amz-copy-source takes it.
S3Outcome<Unit> copy_object(const S3Client& client, const std::string& bucket, const std::string& copy_source,
                            const std::string& key);

// ---- buckets ----

// CreateBucket; with a location constraint, the CreateBucketConfiguration body.
S3Outcome<Unit> create_bucket(const S3Client& client, const std::string& bucket,
                              const std::optional<std::string>& location_constraint);
S3Outcome<Unit> delete_bucket(const S3Client& client, const std::string& bucket);

// ---- versions and uploads ----

struct ObjectVersionInfo {
  std::optional<std::string> key;
  std::optional<std::string> version_id;
  bool is_latest = false;
  std::optional<int64_t> size;
  std::optional<S3Time> last_modified;
  std::optional<std::string> storage_class;
  std::optional<std::string> etag;
};

struct ListObjectVersionsInput {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> key_marker;
  std::optional<std::string> version_id_marker;
  std::optional<int32_t> max_keys;
};

struct ListObjectVersionsOutput {
  std::vector<ObjectVersionInfo> versions;
  std::vector<ObjectVersionInfo> delete_markers;
  bool is_truncated = false;
  std::optional<std::string> next_key_marker;
  std::optional<std::string> next_version_id_marker;
};

S3Outcome<ListObjectVersionsOutput> list_object_versions(const S3Client& client, const ListObjectVersionsInput& in);

struct MultipartUploadInfo {
  std::optional<std::string> key;
  std::optional<std::string> upload_id;
};

struct ListMultipartUploadsOutput {
  std::vector<MultipartUploadInfo> uploads;
  bool is_truncated = false;
  std::optional<std::string> next_key_marker;
  std::optional<std::string> next_upload_id_marker;
};

S3Outcome<ListMultipartUploadsOutput> list_multipart_uploads(
    const S3Client& client, const std::string& bucket, const std::optional<std::string>& prefix = std::nullopt,
    const std::optional<std::string>& key_marker = std::nullopt,
    const std::optional<std::string>& upload_id_marker = std::nullopt,
    std::optional<int32_t> max_uploads = std::nullopt);

// ---- tags ----

using TagPairs = std::vector<std::pair<std::string, std::string>>;

// The TagSet of an object, in the order the store lists it.
S3Outcome<TagPairs> get_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key);
// The <Tagging> body of PutObjectTagging, tags in the given order.
std::string tagging_body(const TagPairs& tags);
S3Outcome<Unit> put_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key,
                                   const TagPairs& tags);
S3Outcome<Unit> delete_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key);

// The presigned GET URL of an object.
S3Outcome<std::string> presign_get_object(const S3Client& client, const std::string& bucket, const std::string& key,
                                          uint64_t expires_seconds, std::optional<int64_t> now = std::nullopt);

}  // namespace fw::s3::client
