// The bulk copy job: a selection of objects and folders copied to a bucket
// and prefix of the same or another connection, four objects at a time; by
// the store itself where it can, otherwise streamed through the program with
// the object's headers, metadata and tags.
#include <ctime>
#include <thread>

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/client/s3_xml.hpp"
#include "s3/s3_bulk.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_resumable.hpp"
#include "s3/s3_upload.hpp"

namespace fw::s3 {

namespace {

// 5 GiB (5 × 1024³ bytes), the most a single CopyObject accepts. Larger objects are streamed even
// within one connection.
constexpr uint64_t kServerCopyLimit = 5368709120ull;

// A key ending in "/" stands for everything below that prefix; `base` is the leading part cut from
// each key before the target prefix goes in front.
struct CopySource {
  std::optional<std::string> conn;
  std::string bucket;
  std::string base;
  std::vector<std::string> keys;
};
// `prefix` is joined to the relative key as it stands, with no separator added. Without
// `overwrite`, objects already at the target are skipped.
struct CopyTarget {
  std::optional<std::string> conn;
  std::string bucket;
  std::string prefix;
  bool overwrite = false;
};

// strptime answers null on a mismatch, else the first unread character, so the check for the
// terminator also refuses trailing text.
bool is_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return end && *end == '\0';
}

// Content headers and user metadata of a GetObject answer, as the target
// request carries them.
client::HeaderPairs carried_headers(const client::HeaderPairs& answer) {
  client::HeaderPairs out;
  // The names are compared in lower case. Headers not matched here are dropped, and so is an
  // Expires value that is not a full HTTP date.
  for (const auto& [name, value] : answer) {
    if (name == "content-type")
      out.emplace_back("Content-Type", value);
    else if (name == "cache-control")
      out.emplace_back("Cache-Control", value);
    else if (name == "content-disposition")
      out.emplace_back("Content-Disposition", value);
    else if (name == "content-encoding")
      out.emplace_back("Content-Encoding", value);
    else if (name == "content-language")
      out.emplace_back("Content-Language", value);
    else if (name == "expires" && is_http_date(value))
      out.emplace_back("Expires", value);
    else if (name.starts_with("x-amz-meta-"))
      out.emplace_back(name, value);
  }
  return out;
}

CopySource read_json(const json::Json& v, json::Tag<CopySource>) {
  json::RecordReader r(v, "struct CopySource", {"conn", "bucket", "base", "keys"});
  CopySource s;
  s.conn = r.optional<std::string>("conn");
  s.bucket = r.required<std::string>("bucket");
  s.base = r.required<std::string>("base");
  s.keys = r.required<std::vector<std::string>>("keys");
  r.finish();
  return s;
}
CopyTarget read_json(const json::Json& v, json::Tag<CopyTarget>) {
  json::RecordReader r(v, "struct CopyTarget", {"conn", "bucket", "prefix", "overwrite"});
  CopyTarget t;
  t.conn = r.optional<std::string>("conn");
  t.bucket = r.required<std::string>("bucket");
  t.prefix = r.required<std::string>("prefix");
  t.overwrite = r.required<bool>("overwrite");
  r.finish();
  return t;
}

}  // namespace

// Best effort: a failed read ends quietly and the result of the write is discarded, so an object
// counts as copied even when its tags did not follow.
void copy_object_tags(const client::S3Client& source, const std::string& source_bucket, const std::string& source_key,
                      const client::S3Client& target, const std::string& target_bucket, const std::string& target_key) {
  auto tags = client::get_object_tagging(source, source_bucket, source_key);
  if (!tags || tags->empty()) return;
  (void)client::put_object_tagging(target, target_bucket, target_key, *tags);
}

// Streams one object from the source to the target: one PutObject below
// one part, otherwise a multipart upload sent part by part. The part size
// grows with the listed size so that no object needs more than 10,000 parts.
Status multipart_upload_stream(const client::S3Client& source, const std::string& source_bucket,
                               const std::string& source_key, uint64_t listed_size, const client::S3Client& target,
                               const std::string& target_bucket, const std::string& target_key,
                               BulkProgressTracker& tracker, const std::atomic<bool>& cancel) {
  // The listed size only picks the part size. Whether a multipart upload starts depends on the
  // bytes that really arrive.
  const uint64_t part_size = resumable_part_size(listed_size);
  std::string buffer;
  buffer.reserve(1 << 20);
  client::HeaderPairs headers;
  // Set once the first full part is buffered. Later steps read it to choose between a plain
  // PutObject and completing or aborting an upload.
  std::optional<std::string> upload_id;
  std::vector<client::CompletedPart> parts;
  // Holds a failure raised inside on_body, to tell it from a failed read of the source.
  std::optional<std::string> error;

  // Needs upload_id to be set. Numbers follow parts.size(), so they start at 1, have no gaps and
  // leave `parts` in the ascending order CompleteMultipartUpload demands. A failed part is not
  // added.
  auto send_part = [&](std::string body) -> Status {
    int32_t n = static_cast<int32_t>(parts.size() + 1);
    // Taken before the body is moved into the request.
    uint64_t len = body.size();
    auto etag = client::upload_part(target, target_bucket, target_key, *upload_id, n, std::move(body));
    if (!etag) return fail("writing part " + std::to_string(n) + " failed: " + client::sdk_error_chain(etag.error()));
    parts.push_back({*etag, n});
    tracker.update([&](BulkProgress& p) { p.bytes_done += len; }, false);
    return {};
  };

  client::SendOptions options;
  // on_body passes these headers to create_multipart_upload, so they must be in place before the
  // first full part.
  options.on_head = [&](const client::HeaderPairs& answer) -> Status {
    headers = carried_headers(answer);
    return {};
  };
  options.on_body = [&](std::string_view chunk) -> Status {
    buffer.append(chunk);
    // One chunk may fill several parts: with 8 MiB parts and 20 MiB buffered, two parts go out and
    // 4 MiB wait. An object of exactly one part also takes the multipart path and leaves the
    // buffer empty.
    while (buffer.size() >= part_size) {
      if (!upload_id) {
        auto created = client::create_multipart_upload(target, target_bucket, target_key, headers);
        if (!created)
          error = "could not start the upload: " + client::sdk_error_chain(created.error());
        else if (!*created)
          error = "the target returned no upload id";
        if (error) return fail(*error);
        upload_id = **created;
      }
      // Looked at once per full part. The upload exists by now, so recording the error is what
      // leads to the abort further down.
      if (cancel.load(std::memory_order_relaxed)) {
        error = "cancelled";
        return fail(*error);
      }
      std::string part = buffer.substr(0, part_size);
      buffer.erase(0, part_size);
      if (auto s = send_part(std::move(part)); !s) {
        error = s.message();
        return fail(*error);
      }
    }
    return {};
  };
  auto r = client::get_object_streamed(source, source_bucket, source_key, std::nullopt, options);
  // Without an abort the store would keep the parts already sent. Its own result is ignored so
  // that the first failure is the one reported.
  auto abort_upload = [&] {
    if (upload_id) (void)client::abort_multipart_upload(target, target_bucket, target_key, *upload_id);
  };
  // Tested before `r`, so that a target failure or a cancel keeps its own text instead of
  // appearing as "reading failed".
  if (error) {
    abort_upload();
    return fail(*error);
  }
  if (!r) {
    abort_upload();
    return fail("reading failed: " + client::sdk_error_chain(r.error()));
  }
  // The source ended before one part was full, so the buffer holds the whole object, possibly zero
  // bytes.
  if (!upload_id) {
    uint64_t len = buffer.size();
    auto put = client::put_object(target, target_bucket, target_key, std::move(buffer), headers);
    if (!put) return fail("writing failed: " + client::sdk_error_chain(put.error()));
    tracker.update([&](BulkProgress& p) { p.bytes_done += len; }, false);
  } else {
    // The remainder may be shorter than the other parts, which S3 allows for the last one only. It
    // is empty when the length is an exact multiple of the part size.
    if (!buffer.empty()) {
      if (auto s = send_part(std::move(buffer)); !s) {
        abort_upload();
        return s;
      }
    }
    auto done = client::complete_multipart_upload(target, target_bucket, target_key, *upload_id, parts);
    if (!done) return fail("finishing the upload failed: " + client::sdk_error_chain(done.error()));
  }
  // Tags can only be set on an existing object, hence after the write has finished.
  copy_object_tags(source, source_bucket, source_key, target, target_bucket, target_key);
  return {};
}

// Expands the selection into one flat list first, then copies it. A failure while listing ends the
// job before anything is written, whereas a failure of a single object is recorded and the others
// go on.
Result<Json> s3_copy_objects(Call& call) {
  auto source = call.arg<CopySource>("source");
  auto target = call.arg<CopyTarget>("target");
  auto job_id = call.arg<std::string>("job");
  auto progress = call.channel("onProgress");
  auto& connections = call.state<S3ConnectionMap>();
  // Both references are held until the job ends, so disconnecting meanwhile does not destroy a
  // service in use.
  FW_TRY(auto from, connection_for(connections, source.conn));
  FW_TRY(auto to, connection_for(connections, target.conn));
  // Compares normalised ids, so an absent `conn` equals "default". Two different ids are streamed
  // even if they reach the same store.
  const bool server_side = connection_id(source.conn) == connection_id(target.conn);
  auto guard = job_register(call.state<S3JobTable>(), job_id);
  BulkProgressTracker tracker(progress);
  tracker.update([](BulkProgress& p) { p.listing = true; }, true);

  std::vector<ListedObject> items;
  for (const auto& key : source.keys) {
    // The empty test must come first, because back() on an empty string is undefined.
    if (!key.empty() && key.back() == '/') {
      FW_TRY(auto listed, list_prefix_all(from->client(), source.bucket, key, guard->flag()));
      items.insert(items.end(), listed.begin(), listed.end());
    } else {
      auto head = client::head_object(from->client(), source.bucket, key);
      if (!head) return fail(key + ": " + client::sdk_error_chain(head.error()));
      // Stays 0 when the length is missing, negative or not a number (stoll throws). The size
      // feeds the totals, the part size and the choice of a server-side copy.
      uint64_t size = 0;
      if (auto len = head->header("content-length")) {
        try {
          long long v = std::stoll(std::string(*len));
          if (v > 0) size = static_cast<uint64_t>(v);
        } catch (...) {
        }
      }
      items.push_back({key, size});
    }
    tracker.update([&](BulkProgress& p) { p.files_total = items.size(); }, false);
  }
  uint64_t total = 0;
  for (const auto& o : items) total += o.size;
  tracker.update(
      [&](BulkProgress& p) {
        p.listing = false;
        p.files_total = items.size();
        p.bytes_total = total;
      },
      true);
  fw::log::info("fennowick::s3::s3_copy", "Copying " + std::to_string(items.size()) + " objects (" +
                                              std::to_string(total) + " bytes) from " + source.bucket + "/" +
                                              source.base + " to " + target.bucket + "/" + target.prefix + " (" +
                                              (server_side ? "server side" : "streamed") + ")");

  std::mutex mutex;
  std::vector<BulkFailure> failures;
  // Workers call this concurrently, so the list grows under the mutex, which is released before
  // the tracker is updated.
  auto record = [&](const std::string& key, std::string error) {
    {
      std::lock_guard lock(mutex);
      failures.push_back({key, std::move(error)});
    }
    tracker.update([](BulkProgress& p) { ++p.failed; }, false);
  };
  // Each object that is started ends as skipped, failed or done. After a cancel the remaining ones
  // return here uncounted.
  auto copy_one = [&](const ListedObject& item) {
    if (guard->cancelled()) return;
    std::string_view rel = item.key;
    // With base "photos/" and prefix "backup/", "photos/2024/a.jpg" becomes "backup/2024/a.jpg". A
    // key outside the base keeps its full name.
    if (rel.starts_with(source.base)) rel.remove_prefix(source.base.size());
    const std::string dest = target.prefix + std::string(rel);
    if (!target.overwrite) {
      auto head = client::head_object(to->client(), target.bucket, dest);
      if (head) {
        tracker.update(
            [&](BulkProgress& p) {
              ++p.skipped;
              // Skipped bytes count as done, since bytes_total includes them.
              p.bytes_done += item.size;
            },
            false);
        return;
      }
      const auto& e = head.error();
      // An answer to HEAD has no body, so a missing object may show only as status 404 without a
      // code. Other errors, such as 403, must not pass for absence, or an existing object could be
      // overwritten against the caller's wish.
      bool absent = (e.status && *e.status == 404) || (e.code && (*e.code == "NotFound" || *e.code == "NoSuchKey"));
      if (!absent) return record(item.key, "could not check the target: " + client::sdk_error_chain(e));
    }
    // The store moves the data itself, so progress jumps by the whole size at once.
    if (server_side && item.size <= kServerCopyLimit) {
      auto copied = client::copy_object(to->client(), target.bucket,
                                        source.bucket + "/" + encode_copy_source_key(item.key), dest);
      if (!copied) return record(item.key, client::sdk_error_chain(copied.error()));
      tracker.update(
          [&](BulkProgress& p) {
            p.bytes_done += item.size;
            ++p.files_done;
          },
          false);
      return;
    }
    auto streamed = multipart_upload_stream(from->client(), source.bucket, item.key, item.size, to->client(),
                                            target.bucket, dest, tracker, guard->flag());
    if (!streamed) return record(item.key, streamed.message());
    // Only the file is counted here; the stream has already added its bytes.
    tracker.update([](BulkProgress& p) { ++p.files_done; }, false);
  };
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic counter gives each index to one worker. With five items, four workers take 0 to 3
    // and the first to finish takes 4.
    for (size_t i = next++; i < items.size(); i = next++) copy_one(items[i]);
  };
  // The test for zero keeps workers - 1 from wrapping round when the selection turned out empty.
  if (size_t workers = std::min<size_t>(4, items.size()); workers > 0) runtime::share_work(workers - 1, worker);
  BulkProgress snap = tracker.snapshot();
  tracker.update([](BulkProgress&) {}, true);
  bool cancelled = guard->cancelled();
  std::lock_guard lock(mutex);
  return bulk_result_json(snap, failures, cancelled);
}

}  // namespace fw::s3
