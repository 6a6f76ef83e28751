/*
 * Lists the objects under a prefix and downloads them into a local folder, with the number of
 * workers capped at four. The listing is finished first, so the totals are known before the first
 * transfer; workers then draw objects from a shared index and write each one to a ".part" file
 * that is renamed when whole. One object's failure is recorded and the others go on, while a
 * failed listing ends the job. Counts live in the tracker behind its own mutex; failures and the
 * names of files being written sit in FolderJob behind another.
 */
#include "s3/s3_bulk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_upload.hpp"

namespace fw::s3 {

namespace {

constexpr std::string_view kLog = "fennowick::s3::s3_bulk";

}  // namespace

// Follows continuation tokens until a page is not truncated or brings no token. A cancelled
// listing answers the objects found so far, which looks just like a complete one, so callers must
// look at the flag themselves. A failing page discards the earlier ones.
Result<std::vector<ListedObject>> list_prefix_all(const client::S3Client& client, const std::string& bucket,
                                                  const std::string& prefix, const std::atomic<bool>& cancel) {
  std::vector<ListedObject> out;
  std::optional<std::string> token;
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return out;
    client::ListObjectsV2Input in;
    in.bucket = bucket;
    in.prefix = prefix;
    in.continuation_token = token;
    auto page = client::list_objects_v2(client, in);
    if (!page) return fail("Listing " + bucket + "/" + prefix + " failed: " + client::sdk_error_chain(page.error()));
    for (const auto& o : page->contents) {
      if (!o.key) continue;
      // Keys ending in "/" are the folder markers. The empty test comes first because back() on an
      // empty string is undefined.
      if (!o.key->empty() && o.key->back() == '/') continue;
      // A missing or negative size counts as 0, so the cast cannot turn -1 into a huge total.
      out.push_back({*o.key, o.size && *o.size > 0 ? static_cast<uint64_t>(*o.size) : 0});
    }
    if (!page->is_truncated || !page->next_continuation_token) return out;
    token = page->next_continuation_token;
  }
}

// Brackets the listing with two forced messages, so neither is held back by the throttle. If
// listing fails, the second is not sent and `listing` stays true in the tracker.
Result<ListedPrefix> list_for_job(const client::S3Client& client, const std::string& bucket, const std::string& prefix,
                                  const std::atomic<bool>& cancel, BulkProgressTracker& tracker) {
  tracker.update([](BulkProgress& p) { p.listing = true; }, true);
  ListedPrefix listed;
  FW_TRY(listed.objects, list_prefix_all(client, bucket, prefix, cancel));
  for (const auto& o : listed.objects) listed.bytes += o.size;
  tracker.update(
      [&](BulkProgress& p) {
        p.listing = false;
        p.files_total = listed.objects.size();
        p.bytes_total = listed.bytes;
      },
      true);
  return listed;
}

// Starting the clock at construction means an unforced update in the first 250 ms changes the
// counts but sends nothing.
BulkProgressTracker::BulkProgressTracker(std::optional<Channel> channel)
    : channel_(std::move(channel)), last_(std::chrono::steady_clock::now()) {}

// Copies under the lock, so the counts belong together even while workers still update them.
BulkProgress BulkProgressTracker::snapshot() {
  std::lock_guard lock(mutex_);
  return progress_;
}

// The caller must hold mutex_, as update() does; locking here again would deadlock. Without a
// channel nothing is sent, yet the counts are still kept for snapshot().
void BulkProgressTracker::send_locked() {
  if (!channel_) return;
  Json m = Json::object();
  m["listing"] = progress_.listing;
  m["filesDone"] = progress_.files_done;
  m["filesTotal"] = progress_.files_total;
  m["bytesDone"] = progress_.bytes_done;
  m["bytesTotal"] = progress_.bytes_total;
  m["skipped"] = progress_.skipped;
  m["failed"] = progress_.failed;
  channel_->send(m);
}

// Appends the name piece by piece: "a//b.txt" under "/tmp/d" gives "/tmp/d/a/b.txt", while
// "a/../b" gives none. Names such as "" or "//" have no usable piece and give none as well, so the
// folder itself is never the answer. Symbolic links are not looked at.
std::optional<std::filesystem::path> safe_local_path(const std::filesystem::path& folder, std::string_view relative) {
  std::filesystem::path out = folder;
  bool any = false;
  size_t start = 0;
  // `<=` lets the loop see the empty piece after a trailing "/"; stepping `start` past the end
  // then stops it.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view piece = relative.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == "." || piece == "..") return std::nullopt;
    out /= std::string(piece);
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

Json bulk_result_json(const BulkProgress& p, const std::vector<BulkFailure>& failures, bool cancelled) {
  Json list = Json::array();
  for (const auto& f : failures) {
    Json e = Json::object();
    e["key"] = f.key;
    e["error"] = f.error;
    list.push_back(std::move(e));
  }
  Json out = Json::object();
  out["files"] = p.files_done;
  out["bytes"] = p.bytes_done;
  out["skipped"] = p.skipped;
  out["failures"] = std::move(list);
  out["cancelled"] = cancelled;
  return out;
}

namespace {

// State shared by the workers of one download. `mutex` guards `failures` and `busy_temps`; the
// other fields are set before the workers start and only read. The pointers are borrowed and must
// outlive the job.
struct FolderJob {
  const client::S3Client* client;
  std::string bucket, prefix;
  std::filesystem::path dest;
  bool overwrite;
  const BulkJobGuard* guard;
  BulkProgressTracker* tracker;
  std::mutex mutex;
  std::vector<BulkFailure> failures;
  std::vector<std::string> busy_temps;  // temporary files being written now
};

// Releases the job's mutex before the tracker takes its own, so the two are not nested. The caller
// must not hold job.mutex, which is not recursive.
void record_failure(FolderJob& job, const std::string& key, std::string error) {
  {
    std::lock_guard lock(job.mutex);
    job.failures.push_back({key, std::move(error)});
  }
  job.tracker->update([](BulkProgress& p) { ++p.failed; }, false);
}

// Downloads one object in steps: local path, parent folders, claim on the temporary file, streamed
// body, rename. An object reached after cancellation is left out of all counts; one interrupted
// midway is recorded as a failure.
void bulk_download_object(FolderJob& job, const ListedObject& object) {
  if (job.guard->cancelled()) return;
  std::string_view rel = object.key;
  // With prefix "photos/", the key "photos/2024/a.jpg" becomes "2024/a.jpg" below the destination.
  if (rel.starts_with(job.prefix)) rel.remove_prefix(job.prefix.size());
  auto target = safe_local_path(job.dest, rel);
  if (!target) return record_failure(job, object.key, "its name is not a safe file path");
  std::error_code ec;
  if (!job.overwrite && std::filesystem::exists(*target, ec)) {
    job.tracker->update(
        [&](BulkProgress& p) {
          ++p.skipped;
          // Skipped bytes count as done, so the progress can still reach bytes_total.
          p.bytes_done += object.size;
        },
        false);
    return;
  }
  std::filesystem::path parent = target->parent_path();
  std::filesystem::create_directories(parent, ec);
  if (ec) return record_failure(job, object.key, "cannot create " + parent.string() + ": " + error_code_text(ec));

  // Keys that differ only in empty pieces map to one path: never let two
  // downloads write the same temporary file at once.
  const std::string temp = target->string() + ".part";
  {
    std::unique_lock lock(job.mutex);
    if (std::find(job.busy_temps.begin(), job.busy_temps.end(), temp) != job.busy_temps.end()) {
      // record_failure() takes the same mutex, so it must be free before the call.
      lock.unlock();
      return record_failure(job, object.key, "another object of this job is being written to the same file");
    }
    job.busy_temps.push_back(temp);
  }
  // Gives the temporary name back on every way out from here. It holds references, so it must be
  // declared after `temp`, which then outlives it.
  struct Release {
    FolderJob& job;
    const std::string& temp;
    ~Release() {
      std::lock_guard lock(job.mutex);
      job.busy_temps.erase(std::find(job.busy_temps.begin(), job.busy_temps.end(), temp));
    }
  } release{job, temp};

  FILE* file = nullptr;
  std::optional<std::string> local_error;
  bool not_opened = false;  // the copy could not be opened: there is nothing to remove
  client::SendOptions options;
  // The file is opened only when the answer's head arrives, so a request refused before that
  // leaves no empty ".part" file.
  options.on_head = [&](const client::HeaderPairs&) -> Status {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid() || !(file = ::fdopen(fd.get(), "wb"))) {
      local_error = "cannot write " + temp + ": " + errno_text();
      not_opened = true;
      return fail(*local_error);
    }
    // Without this both the descriptor's owner and the stream would close the same descriptor.
    fd.release();  // the stream owns it now
    return {};
  };
  options.on_body = [&](std::string_view chunk) -> Status {
    // Checked for each chunk, so cancelling also stops a large object midway.
    if (job.guard->cancelled()) {
      local_error = "cancelled";
      return fail(*local_error);
    }
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      local_error = "writing failed: " + errno_text(errno);
      return fail(*local_error);
    }
    job.tracker->update([&](BulkProgress& p) { p.bytes_done += chunk.size(); }, false);
    return {};
  };
  auto r = client::get_object_streamed(*job.client, job.bucket, object.key, std::nullopt, options);
  // Closes the stream if it is still open, removes the partial file and records the reason.
  auto drop = [&](std::string error) {
    if (file) std::fclose(file);
    ::unlink(temp.c_str());
    record_failure(job, object.key, std::move(error));
  };
  if (!r) {
    // A failure raised in the callbacks is reported in its own words rather than as the client's
    // error for the aborted transfer.
    if (local_error) return not_opened ? (void)record_failure(job, object.key, *local_error) : drop(*local_error);
    if (file) return drop("reading failed: " + client::sdk_error_message(r.error()));
    return record_failure(job, object.key, client::sdk_error_chain(r.error()));
  }
  if (!file) return record_failure(job, object.key, "cannot write " + temp + ": no answer head");
  if (std::fflush(file) != 0) return drop("writing failed: " + errno_text(errno));
  // `file` is cleared before closing because fclose() ends the stream even when it fails, and
  // drop() would otherwise close it a second time.
  FILE* f = file;
  file = nullptr;
  if (std::fclose(f) != 0) return drop("writing failed: " + errno_text(errno));
  // Both paths lie in the same folder, so the rename replaces the target in one step and no
  // half-written file appears under the final name.
  if (::rename(temp.c_str(), target->c_str()) != 0)
    return record_failure(job, object.key, "cannot move it into place: " + errno_text(errno));
  job.tracker->update([](BulkProgress& p) { ++p.files_done; }, false);
}

}  // namespace

// Answers normally even when single objects failed or the job was cancelled; the record then
// carries the failures and the `cancelled` flag.
Result<Json> s3_download_folder(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto prefix = call.arg<std::string>("prefix");
  auto dest = call.arg<std::string>("destDir");
  auto overwrite = call.optional_arg<bool>("overwrite").value_or(false);
  auto job_id = call.arg<std::string>("job");
  auto progress = call.channel("onProgress");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  auto guard = job_register(call.state<S3JobTable>(), job_id);
  BulkProgressTracker tracker(progress);
  FW_TRY(ListedPrefix listed, list_for_job(service->client(), bucket, prefix, guard->flag(), tracker));
  const std::vector<ListedObject>& objects = listed.objects;
  const uint64_t total = listed.bytes;
  fw::log::info(kLog, "Downloading " + std::to_string(objects.size()) + " objects (" + std::to_string(total) +
                          " bytes) from " + bucket + "/" + prefix + " to " + dest);

  FolderJob job{&service->client(), bucket, prefix, dest, overwrite, guard.get(), &tracker, {}, {}, {}};
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic counter gives each index to one worker, so no object is fetched twice and a slow
    // one does not hold up the rest.
    for (size_t i = next++; i < objects.size(); i = next++) bulk_download_object(job, objects[i]);
  };
  // Ten objects give 4 workers and pass 3; two give 2 and pass 1. With none the call is left out,
  // as workers - 1 would wrap around.
  if (size_t workers = std::min<size_t>(4, objects.size()); workers > 0) runtime::share_work(workers - 1, worker);
  BulkProgress snap = tracker.snapshot();
  // An empty change with `force` sends the last counts, which the throttle may have held back.
  tracker.update([](BulkProgress&) {}, true);
  bool cancelled = guard->cancelled();
  std::lock_guard lock(job.mutex);
  return bulk_result_json(snap, job.failures, cancelled);
}

}  // namespace fw::s3
