/*
 * Connects the S3 command names to the code that serves them. A typical handler reads its
 * arguments from the Call, looks up the service stored for the optional `conn`, calls it and turns
 * the result into JSON, passing a failure on at once. s3_connect has to succeed first, since it
 * puts the service into the S3ConnectionMap that the others search. The archive commands fetch an
 * object into memory and give its bytes to the readers of s3_archive.hpp. commands() exposes the
 * table that joins these handlers with those declared in other headers.
 */
#include "s3/s3_commands.hpp"

#include "app/log.hpp"
#include "app/text.hpp"
#include "http/url.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_archive.hpp"
#include "s3/s3_bulk.hpp"
#include "s3/s3_resumable.hpp"
#include "s3/s3_upload.hpp"
#include "s3/sso_cache.hpp"

namespace fw::s3 {

namespace {

// Log target passed with each message this code writes.
constexpr std::string_view kLog = "fennowick::s3::s3_commands";

// The log form of an optional text: None, or Some("…") with quotes,
// backslashes and control characters escaped.
std::string debug_option(const std::optional<std::string>& v) { return v ? "Some(" + debug_quote(*v) + ")" : "None"; }

// Why a scoped bucket failed its HeadBucket.
std::string head_bucket_reason(const client::S3Error& e) {
  // The status alone decides here, since a HEAD answer has no body that could explain the error.
  // 403 and 404 get sentences of their own, another status such as 500 reads "HTTP 500", and an
  // error without a status falls back to the client's message.
  if (e.status) {
    if (*e.status == 403) return "access denied — these keys do not cover it";
    if (*e.status == 404) return "no such bucket";
    return "HTTP " + std::to_string(*e.status);
  }
  return client::sdk_error_message(e);
}

}  // namespace

// Proves that the credentials work and answers the sentence shown to the user. Without named
// buckets it lists them all; with named ones it probes each in turn and stops at the first that
// fails, so keys that may not list buckets can still connect.
Result<std::string> check_connection(const S3Service& service) {
  if (service.buckets().empty()) {
    auto buckets = service.list_buckets();
    if (!buckets) {
      std::string text = buckets.message();
      // The hint is added only for a custom endpoint; failures against AWS itself keep the plain
      // message.
      if (service.endpoint())
        text +=
            "\n\nIf these keys are scoped to specific buckets they cannot list them. Name those buckets on the "
            "connection and try again.";
      return fail(std::move(text));
    }
    fw::log::info(kLog, "Connected, found " + std::to_string(buckets->size()) + " buckets");
    return "Connected! Found " + std::to_string(buckets->size()) + " buckets";
  }
  for (const auto& bucket : service.buckets()) {
    auto head = client::head_bucket(service.client(), bucket);
    if (!head) return fail("Cannot access bucket \"" + bucket + "\": " + head_bucket_reason(head.error()));
  }
  size_t n = service.buckets().size();
  fw::log::info(kLog, "Connected, scoped to " + std::to_string(n) + " bucket(s)");
  // One bucket reads "Scoped to 1 bucket", three read "Scoped to 3 buckets".
  return "Connected! Scoped to " + std::to_string(n) + " bucket" + (n == 1 ? "" : "s");
}

// Builds the service, tests it and only then stores it under `conn`. The order matters: a failed
// check returns before store_connection(), so a bad attempt leaves the map as it was.
Result<std::string> connect(S3ConnectionMap& map, const S3Credentials& credentials,
                            const std::optional<std::string>& conn) {
  fw::log::info(kLog,
                "Connecting to " +
                    (credentials.endpoint ? http::strip_url_userinfo(*credentials.endpoint) : std::string("AWS S3")) +
                    " (region " + credentials.region + ")");
  std::shared_ptr<S3Service> service = build_s3_service(credentials);
  FW_TRY(std::string message, check_connection(*service));
  // Ownership moves into the map, so `service` must not be used after this line.
  store_connection(map, conn, std::move(service));
  return message;
}

namespace {

// Answers the sentence from check_connection() as a plain JSON string.
Result<Json> s3_connect(Call& call) {
  auto credentials = s3_option_arg<S3Credentials>(call, "credentials");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto message, connect(call.state<S3ConnectionMap>(), credentials, conn));
  return Json(message);
}

// Touches only the map and sends no request to the store. It answers null whether or not a
// connection was there.
Result<Json> s3_disconnect(Call& call) {
  auto conn = call.optional_arg<std::string>("conn");
  fw::log::info(kLog, "Disconnecting from S3");
  remove_connection(call.state<S3ConnectionMap>(), conn);
  return Json(nullptr);
}

// Tells whether a connection is stored, not whether the store can be reached now: no request is
// made.
Result<Json> s3_is_connected(Call& call) {
  auto conn = call.optional_arg<std::string>("conn");
  return Json(has_connection(call.state<S3ConnectionMap>(), conn));
}

Result<Json> s3_list_buckets(Call& call) {
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  // A connection scoped to named buckets answers those names without asking the store, as its keys
  // may not be allowed to list. The two other fields of each entry are unknown then and stay
  // empty.
  if (!service->buckets().empty()) {
    std::vector<S3BucketEntry> scoped;
    for (const auto& name : service->buckets()) scoped.push_back(S3BucketEntry{name, std::nullopt, std::nullopt});
    return to_json(scoped);
  }
  FW_TRY(auto buckets, service->list_buckets());
  return to_json(buckets);
}

// Answers a single page. To read on, the caller sends the continuation token of the previous
// answer in its options; no loop here follows it.
Result<Json> s3_list_objects(Call& call) {
  auto options = s3_option_arg<S3ListObjectsOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  // debug_option() keeps a missing prefix (None) apart from an empty one (Some("")) and escapes
  // control characters, so a prefix cannot break the log line.
  fw::log::info(kLog, "Listing objects in bucket " + options.bucket + " with prefix " + debug_option(options.prefix));
  FW_TRY(auto result,
         service->list_objects(options.bucket, options.prefix, options.continuation_token, options.max_keys));
  return to_json(result);
}

Result<Json> s3_delete_object(Call& call) {
  auto options = s3_option_arg<S3DeleteOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(service->delete_object(options.bucket, options.key));
  return Json(nullptr);
}

// Takes the keys of one bucket in a single call; success is null, without a count, unlike
// s3_delete_folder.
Result<Json> s3_delete_objects(Call& call) {
  auto options = s3_option_arg<S3DeleteMultipleOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(service->delete_objects(options.bucket, options.keys));
  return Json(nullptr);
}

// The key is passed on exactly as given; any rule about its form is left to the service.
Result<Json> s3_create_folder(Call& call) {
  auto options = s3_option_arg<S3CreateFolderOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(service->create_folder(options.bucket, options.folder_key));
  return Json(nullptr);
}

// Source and destination share one bucket: the options hold a single bucket name, used for both
// keys.
Result<Json> s3_copy_object(Call& call) {
  auto options = s3_option_arg<S3CopyOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(service->copy_object(options.bucket, options.source_key, options.dest_key));
  return Json(nullptr);
}

// Like s3_copy_object, this stays within one bucket.
Result<Json> s3_move_object(Call& call) {
  auto options = s3_option_arg<S3MoveOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(service->move_object(options.bucket, options.source_key, options.dest_key));
  return Json(nullptr);
}

// Unlike the other delete commands here it answers a count, wrapped in a record, because the
// caller names only a prefix and cannot know how many objects lay under it.
Result<Json> s3_delete_folder(Call& call) {
  auto options = s3_option_arg<S3DeleteFolderOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(uint64_t deleted, service->delete_folder(options.bucket, options.prefix));
  return to_json(S3DeleteFolderResult{deleted});
}

// The answer is a bare string. Whoever holds a presigned URL can use it until it expires, so it is
// kept out of the log.
Result<Json> s3_get_presigned_url(Call& call) {
  auto options = s3_option_arg<S3PresignedUrlOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto url, service->presigned_url(options.bucket, options.key, options.expires_in_secs));
  return Json(url);
}

// Number of entries listed when the caller sets no `max_entries`; the ZIP, 7z and tar commands
// share it.
constexpr uint64_t kDefaultMaxEntries = 200;
// 50 * 1024 * 1024 bytes, or 50 MiB. It bounds the sum of entry sizes that list_zip() reads from
// the directory, not the size of the downloaded archive.
constexpr uint64_t kDefaultZipBudget = 52428800;
// 10 * 1024 * 1024 bytes, or 10 MiB, measured on the compressed object; a larger one is not
// decompressed unless the caller raises `max_bytes`.
constexpr uint64_t kDefaultProbeLimit = 10485760;

// The archive object whole in memory, within the option's size limit.
Result<DownloadedObject> download_archive(Call& call, const S3ListArchiveOptions& options) {
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  fw::log::info(kLog, "Downloading object " + options.key + " from bucket " + options.bucket);
  FetchRequest request{options.bucket, options.key};
  request.max_size_bytes = options.max_size_bytes;
  return fetch_object(*service, request);
}

// `object` stays in scope while list_zip() reads it through a view. Two limits apply, and
// whichever is reached first ends the listing: by default 200 entries, or sizes adding up to more
// than 50 MiB.
Result<Json> s3_list_zip_entries(Call& call) {
  auto options = s3_option_arg<S3ListZipOptions>(call, "options");
  FW_TRY(auto object, download_archive(call, options));
  FW_TRY(auto listing, list_zip(object.data, options.max_entries.value_or(kDefaultMaxEntries),
                                options.max_bytes.value_or(kDefaultZipBudget)));
  return to_json(listing);
}

// Only the entry count is limited here; there is no budget of bytes as for ZIP.
Result<Json> s3_list_7z_entries(Call& call) {
  auto options = s3_option_arg<S3List7zOptions>(call, "options");
  FW_TRY(auto object, download_archive(call, options));
  FW_TRY(auto listing, list_7z_blocking(object.data, options.max_entries.value_or(kDefaultMaxEntries)));
  return to_json(listing);
}

// `max_entries` shortens the list but not the count, since list_tar() counts the entries beyond it
// too.
Result<Json> s3_list_tar_entries(Call& call) {
  auto options = s3_option_arg<S3ListTarOptions>(call, "options");
  FW_TRY(auto object, download_archive(call, options));
  // The bytes tell whether the archive is compressed, whatever its key or
  // content type say.
  FW_TRY(auto listing, list_tar(object.data, options.max_entries.value_or(kDefaultMaxEntries)));
  return to_json(listing);
}

// The decompressed size of a gzip object; null for an object larger than
// `max_bytes`, which is not decompressed.
Result<Json> s3_probe_gzip(Call& call) {
  auto options = s3_option_arg<S3ProbeGzipOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  fw::log::info(kLog, "Downloading object " + options.key + " from bucket " + options.bucket);
  FetchRequest request{options.bucket, options.key};
  // Two limits with different outcomes: `max_size_bytes` is the general limit of a fetch, while
  // `skip_above` marks the object as oversize and lets the command succeed.
  request.max_size_bytes = options.max_size_bytes;
  request.skip_above = options.max_bytes.value_or(kDefaultProbeLimit);
  FW_TRY(auto object, fetch_object(*service, request));
  // Must come before the size is computed, because an oversize object is not meant to be
  // decompressed. With the default limit, a 12 MiB object answers null rather than an error.
  if (object.oversize) return to_json(S3GzipProbeResult{std::nullopt});
  // Handled by hand instead of with FW_TRY so that the reason gets its prefix, as in "Failed to
  // decompress gzip: it is cut short".
  auto size = gzip_uncompressed_size(object.data);
  if (!size) return fail("Failed to decompress gzip: " + size.message());
  return to_json(S3GzipProbeResult{*size});
}

// Joins each command name with its handler. The names are what callers use, so renaming one breaks
// them even though the code still compiles. Handlers local to this code have to be defined above
// the table, and a new one cannot be reached through commands() until it has a row here.
constexpr CommandSpec kCommands[] = {
    {"s3_bucket_versioning", CommandKind::Async, s3_bucket_versioning},
    {"s3_list_object_versions", CommandKind::Async, s3_list_object_versions},
    {"s3_restore_object_version", CommandKind::Async, s3_restore_object_version},
    {"s3_delete_object_version", CommandKind::Async, s3_delete_object_version},
    {"s3_walk_prefix", CommandKind::Async, s3_walk_prefix},
    {"sso_cache_list", CommandKind::Async, sso_cache_list_handler},
    {"sso_list_accounts", CommandKind::Async, sso_list_accounts_handler},
    {"sso_list_account_roles", CommandKind::Async, sso_list_account_roles_handler},
    {"sso_get_role_credentials", CommandKind::Async, sso_get_role_credentials_handler},
    {"s3_bucket_lifecycle", CommandKind::Async, s3_bucket_lifecycle},
    {"s3_prefix_hidden_storage", CommandKind::Async, s3_prefix_hidden_storage},
    {"s3_object_details", CommandKind::Async, s3_object_details},
    {"s3_update_object_metadata", CommandKind::Async, s3_update_object_metadata},
    {"s3_put_object_tags", CommandKind::Async, s3_put_object_tags},
    {"s3_create_bucket", CommandKind::Async, s3_create_bucket},
    {"s3_delete_bucket", CommandKind::Async, s3_delete_bucket},
    {"s3_get_object_bytes", CommandKind::Async, s3_get_object_bytes},
    {"s3_zip_entry", CommandKind::Async, s3_zip_entry},
    {"s3_gunzip_object", CommandKind::Async, s3_gunzip_object},
    {"s3_list_zip_entries", CommandKind::Async, s3_list_zip_entries},
    {"s3_list_7z_entries", CommandKind::Async, s3_list_7z_entries},
    {"s3_list_tar_entries", CommandKind::Async, s3_list_tar_entries},
    {"s3_probe_gzip", CommandKind::Async, s3_probe_gzip},
    {"s3_connect", CommandKind::Async, s3_connect},
    {"s3_disconnect", CommandKind::Async, s3_disconnect},
    {"s3_is_connected", CommandKind::Async, s3_is_connected},
    {"s3_list_buckets", CommandKind::Async, s3_list_buckets},
    {"s3_bucket_region", CommandKind::Async, s3_bucket_region},
    {"s3_list_objects", CommandKind::Async, s3_list_objects},
    {"s3_delete_object", CommandKind::Async, s3_delete_object},
    {"s3_delete_objects", CommandKind::Async, s3_delete_objects},
    {"s3_create_folder", CommandKind::Async, s3_create_folder},
    {"s3_copy_object", CommandKind::Async, s3_copy_object},
    {"s3_move_object", CommandKind::Async, s3_move_object},
    {"s3_delete_folder", CommandKind::Async, s3_delete_folder},
    {"s3_get_presigned_url", CommandKind::Async, s3_get_presigned_url},
    {"s3_download_to_path", CommandKind::Async, s3_download_to_path},
    {"s3_upload_begin", CommandKind::Async, s3_upload_begin},
    {"s3_upload_part", CommandKind::Async, s3_upload_part},
    {"s3_upload_finish", CommandKind::Async, s3_upload_finish},
    {"s3_upload_abort", CommandKind::Async, s3_upload_abort},
    {"s3_job_cancel", CommandKind::Async, s3_job_cancel},
    {"s3_existing_keys", CommandKind::Async, s3_existing_keys},
    {"s3_local_files", CommandKind::Async, s3_local_files},
    {"s3_upload_path", CommandKind::Async, s3_upload_path},
    {"s3_pending_uploads", CommandKind::Async, s3_pending_uploads},
    {"s3_discard_upload", CommandKind::Async, s3_discard_upload},
    {"s3_download_folder", CommandKind::Async, s3_download_folder},
    {"s3_download_zip", CommandKind::Async, s3_download_zip},
    {"s3_copy_objects", CommandKind::Async, s3_copy_objects},
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run
// and the caller need not copy it.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::s3
