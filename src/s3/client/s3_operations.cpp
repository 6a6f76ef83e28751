/*
 * Implements the S3 operations as free functions over a shared S3Client. Each one fills an
 * S3Request, hands it to the client, passes a failed send on unchanged, and otherwise turns the
 * answer into a typed result; presigning is the exception, as it sends nothing. Answers that carry
 * data are parsed as XML after a check of the root element, and one unreadable number or time
 * fails the whole call rather than giving partial data. The list functions fetch a single page per
 * call, so the caller loops with the returned token or markers.
 */
#include "s3/client/s3_operations.hpp"

#include <charconv>

#include "s3/client/s3_xml.hpp"

namespace fw::s3::client {

namespace {

// Makes the error for an answer that arrived with success but could not be understood. Only the
// status is taken from the answer, so neither its body nor its headers travel with the error;
// transient keeps its default of false.
S3Error unreadable(const std::string& operation, const S3Response& r, std::string cause) {
  S3Error e;
  e.kind = ErrorKind::Response;
  e.operation = operation;
  e.status = r.status;
  e.causes.push_back(std::move(cause));
  return e;
}

// Reads the answer's document; its root element must carry `root`.
std::optional<pugi::xml_document> document(const S3Response& r, std::string_view root, std::string& cause) {
  // Both failures set cause and return none, so callers can pass cause straight to unreadable. The
  // root check catches well-formed XML of another kind, which would otherwise read as an empty
  // result.
  auto doc = parse_xml(r.body);
  if (!doc) {
    cause = "the answer is not well-formed XML";
    return std::nullopt;
  }
  if (!named(doc->document_element(), root)) {
    cause = "the answer is not a " + std::string(root) + " document";
    return std::nullopt;
  }
  return doc;
}

// An absent element is no failure: out stays as it was and the result is true. False means the
// element was there but did not parse, and cause then quotes its text.
bool read_time(pugi::xml_node parent, std::string_view name, std::optional<S3Time>& out, std::string& cause) {
  auto text = child_text(parent, name);
  if (!text) return true;
  auto t = parse_rfc3339(*text);
  if (!t) {
    cause = "unreadable " + std::string(name) + " \"" + *text + "\"";
    return false;
  }
  out = *t;
  return true;
}

// Follows the same contract as read_time: true with out untouched when the element is absent,
// false with cause set when its text is bad.
bool read_i64(pugi::xml_node parent, std::string_view name, std::optional<int64_t>& out, std::string& cause) {
  auto text = child_text(parent, name);
  if (!text) return true;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // The end check rejects trailing characters: "12x" parses as 12 but stops before the x. Empty
  // text, a leading space or plus sign, and values beyond 64 bits fail as well.
  if (ec != std::errc() || end != text->data() + text->size()) {
    cause = "unreadable " + std::string(name) + " \"" + *text + "\"";
    return false;
  }
  out = v;
  return true;
}

}  // namespace

// Returns one page of buckets. The continuation_token of the result goes into the next call; none
// means the answer named no further page.
S3Outcome<ListBucketsOutput> list_buckets(const S3Client& client, std::optional<int32_t> max_buckets,
                                          std::optional<std::string> continuation_token) {
  S3Request req;
  req.operation = "ListBuckets";
  if (max_buckets) req.query.emplace_back("max-buckets", std::to_string(*max_buckets));
  if (continuation_token) req.query.emplace_back("continuation-token", *continuation_token);
  auto r = client.send(req);
  if (!r) return r.take_error();

  std::string cause;
  auto doc = document(*r, "ListAllMyBucketsResult", cause);
  if (!doc) return unreadable(req.operation, *r, cause);
  pugi::xml_node root = doc->document_element();
  ListBucketsOutput out;
  for (pugi::xml_node b = child(child(root, "Buckets"), "Bucket"); b; b = b.next_sibling()) {
    // next_sibling steps over nodes of any name, so anything that is not a Bucket has to be
    // skipped here.
    if (!named(b, "Bucket")) continue;
    BucketInfo info;
    info.name = child_text(b, "Name");
    info.region = child_text(b, "BucketRegion");
    if (!read_time(b, "CreationDate", info.creation_date, cause)) return unreadable(req.operation, *r, cause);
    out.buckets.push_back(std::move(info));
  }
  out.continuation_token = child_text(root, "ContinuationToken");
  return out;
}

S3Outcome<HeadBucketOutput> head_bucket(const S3Client& client, const std::string& bucket) {
  S3Request req;
  req.operation = "HeadBucket";
  req.method = "HEAD";
  req.bucket = bucket;
  auto r = client.send(req);
  if (!r) return r.take_error();
  HeadBucketOutput out;
  // An answer to HEAD has no body, so the region can come only from this header. Without the
  // header the call still succeeds and bucket_region stays none.
  if (auto region = r->header("x-amz-bucket-region")) out.bucket_region = std::string(*region);
  return out;
}

// Returns one page of keys and common prefixes. To go on, the caller passes
// next_continuation_token back as continuation_token with the same bucket, prefix and delimiter.
S3Outcome<ListObjectsV2Output> list_objects_v2(const S3Client& client, const ListObjectsV2Input& in) {
  S3Request req;
  req.operation = "ListObjectsV2";
  req.bucket = in.bucket;
  // This parameter selects version 2 of the listing; without it S3 answers in the older form,
  // which pages by marker instead of by continuation token.
  req.query.emplace_back("list-type", "2");
  if (in.delimiter) req.query.emplace_back("delimiter", *in.delimiter);
  if (in.prefix) req.query.emplace_back("prefix", *in.prefix);
  if (in.max_keys) req.query.emplace_back("max-keys", std::to_string(*in.max_keys));
  if (in.continuation_token) req.query.emplace_back("continuation-token", *in.continuation_token);
  auto r = client.send(req);
  if (!r) return r.take_error();

  std::string cause;
  auto doc = document(*r, "ListBucketResult", cause);
  if (!doc) return unreadable(req.operation, *r, cause);
  pugi::xml_node root = doc->document_element();
  ListObjectsV2Output out;
  // One pass over the root's children sorts entries into two lists, each in document order. A
  // CommonPrefixes element without a Prefix still adds an entry, holding none.
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (named(n, "CommonPrefixes")) {
      out.common_prefixes.push_back(child_text(n, "Prefix"));
    } else if (named(n, "Contents")) {
      ObjectInfo o;
      o.key = child_text(n, "Key");
      o.storage_class = child_text(n, "StorageClass");
      o.etag = child_text(n, "ETag");
      // The read stops at the first bad field, so cause names that one. The objects already
      // collected are discarded with the page.
      if (!read_i64(n, "Size", o.size, cause) || !read_time(n, "LastModified", o.last_modified, cause))
        return unreadable(req.operation, *r, cause);
      out.contents.push_back(std::move(o));
    }
  }
  out.next_continuation_token = child_text(root, "NextContinuationToken");
  // Anything but the exact text "true", a missing element included, counts as the last page.
  out.is_truncated = child_text(root, "IsTruncated").value_or("") == "true";
  return out;
}

S3Outcome<Unit> delete_object(const S3Client& client, const std::string& bucket, const std::string& key) {
  S3Request req;
  req.operation = "DeleteObject";
  req.method = "DELETE";
  req.bucket = bucket;
  req.key = key;
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

// Builds the document in the order of the list, duplicates included; an empty list gives a Delete
// element without objects. Keys and version ids are escaped because an & or < in a key would
// otherwise break the XML.
std::string delete_objects_body(const std::vector<ObjectIdentifier>& objects, bool quiet) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  // In quiet mode S3 reports only the keys it failed to delete, so the deleted list of the result
  // is then empty.
  if (quiet) body += "<Quiet>true</Quiet>";
  for (const auto& o : objects) {
    body += "<Object><Key>" + xml_escape(o.key) + "</Key>";
    // Without a version id the element is left out altogether, and S3 then deletes by key alone,
    // which in a versioned bucket adds a delete marker.
    if (o.version_id) body += "<VersionId>" + xml_escape(*o.version_id) + "</VersionId>";
    body += "</Object>";
  }
  body += "</Delete>";
  return body;
}

S3Outcome<DeleteObjectsOutput> delete_objects(const S3Client& client, const std::string& bucket,
                                              const std::vector<ObjectIdentifier>& objects, bool quiet) {
  S3Request req;
  req.operation = "DeleteObjects";
  req.method = "POST";
  req.bucket = bucket;
  req.query.emplace_back("delete", std::nullopt);
  req.headers.emplace_back("Content-Type", "application/xml");
  req.body = delete_objects_body(objects, quiet);
  // S3 refuses this operation without a body checksum.
  req.checksum = BodyChecksum::Required;
  auto r = client.send(req);
  if (!r) return r.take_error();

  DeleteObjectsOutput out;
  std::string cause;
  auto doc = document(*r, "DeleteResult", cause);
  if (!doc) return out;  // the callers rely on the request's success alone
  for (pugi::xml_node n = doc->document_element().first_child(); n; n = n.next_sibling()) {
    if (named(n, "Deleted")) {
      out.deleted.push_back(child_text(n, "Key").value_or(""));
    } else if (named(n, "Error")) {
      // Keys that could not be deleted are listed inside a successful answer, so an ok outcome can
      // still carry entries here.
      out.errors.push_back({child_text(n, "Key").value_or(""), child_text(n, "Code"), child_text(n, "Message")});
    }
  }
  return out;
}

S3Outcome<Unit> create_bucket(const S3Client& client, const std::string& bucket,
                              const std::optional<std::string>& location_constraint) {
  S3Request req;
  req.operation = "CreateBucket";
  req.method = "PUT";
  req.bucket = bucket;
  // Without a constraint the body stays empty and no Content-Type is sent; AWS then places the
  // bucket in us-east-1.
  if (location_constraint) {
    req.headers.emplace_back("Content-Type", "application/xml");
    req.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CreateBucketConfiguration "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
        xml_escape(*location_constraint) + "</LocationConstraint></CreateBucketConfiguration>";
  }
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

S3Outcome<Unit> delete_bucket(const S3Client& client, const std::string& bucket) {
  S3Request req;
  req.operation = "DeleteBucket";
  req.method = "DELETE";
  req.bucket = bucket;
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

// Returns one page of versions and delete markers. The next_key_marker and next_version_id_marker
// of the result together mark where to resume and go back in as key_marker and version_id_marker.
S3Outcome<ListObjectVersionsOutput> list_object_versions(const S3Client& client, const ListObjectVersionsInput& in) {
  S3Request req;
  req.operation = "ListObjectVersions";
  req.bucket = in.bucket;
  req.query.emplace_back("versions", std::nullopt);
  if (in.key_marker) req.query.emplace_back("key-marker", *in.key_marker);
  if (in.max_keys) req.query.emplace_back("max-keys", std::to_string(*in.max_keys));
  if (in.prefix) req.query.emplace_back("prefix", *in.prefix);
  if (in.version_id_marker) req.query.emplace_back("version-id-marker", *in.version_id_marker);
  auto r = client.send(req);
  if (!r) return r.take_error();
  std::string cause;
  auto doc = document(*r, "ListVersionsResult", cause);
  if (!doc) return unreadable(req.operation, *r, cause);
  pugi::xml_node root = doc->document_element();
  ListObjectVersionsOutput out;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    // Both element kinds share the parsing below and differ only in the list they end up in. Each
    // list keeps document order, but the order between versions and delete markers is lost. A
    // delete marker has no Size, which read_i64 accepts, leaving the size none.
    bool marker = named(n, "DeleteMarker");
    if (!marker && !named(n, "Version")) continue;
    ObjectVersionInfo v;
    v.key = child_text(n, "Key");
    v.version_id = child_text(n, "VersionId");
    v.is_latest = child_text(n, "IsLatest").value_or("") == "true";
    v.storage_class = child_text(n, "StorageClass");
    v.etag = child_text(n, "ETag");
    if (!read_i64(n, "Size", v.size, cause) || !read_time(n, "LastModified", v.last_modified, cause))
      return unreadable(req.operation, *r, cause);
    (marker ? out.delete_markers : out.versions).push_back(std::move(v));
  }
  out.is_truncated = child_text(root, "IsTruncated").value_or("") == "true";
  out.next_key_marker = child_text(root, "NextKeyMarker");
  out.next_version_id_marker = child_text(root, "NextVersionIdMarker");
  return out;
}

// Returns one page of unfinished uploads. Several uploads may exist for one key, so resuming takes
// both next_key_marker and next_upload_id_marker; the two are sent independently, with no check
// that they come as a pair.
S3Outcome<ListMultipartUploadsOutput> list_multipart_uploads(const S3Client& client, const std::string& bucket,
                                                             const std::optional<std::string>& prefix,
                                                             const std::optional<std::string>& key_marker,
                                                             const std::optional<std::string>& upload_id_marker,
                                                             std::optional<int32_t> max_uploads) {
  S3Request req;
  req.operation = "ListMultipartUploads";
  req.bucket = bucket;
  req.query.emplace_back("uploads", std::nullopt);
  if (key_marker) req.query.emplace_back("key-marker", *key_marker);
  if (max_uploads) req.query.emplace_back("max-uploads", std::to_string(*max_uploads));
  if (prefix) req.query.emplace_back("prefix", *prefix);
  if (upload_id_marker) req.query.emplace_back("upload-id-marker", *upload_id_marker);
  auto r = client.send(req);
  if (!r) return r.take_error();
  std::string cause;
  auto doc = document(*r, "ListMultipartUploadsResult", cause);
  if (!doc) return unreadable(req.operation, *r, cause);
  pugi::xml_node root = doc->document_element();
  ListMultipartUploadsOutput out;
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (!named(n, "Upload")) continue;
    out.uploads.push_back({child_text(n, "Key"), child_text(n, "UploadId")});
  }
  out.is_truncated = child_text(root, "IsTruncated").value_or("") == "true";
  out.next_key_marker = child_text(root, "NextKeyMarker");
  out.next_upload_id_marker = child_text(root, "NextUploadIdMarker");
  return out;
}

// An object without tags gives an empty list, not an error.
S3Outcome<TagPairs> get_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key) {
  S3Request req;
  req.operation = "GetObjectTagging";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("tagging", std::nullopt);
  auto r = client.send(req);
  if (!r) return r.take_error();
  std::string cause;
  auto doc = document(*r, "Tagging", cause);
  if (!doc) return unreadable(req.operation, *r, cause);
  TagPairs out;
  // A tag lacking its Key or Value element is kept, with an empty string in that place, so the
  // list has one pair for each Tag element.
  for (pugi::xml_node t = child(child(doc->document_element(), "TagSet"), "Tag"); t; t = t.next_sibling())
    if (named(t, "Tag")) out.emplace_back(child_text(t, "Key").value_or(""), child_text(t, "Value").value_or(""));
  return out;
}

// Tags are written in the given order, and duplicate keys are not merged. An empty list gives an
// empty TagSet.
std::string tagging_body(const TagPairs& tags) {
  std::string body = "<Tagging xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><TagSet>";
  for (const auto& [k, v] : tags)
    body += "<Tag><Key>" + xml_escape(k) + "</Key><Value>" + xml_escape(v) + "</Value></Tag>";
  return body + "</TagSet></Tagging>";
}

// S3 replaces the object's whole tag set with this one. To add a single tag, read the set with
// get_object_tagging, change it and write all of it back.
S3Outcome<Unit> put_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key,
                                   const TagPairs& tags) {
  S3Request req;
  req.operation = "PutObjectTagging";
  req.method = "PUT";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("tagging", std::nullopt);
  req.headers.emplace_back("Content-Type", "application/xml");
  req.body = tagging_body(tags);
  req.checksum = BodyChecksum::Required;
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

S3Outcome<Unit> delete_object_tagging(const S3Client& client, const std::string& bucket, const std::string& key) {
  S3Request req;
  req.operation = "DeleteObjectTagging";
  req.method = "DELETE";
  req.bucket = bucket;
  req.key = key;
  req.query.emplace_back("tagging", std::nullopt);
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

// The body and headers are taken by value and moved into the request, so a caller that gives up
// its copy avoids duplicating a large body. No Content-Type is added here; it has to be among the
// headers if wanted.
S3Outcome<Unit> put_object(const S3Client& client, const std::string& bucket, const std::string& key, std::string body,
                           HeaderPairs headers) {
  S3Request req;
  req.operation = "PutObject";
  req.method = "PUT";
  req.bucket = bucket;
  req.key = key;
  req.headers = std::move(headers);
  req.body = std::move(body);
  // Unlike the tagging and multi-delete bodies, this one gets a checksum only when the client's
  // request_checksum policy is WhenSupported.
  req.checksum = BodyChecksum::Supported;
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

S3Outcome<Unit> copy_object(const S3Client& client, const std::string& bucket, const std::string& copy_source,
                            const std::string& key) {
  S3Request req;
  req.operation = "CopyObject";
  req.method = "PUT";
  req.bucket = bucket;
  req.key = key;
  // The source goes out exactly as given, so any percent-encoding of its key must be done before
  // the call.
  req.headers.emplace_back("x-amz-copy-source", copy_source);
  // S3 can send status 200 before a copy is finished and then report the failure in the body.
  // Without this flag such a failed copy would count as a success.
  req.error_in_ok_body = true;
  auto r = client.send(req);
  if (!r) return r.take_error();
  return Unit{};
}

// The method stays at the request's default of GET. Since nothing is sent, success does not show
// that the object exists; with now given, the signing time is fixed instead of being read from the
// clock.
S3Outcome<std::string> presign_get_object(const S3Client& client, const std::string& bucket, const std::string& key,
                                          uint64_t expires_seconds, std::optional<int64_t> now) {
  S3Request req;
  req.operation = "GetObject";
  req.bucket = bucket;
  req.key = key;
  return client.presign(req, expires_seconds, now);
}

}  // namespace fw::s3::client
