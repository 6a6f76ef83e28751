#pragma once
// Resumable uploads of local files: one state file per unfinished multipart
// upload in `<data dir>/s3-uploads` (0600, no secret: the target is the
// endpoint without any user name or password), and the upload itself, four
// parts at a time, continuing what a cancelled, failed or interrupted call
// left at the store.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "s3/s3_options.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3 {

struct UploadState {
  std::string id;
  std::string target;
  std::string bucket;
  std::string key;
  std::string path;
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  std::string upload_id;
  uint64_t part_size = 0;
  uint64_t started_ms = 0;
};

// The service a connection talks to: its endpoint (without user info), or "aws".
std::string connection_target(const S3Service& service);

Result<std::filesystem::path> uploads_dir();
std::string upload_state_id(const std::string& target, const std::string& bucket, const std::string& key,
                            const std::string& path);
std::optional<UploadState> load_upload_state(const std::filesystem::path& dir, const std::string& id);
Status save_upload_state(const std::filesystem::path& dir, const UploadState& state);
void remove_upload_state(const std::filesystem::path& dir, const std::string& id);

std::string upload_state_text(const UploadState& state);
std::optional<UploadState> parse_upload_state(std::string_view text);

// The part size for a file of `size` bytes: whole MiB, at least 8 MiB, at
// most 9,000 parts.
uint64_t resumable_part_size(uint64_t size);

struct UploadPathResult {
  bool completed = false;
  uint64_t resumed_bytes = 0;
};

struct UploadPathRequest {
  std::string bucket;
  std::string key;
  std::string path;
  std::optional<std::string> content_type;
  std::optional<ObjectHeaders> headers;
  std::optional<std::vector<Pair>> metadata;
};

Result<UploadPathResult> resumable_upload_task(const S3Service& service, const std::string& target,
                                               const std::filesystem::path& dir, const UploadPathRequest& request,
                                               const std::atomic<bool>& cancel, const std::optional<Channel>& progress);

Result<Json> s3_upload_path(Call& call);
Result<Json> s3_pending_uploads(Call& call);
Result<Json> s3_discard_upload(Call& call);

}  // namespace fw::s3
