/*
 * Converts the result records of the S3 commands to JSON, one to_json overload per record, with
 * lists and nested records built from the overloads of their parts. Optional values without
 * content are written as null, so a record has the same keys whatever it holds. Key spelling is
 * part of the output format and isn't uniform: bucket, object, archive and version records use
 * snake_case, while the lifecycle, hidden storage, detail and walk records use camelCase.
 */
#include "s3/s3_records.hpp"

#include <cmath>

#include "app/json_reader.hpp"

namespace fw::s3 {

namespace {

// Hands the value straight to Json, so it suits plain values such as text, numbers and flags.
// Optional records and pair lists need their own to_json and are written out by hand below.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Picks the to_json overload by the element type and keeps the order of the items. An empty vector
// gives an empty array, never null.
template <class T>
Json array_of(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(to_json(item));
  return a;
}

}  // namespace

// Writes [[name, value], …] rather than an object, so that the order and repeated names survive.
// It is the same shape that the option readers accept for metadata.
Json to_json(const std::vector<Pair>& pairs) {
  Json a = Json::array();
  for (const auto& [name, value] : pairs) a.push_back(Json::array({name, value}));
  return a;
}

Json to_json(const S3BucketEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["creation_date"] = opt(e.creation_date);
  j["region"] = opt(e.region);
  return j;
}

Json to_json(const std::vector<S3BucketEntry>& entries) { return array_of(entries); }

// Built from the same JSON as the command result, so a field added to the bucket record shows up
// in both.
std::string to_pretty_text(const std::vector<S3BucketEntry>& entries) {
  return fw::json::safe_dump(to_json(entries), 2);
}

Json to_json(const S3ObjectEntry& e) {
  Json j = Json::object();
  j["key"] = e.key;
  j["size"] = opt(e.size);
  j["last_modified"] = opt(e.last_modified);
  j["storage_class"] = opt(e.storage_class);
  j["is_folder"] = e.is_folder;
  return j;
}

// A null token stands for an unset one, so callers can test it to see whether another page can be
// asked for.
Json to_json(const S3ListObjectsResult& r) {
  Json j = Json::object();
  j["objects"] = array_of(r.objects);
  j["next_continuation_token"] = opt(r.next_continuation_token);
  return j;
}

Json to_json(const S3DeleteFolderResult& r) {
  Json j = Json::object();
  j["deleted_count"] = r.deleted_count;
  return j;
}

Json to_json(const S3ArchiveEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["size"] = e.size;
  j["compressed_size"] = e.compressed_size;
  j["modified"] = e.modified;
  j["is_dir"] = e.is_dir;
  j["encrypted"] = e.encrypted;
  return j;
}

Json to_json(const S3ArchiveListing& l) {
  Json j = Json::object();
  j["entries"] = array_of(l.entries);
  j["truncated"] = l.truncated;
  j["total_entries"] = l.total_entries;
  return j;
}

Json to_json(const S3GzipProbeResult& r) {
  Json j = Json::object();
  j["uncompressed_size"] = opt(r.uncompressed_size);
  return j;
}

// Object versions and delete markers share this record; is_delete_marker tells them apart, and
// size, storage class and etag may be null.
Json to_json(const S3ObjectVersionEntry& e) {
  Json j = Json::object();
  j["key"] = e.key;
  j["version_id"] = e.version_id;
  j["is_latest"] = e.is_latest;
  j["is_delete_marker"] = e.is_delete_marker;
  j["size"] = opt(e.size);
  j["last_modified"] = opt(e.last_modified);
  j["storage_class"] = opt(e.storage_class);
  j["etag"] = opt(e.etag);
  return j;
}

Json to_json(const std::vector<S3ObjectVersionEntry>& entries) { return array_of(entries); }

Json to_json(const S3LifecycleTransition& t) {
  Json j = Json::object();
  j["days"] = opt(t.days);
  j["date"] = opt(t.date);
  j["storageClass"] = opt(t.storage_class);
  return j;
}

Json to_json(const S3NoncurrentTransition& t) {
  Json j = Json::object();
  j["noncurrentDays"] = opt(t.noncurrent_days);
  j["newerNoncurrentVersions"] = opt(t.newer_noncurrent_versions);
  j["storageClass"] = opt(t.storage_class);
  return j;
}

// Unset conditions stay visible as null, which keeps an absent expiredObjectDeleteMarker distinct
// from false. Tags go through the pair overload and become [key, value] arrays, and `raw` carries
// the printed form of the whole rule beside the flat fields.
Json to_json(const S3LifecycleRule& r) {
  Json j = Json::object();
  j["id"] = opt(r.id);
  j["status"] = r.status;
  j["prefix"] = opt(r.prefix);
  j["tags"] = to_json(r.tags);
  j["objectSizeGreaterThan"] = opt(r.object_size_greater_than);
  j["objectSizeLessThan"] = opt(r.object_size_less_than);
  j["transitions"] = array_of(r.transitions);
  j["expirationDays"] = opt(r.expiration_days);
  j["expirationDate"] = opt(r.expiration_date);
  j["expiredObjectDeleteMarker"] = opt(r.expired_object_delete_marker);
  j["noncurrentTransitions"] = array_of(r.noncurrent_transitions);
  j["noncurrentExpirationDays"] = opt(r.noncurrent_expiration_days);
  j["noncurrentNewerVersions"] = opt(r.noncurrent_newer_versions);
  j["abortIncompleteUploadDays"] = opt(r.abort_incomplete_upload_days);
  j["raw"] = r.raw;
  return j;
}

Json to_json(const S3HiddenStorage& h) {
  Json j = Json::object();
  j["noncurrentVersions"] = h.noncurrent_versions;
  // JSON has no notation for infinity or NaN, so a sum that isn't finite is written as null.
  j["noncurrentBytes"] = std::isfinite(h.noncurrent_bytes) ? Json(h.noncurrent_bytes) : Json(nullptr);
  // These are also contained in deleteMarkers below, so adding the two would count them twice.
  j["latestDeleteMarkers"] = h.latest_delete_markers;
  j["deleteMarkers"] = h.delete_markers;
  j["versionsTruncated"] = h.versions_truncated;
  j["incompleteUploads"] = h.incomplete_uploads;
  j["uploadsTruncated"] = h.uploads_truncated;
  return j;
}

Json to_json(const S3ObjectDetails& d) {
  Json j = Json::object();
  j["size"] = d.size;
  j["lastModified"] = opt(d.last_modified);
  j["etag"] = opt(d.etag);
  j["versionId"] = opt(d.version_id);
  j["storageClass"] = opt(d.storage_class);
  j["serverSideEncryption"] = opt(d.server_side_encryption);
  j["headers"] = to_json(d.headers);
  j["metadata"] = to_json(d.metadata);
  // Null means that the tags are unset, while an object known to have none gives an empty array.
  // The note in tagsNote is written independently of this.
  j["tags"] = d.tags ? to_json(*d.tags) : Json(nullptr);
  j["tagsNote"] = opt(d.tags_note);
  return j;
}

Json to_json(const S3WalkMatch& m) {
  Json j = Json::object();
  j["key"] = m.key;
  j["size"] = m.size;
  j["lastModified"] = opt(m.last_modified);
  j["storageClass"] = opt(m.storage_class);
  return j;
}

// Gathers the counters of a walk with the matches it kept.
Json to_json(const S3WalkResult& r) {
  Json j = Json::object();
  j["scanned"] = r.scanned;
  j["requests"] = r.requests;
  j["matches"] = array_of(r.matches);
  j["matchesTruncated"] = r.matches_truncated;
  j["files"] = r.files;
  j["bytes"] = r.bytes;
  // Written with the same overload as the entries in `matches`, so all three places share one
  // shape; null when the walk has no such object.
  j["newest"] = r.newest ? to_json(*r.newest) : Json(nullptr);
  j["oldest"] = r.oldest ? to_json(*r.oldest) : Json(nullptr);
  j["nextToken"] = opt(r.next_token);
  return j;
}

}  // namespace fw::s3
