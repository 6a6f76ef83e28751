// Versioning of a bucket and the versions of one object: the state, the
// history newest first, restoring an older version, deleting one for good.
#include <algorithm>

#include "app/log.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/client/s3_xml.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

// The log target for the warnings and notes of the free functions below.
constexpr std::string_view kLog = "fennowick::s3::s3_service";

// Strips each leading and trailing double quote, since S3 sends an ETag wrapped in them: "\"abc\""
// becomes "abc". Checking for empty before each step lets a text made only of quotes end as an
// empty string.
std::string unquoted(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Answers the bucket's Status text, "NotEnabled" or "Unknown", and fails only when the store could
// not be reached. Callers must therefore treat "Unknown" as a normal answer: it covers a store
// that replied with an error as well as a reply that could not be read.
Result<std::string> bucket_versioning(const S3Service& service, const std::string& bucket) {
  client::S3Request req;
  req.operation = "GetBucketVersioning";
  req.bucket = bucket;
  // A query name without a value: the bare "versioning" is what makes S3 answer the bucket's
  // versioning state instead of a listing.
  req.query.emplace_back("versioning", std::nullopt);
  auto r = service.client().send(req);
  std::optional<client::S3Error> error;
  if (r) {
    // S3 leaves Status out for a bucket whose versioning was never set, so a well-formed document
    // without it means "NotEnabled", not an error.
    auto doc = client::parse_xml(r->body);
    if (doc && client::named(doc->document_element(), "VersioningConfiguration"))
      return client::child_text(doc->document_element(), "Status").value_or("NotEnabled");
    // An unreadable answer is dressed up as a Response error so that it takes the same path as a
    // store error below: it is logged and ends as "Unknown".
    client::S3Error e;
    e.kind = client::ErrorKind::Response;
    e.operation = req.operation;
    e.status = r->status;
    e.causes.push_back("the answer is not a VersioningConfiguration document");
    error = std::move(e);
  } else {
    error = r.error();
  }
  // Timeout and Dispatch mean that no usable answer came back, so nothing can be said about the
  // bucket and the caller gets a failure. Every other kind falls through to "Unknown".
  if (error->kind == client::ErrorKind::Timeout || error->kind == client::ErrorKind::Dispatch) {
    fw::log::warn(kLog,
                  "Could not reach S3 for the versioning of " + bucket + ": " + client::sdk_error_message(*error));
    return fail("network error reading the versioning of " + bucket + ": " + client::sdk_error_description(*error));
  }
  fw::log::warn(kLog, "Could not read versioning for " + bucket + ": " + client::sdk_error_message(*error));
  return std::string("Unknown");
}

Result<std::vector<S3ObjectVersionEntry>> list_key_versions(const S3Service& service, const std::string& bucket,
                                                            const std::string& key) {
  fw::log::info(kLog, "Listing versions of " + key + " in " + bucket);
  client::ListObjectVersionsInput in{bucket};
  // The listing can filter only by prefix, so asking for "a.txt" also brings back "a.txt.bak"; the
  // exact comparison in the loop drops such neighbours.
  in.prefix = key;
  auto page = client::list_object_versions(service.client(), in);
  if (!page) return fail("Failed to list versions: " + client::sdk_error_message(page.error()));
  struct Dated {
    S3ObjectVersionEntry entry;
    std::optional<client::S3Time> when;
  };
  std::vector<Dated> all;
  // Versions and delete markers arrive as two separate lists. Both go into one vector here, so
  // that the sort can interleave them into a single history.
  for (bool markers : {false, true}) {
    for (const auto& v : markers ? page->delete_markers : page->versions) {
      if (!v.key || *v.key != key) continue;
      S3ObjectVersionEntry e;
      e.key = *v.key;
      e.version_id = v.version_id.value_or("");
      e.is_latest = v.is_latest;
      e.is_delete_marker = markers;
      if (v.last_modified) e.last_modified = client::format_date_text(*v.last_modified);
      // A delete marker has no content, so its size, storage class and ETag stay unset.
      if (!markers) {
        e.size = v.size;
        e.storage_class = v.storage_class;
        if (v.etag) e.etag = unquoted(*v.etag);
      }
      // The time is kept beside the entry because the entry holds only its formatted text, while
      // the sort compares seconds and nanoseconds.
      all.push_back({std::move(e), v.last_modified});
    }
  }
  // Newest first by the instant itself; undated entries last; ties keep order.
  std::stable_sort(all.begin(), all.end(), [](const Dated& a, const Dated& b) {
    // With one side undated, the dated one goes first; with both undated neither precedes the
    // other, which keeps the ordering strict as the sort requires.
    if (!a.when || !b.when) return a.when.has_value() && !b.when.has_value();
    return std::tie(a.when->seconds, a.when->nanos) > std::tie(b.when->seconds, b.when->nanos);
  });
  std::vector<S3ObjectVersionEntry> out;
  out.reserve(all.size());
  for (auto& d : all) out.push_back(std::move(d.entry));
  return out;
}

// The key and the version id are encoded separately, so the "?versionId=" between them stays
// literal and still separates the two.
std::string version_copy_source(const std::string& bucket, const std::string& key, const std::string& version_id) {
  return bucket + "/" + encode_copy_source_key(key) + "?versionId=" + encode_copy_source_key(version_id);
}

// Restores by copying the old version onto its own key. In a versioned bucket that adds a new
// latest version and leaves the older ones, including the one copied, in the history.
Status restore_object_version(const S3Service& service, const std::string& bucket, const std::string& key,
                              const std::string& version_id) {
  auto r = client::copy_object(service.client(), bucket, version_copy_source(bucket, key, version_id), key);
  if (!r) return fail("Failed to restore that version: " + client::sdk_error_message(r.error()));
  fw::log::info(kLog, "Restored version " + version_id + " of " + key);
  return {};
}

Status delete_object_version(const S3Service& service, const std::string& bucket, const std::string& key,
                             const std::string& version_id) {
  client::S3Request req;
  req.operation = "DeleteObject";
  req.method = "DELETE";
  req.bucket = bucket;
  req.key = key;
  // Naming the version makes the deletion permanent. Without it, S3 would only put a delete marker
  // on top in a versioned bucket.
  req.query.emplace_back("versionId", version_id);
  auto r = service.client().send(req);
  if (!r) return fail("Failed to delete that version: " + client::sdk_error_message(r.error()));
  return {};
}

Result<Json> s3_bucket_versioning(Call& call) {
  auto options = s3_option_arg<BucketOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto state, bucket_versioning(*service, options.bucket));
  return Json(state);
}

Result<Json> s3_list_object_versions(Call& call) {
  auto options = s3_option_arg<ObjectVersionsOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto versions, list_key_versions(*service, options.bucket, options.key));
  return to_json(versions);
}

Result<Json> s3_restore_object_version(Call& call) {
  auto options = s3_option_arg<VersionOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(restore_object_version(*service, options.bucket, options.key, options.version_id));
  return Json(nullptr);
}

Result<Json> s3_delete_object_version(Call& call) {
  auto options = s3_option_arg<VersionOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(delete_object_version(*service, options.bucket, options.key, options.version_id));
  return Json(nullptr);
}

}  // namespace fw::s3
