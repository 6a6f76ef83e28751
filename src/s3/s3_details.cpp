// The details dialog of one object: what S3 reports about it, rewriting its
// headers and user metadata in place, and replacing its tags.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "app/log.hpp"
#include "base/utf8.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

// 5 GiB. Metadata is changed by copying the object onto itself, so CopyObject's limit applies;
// exactly this size still passes.
constexpr uint64_t kMaxCopyInPlace = 5368709120ull;
constexpr size_t kMaxTags = 10;

// Keeps an absent header (none) apart from one sent with an empty value.
std::optional<std::string> header_of(const client::S3Response& r, std::string_view name) {
  if (auto v = r.header(name)) return std::string(*v);
  return std::nullopt;
}

// "Wed, 01 May 2024 12:00:00 GMT".
std::optional<client::S3Time> parse_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC whatever the local time zone; the date above gives 1714564800.
  return client::S3Time{static_cast<int64_t>(::timegm(&tm)), 0};
}

// Gives metadata and tags an order that does not depend on how the store listed them.
void sort_pairs(std::vector<Pair>& pairs) { std::stable_sort(pairs.begin(), pairs.end()); }

// Separates a store without tagging from a failed read. Status 501 is enough for any kind of
// error, while the codes count only on an error of kind Service.
bool tags_unsupported(const client::S3Error& e) {
  if (e.status && *e.status == 501) return true;
  if (e.kind != client::ErrorKind::Service || !e.code) return false;
  return *e.code == "NotSupported" || *e.code == "MethodNotAllowed" || *e.code == "NotImplemented";
}

}  // namespace

// Only a failed HeadObject fails the call. Trouble with the tags leaves `tags` unset and puts the
// reason in `tags_note`, so the other details still reach the caller.
Result<S3ObjectDetails> object_details(const S3Service& service, const std::string& bucket, const std::string& key) {
  auto head = client::head_object(service.client(), bucket, key);
  if (!head) return fail("Could not read " + key + ": " + client::sdk_error_description(head.error()));
  S3ObjectDetails d;
  if (auto len = head->header("content-length")) {
    int64_t n = 0;
    auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    // The whole text must be a number: for "12x" parsing stops at the "x" and the size stays
    // unset.
    if (ec == std::errc() && p == len->data() + len->size()) d.size = n;
  }
  if (auto lm = header_of(*head, "last-modified"))
    if (auto t = parse_http_date(*lm)) d.last_modified = client::format_date_text(*t);
  d.etag = header_of(*head, "etag");
  d.version_id = header_of(*head, "x-amz-version-id");
  d.storage_class = header_of(*head, "x-amz-storage-class");
  d.server_side_encryption = header_of(*head, "x-amz-server-side-encryption");
  d.headers.content_type = header_of(*head, "content-type");
  d.headers.cache_control = header_of(*head, "cache-control");
  d.headers.content_disposition = header_of(*head, "content-disposition");
  d.headers.content_encoding = header_of(*head, "content-encoding");
  d.headers.content_language = header_of(*head, "content-language");
  // The prefix is 11 characters long, so "x-amz-meta-owner" becomes "owner".
  for (const auto& [name, value] : head->headers)
    if (name.starts_with("x-amz-meta-")) d.metadata.emplace_back(name.substr(11), value);
  sort_pairs(d.metadata);

  auto tags = client::get_object_tagging(service.client(), bucket, key);
  if (tags) {
    // An object without tags gets an empty list, which differs from the unset value of a failed
    // read.
    d.tags = std::vector<Pair>(tags->begin(), tags->end());
    sort_pairs(*d.tags);
  } else if (tags_unsupported(tags.error())) {
    d.tags_note = "This provider does not support object tags.";
  } else {
    d.tags_note = "Tags could not be read: " + client::sdk_error_description(tags.error());
  }
  return d;
}

Result<std::vector<Pair>> replacement_metadata(const std::vector<Pair>& pairs) {
  std::vector<Pair> out;
  for (const auto& [raw, value] : pairs) {
    // Normalising before the comparison lets " Owner " and "owner" meet: given values "a" and then
    // "b", one pair owner = "b" remains, at the first one's place.
    std::string name = lower_unicode(trim_unicode_white_space(raw));
    if (name.empty()) continue;
    // Unsigned, because isalnum is undefined for negative values. The limit of 0x80 refuses the
    // bytes of non-ASCII letters in any locale.
    for (unsigned char c : name)
      if (!(c < 0x80 && std::isalnum(c)) && c != '-' && c != '_' && c != '.')
        return fail("Metadata name \"" + name + "\": use letters, digits, '-', '_' or '.'.");
    auto same = std::find_if(out.begin(), out.end(), [&](const Pair& p) { return p.first == name; });
    if (same != out.end())
      same->second = value;
    else
      out.emplace_back(name, value);
  }
  return out;
}

std::string metadata_copy_source(const std::string& bucket, const std::string& key) {
  return encode_copy_source_key(bucket + "/" + key);
}

Status update_object_metadata(const S3Service& service, const std::string& bucket, const std::string& key,
                              const ObjectHeaders& headers, const std::vector<Pair>& metadata) {
  // Read first for two facts the copy needs, the size for the limit and the storage class to carry
  // over.
  auto head = client::head_object(service.client(), bucket, key);
  if (!head) return fail("Could not read " + key + ": " + client::sdk_error_description(head.error()));
  if (auto len = head->header("content-length")) {
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    if (ec == std::errc() && n > kMaxCopyInPlace)
      return fail(
          "Objects over 5 GB cannot have their metadata changed in place (S3's CopyObject limit). Upload it again "
          "with the new headers.");
  }
  // Checked before the request is built, so a refused name leaves the object untouched.
  FW_TRY(auto meta, replacement_metadata(metadata));

  client::S3Request req;
  req.operation = "CopyObject";
  req.method = "PUT";
  req.bucket = bucket;
  req.key = key;
  // S3 can answer CopyObject with status 200 and still report an error in the body.
  req.error_in_ok_body = true;
  req.headers.emplace_back("x-amz-copy-source", metadata_copy_source(bucket, key));
  // Without REPLACE, S3 would keep the old metadata and refuse a copy of an object onto itself
  // that changes nothing. With it, the headers and metadata sent here take the place of the old
  // set, so a field left out is removed.
  req.headers.emplace_back("x-amz-metadata-directive", "REPLACE");
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"Content-Type", &headers.content_type},
      {"Cache-Control", &headers.cache_control},
      {"Content-Disposition", &headers.content_disposition},
      {"Content-Encoding", &headers.content_encoding},
      {"Content-Language", &headers.content_language}};
  for (const auto& [name, value] : fields)
    if (auto v = clean_header_value(*value)) req.headers.emplace_back(name, *v);
  // Without this header the copy would land in the STANDARD class. S3 omits it from the answer for
  // objects already there.
  if (auto sc = head->header("x-amz-storage-class")) req.headers.emplace_back("x-amz-storage-class", std::string(*sc));
  for (const auto& [name, value] : meta) req.headers.emplace_back("x-amz-meta-" + name, value);
  auto r = service.client().send(req);
  if (!r) return fail("Could not update " + key + ": " + client::sdk_error_description(r.error()));
  return {};
}

Status put_object_tags(const S3Service& service, const std::string& bucket, const std::string& key,
                       const std::vector<Pair>& tags) {
  // Normalised first, so the limit applies to the tags that would really be sent.
  std::vector<Pair> clean = normalize_tag_pairs(tags);
  if (clean.size() > kMaxTags) return fail("S3 allows at most 10 tags per object.");
  // An empty set is carried out as DeleteObjectTagging, not as a write of no tags.
  if (clean.empty()) {
    auto r = client::delete_object_tagging(service.client(), bucket, key);
    if (!r) return fail("Could not remove the tags: " + client::sdk_error_description(r.error()));
    return {};
  }
  auto r = client::put_object_tagging(service.client(), bucket, key, clean);
  if (!r) return fail("Could not save the tags: " + client::sdk_error_description(r.error()));
  return {};
}

Result<Json> s3_object_details(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto conn = call.optional_arg<std::string>("conn");
  // The reference held here keeps the service alive through both requests, even if the connection
  // is removed meanwhile.
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto details, object_details(*service, bucket, key));
  return to_json(details);
}

// The given headers and metadata are the complete new set, not changes to the present one, so a
// caller must also pass what should stay.
Result<Json> s3_update_object_metadata(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto headers = s3_option_arg<ObjectHeaders>(call, "headers");
  auto metadata = call.arg<PairList>("metadata");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(update_object_metadata(*service, bucket, key, headers, metadata.pairs));
  return Json(nullptr);
}

// As with metadata, the list replaces the whole tag set; an empty one clears it.
Result<Json> s3_put_object_tags(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto tags = call.arg<PairList>("tags");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  FW_TRY_STATUS(put_object_tags(*service, bucket, key, tags.pairs));
  return Json(nullptr);
}

}  // namespace fw::s3
