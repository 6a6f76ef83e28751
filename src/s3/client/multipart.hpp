#pragma once
// The object-transfer operations: streamed GetObject, HeadObject and the
// multipart upload calls (create, upload a part, complete, abort).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "s3/client/s3_client.hpp"

namespace fw::s3::client {

// GetObject (of one version when `version_id` is set) whose body goes to
// `options.on_body`; `options.on_head` sees the answer's headers first.
S3Outcome<S3Response> get_object_streamed(const S3Client& client, const std::string& bucket, const std::string& key,
                                          const std::optional<std::string>& version_id, const SendOptions& options);

S3Outcome<S3Response> head_object(const S3Client& client, const std::string& bucket, const std::string& key);

// CreateMultipartUpload with the given headers; answers the upload id (none
// when the store's answer holds none).
S3Outcome<std::optional<std::string>> create_multipart_upload(const S3Client& client, const std::string& bucket,
                                                              const std::string& key, HeaderPairs headers);

// UploadPart; answers the part's ETag as the store sent it (none when absent).
S3Outcome<std::optional<std::string>> upload_part(const S3Client& client, const std::string& bucket,
                                                  const std::string& key, const std::string& upload_id,
                                                  int32_t part_number, std::string body,
                                                  const std::atomic<bool>* abort = nullptr);

struct CompletedPart {
  std::optional<std::string> etag;
  int32_t part_number = 0;
};

// The <CompleteMultipartUpload> request body, parts in the given order.
std::string complete_multipart_body(const std::vector<CompletedPart>& parts);

S3Outcome<Unit> complete_multipart_upload(const S3Client& client, const std::string& bucket, const std::string& key,
                                          const std::string& upload_id, const std::vector<CompletedPart>& parts);

S3Outcome<Unit> abort_multipart_upload(const S3Client& client, const std::string& bucket, const std::string& key,
                                       const std::string& upload_id);

struct ListedPart {
  std::optional<int32_t> part_number;
  std::optional<std::string> etag;
  std::optional<int64_t> size;
};
struct ListPartsOutput {
  std::vector<ListedPart> parts;
  bool is_truncated = false;
  std::optional<std::string> next_part_number_marker;
};

// One page of ListParts, from after `marker` when given.
S3Outcome<ListPartsOutput> list_parts(const S3Client& client, const std::string& bucket, const std::string& key,
                                      const std::string& upload_id, const std::optional<std::string>& marker);

}  // namespace fw::s3::client
