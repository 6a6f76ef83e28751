/*
 * Turns the credentials a user entered into a configured client and runs bucket and object
 * operations through it. build_s3_service cleans the input, fills in defaults and hands the
 * finished client to an S3Service, whose methods are const and keep no state between calls. Each
 * method logs or builds its request, makes one or more client calls and maps the outcome to the
 * records of this program or to an error text with a fixed beginning. Operations made of several
 * requests are not atomic: a failure leaves the earlier requests in effect. The small text helpers
 * at the top define what counts as a blank or missing value.
 */
#include "s3/s3_service.hpp"

#include <unicode/ucasemap.h>

#include "app/log.hpp"
#include "base/utf8.hpp"
#include "http/url.hpp"
#include "s3/client/aws_config.hpp"
#include "s3/client/s3_operations.hpp"

namespace fw::s3 {

namespace {

constexpr std::string_view kLog = "fennowick::s3::s3_service";

using client::S3Error;
using client::sdk_error_message;

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

}  // namespace

// Trims the names, drops blank ones and keeps the first of any duplicates, in the order given: " a
// ", "b", "a", "" becomes "a", "b". No list and a list of blanks both give an empty result, so the
// two cannot be told apart afterwards.
std::vector<std::string> collect_scoped_buckets(const std::optional<std::vector<std::string>>& buckets) {
  std::vector<std::string> out;
  if (!buckets) return out;
  for (const auto& raw : *buckets) {
    std::string name(trim_unicode_white_space(raw));
    if (name.empty()) continue;
    if (std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

// nullopt means that no custom endpoint is set, and build_s3_service then talks to AWS. Blank text
// and text made up only of slashes both end there. Spaces go first, since a slash before a
// trailing space would otherwise not be seen as the last character.
std::optional<std::string> normalize_endpoint(std::string_view endpoint) {
  std::string_view s = trim_unicode_white_space(endpoint);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return http::with_default_scheme(s, "https");
}

// Lower-cases UTF-8 text through ICU. If ICU reports an error, the text comes back unchanged, so
// callers always get something to compare.
std::string lower_unicode(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen a text: the two bytes of U+0130 become three. The buffer therefore
  // has three times the input's size and some room to spare, and is cut to the length written
  // below.
  std::string out(text.size() * 3 + 16, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  ucasemap_close(map);
  if (U_FAILURE(status) || n < 0) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Folds "absent" and "only white space" into nullopt, so that callers test one condition before
// they add a header.
std::optional<std::string> clean_header_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = trim_unicode_white_space(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Trims the key but leaves the value as it is, since spaces in a value may be meant: " env " with
// " prod " becomes "env" with " prod ". Pairs with a blank key are dropped; repeated keys are
// kept.
std::vector<Pair> normalize_tag_pairs(const std::vector<Pair>& tags) {
  std::vector<Pair> out;
  out.reserve(tags.size());
  for (const auto& [key, value] : tags) {
    std::string_view k = trim_unicode_white_space(key);
    if (k.empty()) continue;
    out.emplace_back(std::string(k), value);
  }
  return out;
}

client::ObjectIdentifier delete_object_identifier(const std::string& key) { return client::ObjectIdentifier{key, {}}; }

// S3 takes the source of a copy as "bucket/key" in a header, where the key has to be URL-encoded;
// copy_within adds the bucket.
std::string encode_copy_source_key(std::string_view key) { return client::uri_encode(key, true); }

// Appends to out without clearing it, so that list_buckets can gather several pages in one list. A
// bucket without a name gets an empty one instead of being left out.
void to_bucket_entries(const std::vector<client::BucketInfo>& buckets, bool with_region,
                       std::vector<S3BucketEntry>& out) {
  for (const auto& b : buckets) {
    S3BucketEntry e;
    e.name = b.name.value_or("");
    if (b.creation_date) e.creation_date = client::format_date_text(*b.creation_date);
    if (with_region) e.region = b.region;
    out.push_back(std::move(e));
  }
}

std::shared_ptr<S3Service> build_s3_service(const S3Credentials& c) {
  std::vector<std::string> buckets = collect_scoped_buckets(c.buckets);
  std::optional<std::string> endpoint = c.endpoint ? normalize_endpoint(*c.endpoint) : std::nullopt;
  std::string region(trim_unicode_white_space(c.region));
  // Signing needs some region, but a store with its own endpoint often has none to name, so a
  // common default steps in. For AWS a blank region is left blank.
  if (region.empty() && endpoint) region = "us-east-1";
  fw::log::info(kLog, "Creating S3 client for " +
                          (endpoint ? http::strip_url_userinfo(*endpoint) : std::string("AWS")) + " (region " + region +
                          ")");

  client::ClientConfig cfg;
  cfg.endpoint.endpoint_url = endpoint;
  cfg.endpoint.region = region;
  // An explicit setting wins. Otherwise a custom endpoint puts the bucket in the path, since such
  // stores often have no host name for each bucket, and AWS uses bucket host names.
  cfg.endpoint.force_path_style = c.force_path_style.value_or(endpoint.has_value());
  // Needs the endpoint set above, whose scheme it is given. Only retry, certificate and proxy
  // settings are taken over from the result.
  client::LoadedAwsConfig loaded = client::load_aws_config(client::endpoint_scheme(cfg.endpoint));
  cfg.retry = loaded.retry;
  cfg.ca_bundle = loaded.ca_bundle;
  cfg.proxy = loaded.proxy;
  cfg.no_proxy = loaded.no_proxy;
  // The user's keys are the credentials of the connection, whatever the
  // environment or the AWS files hold.
  cfg.credentials.access_key_id = c.access_key_id;
  cfg.credentials.secret_access_key = c.secret_access_key;
  // An empty token is treated as none, so that no empty session token becomes part of the
  // credentials.
  if (c.session_token && !c.session_token->empty()) cfg.credentials.session_token = c.session_token;
  cfg.credentials_provider = "s3-credentials";
  // Some S3-compatible stores do not accept the additional checksums, so for a custom endpoint
  // they are limited to requests that require them.
  if (endpoint) {
    cfg.request_checksum = client::ChecksumPolicy::WhenRequired;
    cfg.response_checksum = client::ChecksumPolicy::WhenRequired;
  }
  return std::make_shared<S3Service>(region, std::move(buckets), endpoint, client::S3Client::create(std::move(cfg)));
}

S3Service::S3Service(std::string region, std::vector<std::string> buckets, std::optional<std::string> endpoint,
                     std::shared_ptr<const client::S3Client> client)
    : region_(std::move(region)),
      buckets_(std::move(buckets)),
      endpoint_(std::move(endpoint)),
      client_(std::move(client)) {}

// Works in two ways. A custom endpoint gets one plain request, without page size or token, and its
// entries carry no region. AWS is read in pages of up to 1000 buckets, with regions. An error on
// any page discards the pages read before it.
Result<std::vector<S3BucketEntry>> S3Service::list_buckets() const {
  fw::log::info(kLog, "Listing S3 buckets");
  std::vector<S3BucketEntry> out;
  if (endpoint_) {
    auto page = client::list_buckets(*client_, std::nullopt, std::nullopt);
    if (!page) return fail("Failed to list buckets: " + sdk_error_message(page.error()));
    to_bucket_entries(page->buckets, false, out);
    return out;
  }
  std::optional<std::string> token;
  for (;;) {
    auto page = client::list_buckets(*client_, 1000, token);
    if (!page) return fail("Failed to list buckets: " + sdk_error_message(page.error()));
    to_bucket_entries(page->buckets, true, out);
    // A token that repeats would ask for the same page forever.
    if (!page->continuation_token || page->continuation_token->empty() || page->continuation_token == token) break;
    // Moved only after the comparison above, which needs both the old and the new token.
    token = std::move(page->continuation_token);
  }
  return out;
}

// Lists one level of one page. The caller passes the returned token back in to get the next page.
Result<S3ListObjectsResult> S3Service::list_objects(const std::string& bucket, const std::optional<std::string>& prefix,
                                                    const std::optional<std::string>& continuation_token,
                                                    std::optional<int32_t> max_keys) const {
  client::ListObjectsV2Input in;
  in.bucket = bucket;
  // The delimiter makes S3 fold deeper keys into common prefixes. With prefix "a/", the keys
  // "a/b.txt" and "a/c/d.txt" give the folder "a/c/" and the object "a/b.txt". Folders come first
  // in the result.
  in.delimiter = "/";
  in.prefix = prefix;
  in.max_keys = max_keys;
  in.continuation_token = continuation_token;
  auto page = client::list_objects_v2(*client_, in);
  if (!page) return fail("Failed to list objects: " + sdk_error_message(page.error()));

  S3ListObjectsResult result;
  result.objects.reserve(page->common_prefixes.size() + page->contents.size());
  for (const auto& p : page->common_prefixes) {
    if (!p) continue;
    S3ObjectEntry e;
    e.key = *p;
    e.is_folder = true;
    result.objects.push_back(std::move(e));
  }
  for (const auto& o : page->contents) {
    if (!o.key) continue;
    // Leaves out placeholders such as the markers create_folder writes, and keys that end in
    // ".keep". A page can therefore hold fewer entries than max_keys, or none, and still have a
    // next token, so callers must go by the token to find the end.
    if (ends_with(*o.key, "/") || ends_with(*o.key, ".keep")) continue;
    S3ObjectEntry e;
    e.key = *o.key;
    e.size = o.size;
    if (o.last_modified) e.last_modified = client::format_date_text(*o.last_modified);
    e.storage_class = o.storage_class;
    result.objects.push_back(std::move(e));
  }
  result.next_continuation_token = std::move(page->next_continuation_token);
  return result;
}

Status S3Service::delete_object(const std::string& bucket, const std::string& key) const {
  fw::log::info(kLog, "Deleting object " + key + " from bucket " + bucket);
  auto r = client::delete_object(*client_, bucket, key);
  if (!r) return fail("Failed to delete object: " + sdk_error_message(r.error()));
  return {};
}

// Sends the keys in batches of at most kDeleteBatch. An empty list sends nothing and succeeds.
// After a failure the batches already sent stay deleted, and the later ones are not tried.
Status S3Service::delete_objects(const std::string& bucket, const std::vector<std::string>& keys) const {
  fw::log::info(kLog, "Deleting " + std::to_string(keys.size()) + " objects from bucket " + bucket);
  for (size_t start = 0; start < keys.size(); start += kDeleteBatch) {
    size_t end = std::min(keys.size(), start + kDeleteBatch);
    std::vector<client::ObjectIdentifier> batch;
    batch.reserve(end - start);
    for (size_t i = start; i < end; ++i) batch.push_back(delete_object_identifier(keys[i]));
    auto r = client::delete_objects(*client_, bucket, batch);
    if (!r) return fail("Failed to delete objects: " + sdk_error_message(r.error()));
    // S3 can answer the request as a whole with success and still refuse single keys, so the list
    // of errors has to be checked as well. Only the first refusal is reported, by its message,
    // else its code, else "refused".
    if (!r->errors.empty()) {
      const auto& f = r->errors.front();
      return fail("Failed to delete objects: " + (f.key.empty() ? std::string("an object") : f.key) + ": " +
                  f.message.value_or(f.code.value_or("refused")));
    }
  }
  return {};
}

// S3 has no folders; an empty object whose key ends in a slash stands for one. "docs" and "docs/"
// both create "docs/".
Status S3Service::create_folder(const std::string& bucket, const std::string& folder_key) const {
  fw::log::info(kLog, "Creating folder " + folder_key + " in bucket " + bucket);
  std::string marker = (!folder_key.empty() && folder_key.back() == '/') ? folder_key : folder_key + "/";
  auto r = client::put_object(*client_, bucket, marker, std::string());
  if (!r) return fail("Failed to create folder: " + sdk_error_message(r.error()));
  return {};
}

namespace {

Status copy_within(const client::S3Client& c, const std::string& bucket, const std::string& source_key,
                   const std::string& dest_key) {
  auto r = client::copy_object(c, bucket, bucket + "/" + encode_copy_source_key(source_key), dest_key);
  if (r) return {};
  const S3Error& e = r.error();
  // These texts stay in place when the error did not come from the service, or when the service
  // gave no code or message.
  std::string code = "Unknown", message = "No error message available";
  if (e.kind == client::ErrorKind::Service) {
    if (e.code) code = *e.code;
    if (e.message) message = *e.message;
  }
  return fail("Failed to copy object: " + code + " - " + message);
}

}  // namespace

Status S3Service::copy_object(const std::string& bucket, const std::string& source_key,
                              const std::string& dest_key) const {
  fw::log::info(kLog, "Copying object " + source_key + " to " + dest_key + " in bucket " + bucket);
  return copy_within(*client_, bucket, source_key, dest_key);
}

// S3 has no rename here, so a move is a copy followed by a delete. The order matters: if the copy
// fails, the source is untouched, and if the delete fails, both objects exist and the call reports
// an error.
Status S3Service::move_object(const std::string& bucket, const std::string& source_key,
                              const std::string& dest_key) const {
  // Copying an object onto itself and then deleting the source would delete
  // the only copy.
  if (source_key == dest_key)
    return fail("Cannot move " + source_key + " onto itself: the source and destination keys are the same.");
  fw::log::info(kLog, "Moving object " + source_key + " to " + dest_key + " in bucket " + bucket);
  FW_TRY_STATUS(copy_within(*client_, bucket, source_key, dest_key));
  return delete_object(bucket, source_key);
}

// Deletes page by page and returns how many keys were sent for deletion. The prefix is compared as
// plain text, so "docs" also matches "docs-old/x"; pass "docs/" to mean the folder alone. If a
// later page fails, the earlier ones are already gone and the error carries no count.
Result<uint64_t> S3Service::delete_folder(const std::string& bucket, const std::string& prefix) const {
  // An empty prefix lists the whole bucket.
  if (prefix.empty())
    return fail("Choose a folder to delete: an empty prefix would delete every object in bucket " + bucket + ".");
  fw::log::info(kLog, "Deleting folder " + prefix + " from bucket " + bucket);
  uint64_t count = 0;
  std::optional<std::string> token;
  for (;;) {
    // No delimiter is set, unlike in list_objects, so keys at every depth below the prefix are
    // listed.
    client::ListObjectsV2Input in;
    in.bucket = bucket;
    in.prefix = prefix;
    in.continuation_token = token;
    auto page = client::list_objects_v2(*client_, in);
    if (!page) return fail("Failed to list objects for deletion: " + sdk_error_message(page.error()));
    std::vector<std::string> keys;
    keys.reserve(page->contents.size());
    for (const auto& o : page->contents)
      if (o.key) keys.push_back(*o.key);
    // A page without keys sends no delete request, but its token is still followed.
    if (!keys.empty()) {
      FW_TRY_STATUS(delete_objects(bucket, keys));
      count += keys.size();
    }
    // Ends on the last page, and also when the store returns the token it was just given, which
    // would repeat the same page without end.
    if (!page->next_continuation_token || page->next_continuation_token == token) break;
    token = std::move(page->next_continuation_token);
  }
  return count;
}

Result<std::string> S3Service::presigned_url(const std::string& bucket, const std::string& key,
                                             std::optional<uint64_t> expires_in_secs) const {
  // Without a lifetime from the caller the default applies. The limit is checked before signing,
  // because S3 does not accept a presigned URL valid for more than seven days.
  uint64_t lifetime = expires_in_secs.value_or(kDefaultPresignSeconds);
  fw::log::info(kLog, "Generating presigned URL for " + key + " in bucket " + bucket + " (expires in " +
                          std::to_string(lifetime) + "s)");
  if (lifetime > kMaxPresignSeconds)
    return fail("Failed to create presigning config: `expires_in` must be no longer than one week");
  auto url = client::presign_get_object(*client_, bucket, key, lifetime);
  if (!url) return fail("Failed to generate presigned URL: " + sdk_error_message(url.error()));
  return std::move(url).value();
}

}  // namespace fw::s3
