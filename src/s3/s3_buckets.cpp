// Creating and deleting whole buckets, emptying them first on request.
#include "app/log.hpp"
#include "base/utf8.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

// Log target passed with each message this code writes.
constexpr std::string_view kLog = "fennowick::s3::s3_service";

// The first failure a DeleteObjects answer lists, as a sentence.
std::string delete_failure(const client::DeleteObjectsOutput::Failed& f, const std::string& bucket) {
  // An entry without a key still gives a readable sentence, "Could not delete an object in …".
  std::string what = f.key.empty() ? "an object" : f.key;
  // The message wins, then the code, then "refused"; an empty text counts as missing. A failure
  // with an empty message and code "AccessDenied" ends in ": AccessDenied".
  std::string reason = f.message && !f.message->empty() ? *f.message : f.code && !f.code->empty() ? *f.code : "refused";
  return "Could not delete " + what + " in " + bucket + ": " + reason;
}

}  // namespace

// Cuts `ids` into runs of at most kDeleteBatch and sends one request per run, so 2 * kDeleteBatch
// + 1 ids take three requests, the last with a single id. The first failure ends the work; batches
// sent before it stay deleted and their count is not answered. An empty list sends nothing and
// answers 0.
Result<uint64_t> delete_batch(const S3Service& service, const std::string& bucket,
                              std::vector<client::ObjectIdentifier> ids) {
  uint64_t count = 0;
  for (size_t start = 0; start < ids.size(); start += kDeleteBatch) {
    size_t end = std::min(ids.size(), start + kDeleteBatch);
    // The ids are moved, not copied, so this stretch of `ids` must not be read again; later code
    // uses `batch`.
    std::vector<client::ObjectIdentifier> batch(std::make_move_iterator(ids.begin() + start),
                                                std::make_move_iterator(ids.begin() + end));
    auto r = client::delete_objects(service.client(), bucket, batch, true);
    if (!r) return fail("Deleting objects in " + bucket + " failed: " + client::sdk_error_description(r.error()));
    // A request that succeeds as a whole can still list objects it refused, so both the result and
    // its error list have to be checked.
    if (!r->errors.empty()) return fail(delete_failure(r->errors.front(), bucket));
    count += batch.size();
  }
  return count;
}

Status create_bucket(const S3Service& service, const std::string& raw_name) {
  std::string bucket(trim_unicode_white_space(raw_name));
  fw::log::info(kLog, "Creating bucket " + bucket);
  // AWS wants the region named except in us-east-1; other stores take none.
  std::optional<std::string> constraint;
  // An empty region is left out too, so no blank constraint is sent.
  if (!service.endpoint() && service.region() != "us-east-1" && !service.region().empty())
    constraint = service.region();
  auto r = client::create_bucket(service.client(), bucket, constraint);
  if (!r) return fail("Could not create bucket \"" + bucket + "\": " + client::sdk_error_message(r.error()));
  return {};
}

// Optionally empties the bucket, then deletes it and answers how many objects and versions went
// first, 0 when `empty_first` is false. Nothing is rolled back: when a later step fails, what was
// removed stays removed.
Result<uint64_t> delete_bucket(const S3Service& service, const std::string& raw_name, bool empty_first) {
  std::string bucket(trim_unicode_white_space(raw_name));
  const client::S3Client& c = service.client();
  uint64_t removed = 0;
  if (empty_first) {
    bool versions_listed = false;
    client::ListObjectVersionsInput in{bucket};
    while (true) {
      auto page = client::list_object_versions(c, in);
      if (!page) {
        // Without a key marker this is normally the first page, so nothing is deleted yet and the
        // plain key listing can take over. Once a key marker has been followed, version listing is
        // known to work and the error is reported.
        if (!in.key_marker) break;  // no version listing here: empty by keys instead
        return fail("Listing versions in " + bucket + " failed: " + client::sdk_error_description(page.error()));
      }
      std::vector<client::ObjectIdentifier> ids;
      // Delete markers are removed along with versions, because a versioned bucket that still
      // holds either is not empty for S3.
      for (const auto* list : {&page->versions, &page->delete_markers})
        for (const auto& v : *list)
          if (v.key) ids.push_back({*v.key, v.version_id});
      FW_TRY(uint64_t n, delete_batch(service, bucket, std::move(ids)));
      removed += n;
      if (!page->is_truncated) {
        versions_listed = true;
        break;
      }
      // Both markers move together: one key's versions may be split over two pages, and the key
      // alone would not say where to resume.
      in.key_marker = page->next_key_marker;
      in.version_id_marker = page->next_version_id_marker;
      if (!in.key_marker && !in.version_id_marker) {
        versions_listed = true;  // a truncated page without markers cannot be followed
        break;
      }
    }
    if (!versions_listed) {
      client::ListObjectsV2Input list{bucket};
      while (true) {
        auto page = client::list_objects_v2(c, list);
        if (!page) return fail("Listing " + bucket + " failed: " + client::sdk_error_description(page.error()));
        std::vector<client::ObjectIdentifier> ids;
        // No version id is given here, as this path runs when versions could not be listed.
        for (const auto& o : page->contents)
          if (o.key) ids.push_back({*o.key, std::nullopt});
        FW_TRY(uint64_t n, delete_batch(service, bucket, std::move(ids)));
        removed += n;
        if (!page->is_truncated || !page->next_continuation_token) break;
        list.continuation_token = page->next_continuation_token;
      }
    }
    // Unfinished uploads do not appear among the objects. Errors from listing or aborting them are
    // not reported; the bucket deletion below gives the final answer.
    if (auto uploads = client::list_multipart_uploads(c, bucket)) {
      for (const auto& u : uploads->uploads)
        if (u.key && u.upload_id) (void)client::abort_multipart_upload(c, bucket, *u.key, *u.upload_id);
    }
  }
  fw::log::info(kLog,
                "Deleting bucket " + bucket + " (" + std::to_string(removed) + " objects and versions removed first)");
  auto r = client::delete_bucket(c, bucket);
  if (r) return removed;
  // This one code gets its own sentence, since the user can act on it by ticking the box that sets
  // `empty_first`.
  if (r.error().code.value_or("") == "BucketNotEmpty")
    return fail("\"" + bucket + "\" is not empty. Tick \"Delete everything in it first\" to empty it, then delete it.");
  return fail("Could not delete bucket \"" + bucket + "\": " + client::sdk_error_description(r.error()));
}

Result<Json> s3_create_bucket(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(create_bucket(*service, bucket));
  return Json(nullptr);
}

// Answers the number of removed objects and versions, which the interface can show.
Result<Json> s3_delete_bucket(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto empty_first = call.arg<bool>("emptyFirst");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(uint64_t removed, delete_bucket(*service, bucket, empty_first));
  return Json(removed);
}

}  // namespace fw::s3
