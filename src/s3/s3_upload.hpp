#pragma once
// S3 transfers: single downloads to a local path, the browser's multipart
// upload sessions, the bulk-job table with its cancel flags, the existing-key
// check and the listing of local files to upload.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "s3/client/multipart.hpp"
#include "s3/s3_state.hpp"

namespace fw::s3 {

// One browser multipart upload; the session id is the store's upload id.
struct UploadSession {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::vector<client::CompletedPart> parts;  // one entry per part number
};

// The size the interface cuts its uploads into.
inline constexpr uint64_t kBrowserPartSize = 8ull << 20;

// User metadata pairs as sent to the store: names trimmed and lower-cased,
// empty names dropped, a later pair replacing an earlier one of the same
// name; none when nothing is left.
std::optional<std::map<std::string, std::string>> normalize_metadata(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Reads a part number header: optional sign, digits, signed 32-bit.
std::optional<int32_t> parse_part_number(std::string_view text);

// Records a confirmed part; a number already recorded is replaced, so a
// re-sent part never yields two entries for one number at completion.
void record_part(std::vector<client::CompletedPart>& parts, client::CompletedPart part);

struct DownloadResult {
  std::string path;
  uint64_t size = 0;
  std::string content_type;
};

// Streams one object (or version) to `path` through "{path}.part"; sends
// {receivedBytes, totalBytes} on `progress` when given.
Result<DownloadResult> download_to_file(S3ConnectionMap& map, const std::optional<std::string>& conn,
                                        const std::string& bucket, const std::string& key,
                                        const std::optional<std::string>& version_id, const std::string& path,
                                        const std::optional<Channel>& progress);

// What a bulk job holds while it runs: its id, the table and its cancel
// flag. The id leaves the table when the guard goes.
class BulkJobGuard {
 public:
  BulkJobGuard(std::string id, S3JobTable& table, std::shared_ptr<std::atomic<bool>> flag);
  ~BulkJobGuard();
  BulkJobGuard(const BulkJobGuard&) = delete;
  BulkJobGuard& operator=(const BulkJobGuard&) = delete;
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::string id_;
  S3JobTable* table_;  // managed state: lives for the whole run
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Registers a job under its id with a fresh flag (replacing an older entry).
std::unique_ptr<BulkJobGuard> job_register(S3JobTable& table, const std::string& id);
// Removes an id from the table; an unknown id is no error.
void job_table_remove(S3JobTable& table, const std::string& id);
// Sets the flag of the id's job; an unknown id is ignored.
void job_cancel(S3JobTable& table, const std::string& id);

// One entry of the local listing: full path, name under the picked item's
// folder ("/"-joined), size.
struct LocalFileEntry {
  std::string path;
  std::string name;
  uint64_t size = 0;
};
Result<std::vector<LocalFileEntry>> local_files_blocking(const std::string& dir);

// Handlers.
Result<Json> s3_download_to_path(Call& call);
Result<Json> s3_upload_begin(Call& call);
Result<Json> s3_upload_part(Call& call);
Result<Json> s3_upload_finish(Call& call);
Result<Json> s3_upload_abort(Call& call);
Result<Json> s3_job_cancel(Call& call);
Result<Json> s3_existing_keys(Call& call);
Result<Json> s3_local_files(Call& call);

}  // namespace fw::s3
