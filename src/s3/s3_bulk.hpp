#pragma once
// What the bulk jobs share (the recursive listing of a prefix, the throttled
// progress reporter, the answer record) and the folder download job.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "s3/client/s3_client.hpp"

namespace fw::s3 {

struct ListedObject {
  std::string key;
  uint64_t size = 0;
};

// Every object under the prefix, page after page (folder markers left out);
// stops early without error once `cancel` is set.
Result<std::vector<ListedObject>> list_prefix_all(const client::S3Client& client, const std::string& bucket,
                                                  const std::string& prefix, const std::atomic<bool>& cancel);

struct BulkProgress {
  bool listing = false;
  uint64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0, skipped = 0, failed = 0;
};

struct BulkFailure {
  std::string key;
  std::string error;
};

// Sends BulkProgress on the job's channel: forced messages at once, the
// others at most every 250 ms.
class BulkProgressTracker {
 public:
  explicit BulkProgressTracker(std::optional<Channel> channel);
  template <class F>
  void update(F&& change, bool force) {
    std::lock_guard lock(mutex_);
    change(progress_);
    auto now = std::chrono::steady_clock::now();
    if (force || now - last_ >= std::chrono::milliseconds(250)) {
      last_ = now;
      send_locked();
    }
  }
  BulkProgress snapshot();

 private:
  void send_locked();
  std::optional<Channel> channel_;
  std::mutex mutex_;
  BulkProgress progress_;
  std::chrono::steady_clock::time_point last_;
};

// Every object under the prefix, as a download job starts: the tracker says
// the listing runs, then how many objects and bytes are to come.
struct ListedPrefix {
  std::vector<ListedObject> objects;
  uint64_t bytes = 0;
};
Result<ListedPrefix> list_for_job(const client::S3Client& client, const std::string& bucket, const std::string& prefix,
                                  const std::atomic<bool>& cancel, BulkProgressTracker& tracker);

// A path inside `folder` for a relative name: pieces split at "/", empty
// ones dropped, "." and ".." refused; none when unsafe or empty.
std::optional<std::filesystem::path> safe_local_path(const std::filesystem::path& folder, std::string_view relative);

Json bulk_result_json(const BulkProgress& p, const std::vector<BulkFailure>& failures, bool cancelled);

Result<Json> s3_download_folder(Call& call);

// Zip entries: the name of an object's entry (none when unsafe), and whether
// it is stored rather than deflated (already compressed formats).
std::optional<std::string> zip_entry_name(std::string_view key, std::string_view prefix);
bool zip_stores_without_compression(std::string_view name);
Result<Json> s3_download_zip(Call& call);
Result<Json> s3_copy_objects(Call& call);

}  // namespace fw::s3
