/*
 * Plain value structs that carry what was found in a store to the code that answers a command,
 * with a to_json overload for each. The larger records are built from the smaller ones: a listing
 * holds its entries, a lifecycle rule its transitions, a walk its matches. An optional field marks
 * something the store may not report, so that "not known" stays distinct from zero or an empty
 * text. The structs hold no logic, and whoever fills them must keep related fields in step.
 */
#pragma once
// The records S3 explorer commands answer, and their JSON writers. Every
// writer writes every key in the listed order, an absent value as null; times
// are date texts (see client::format_date_text).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/json_reader.hpp"
#include "s3/s3_options.hpp"

namespace fw::s3 {

using Json = json::Json;

struct S3BucketEntry {
  std::string name;
  std::optional<std::string> creation_date;
  // S3Service::list_buckets fills this for AWS itself; for a custom endpoint it stays absent.
  std::optional<std::string> region;
};

// One row of a listing, either an object or a folder. For a folder, S3Service::list_objects sets
// just key and is_folder, so size, date and storage class stay absent.
struct S3ObjectEntry {
  std::string key;
  std::optional<int64_t> size;
  std::optional<std::string> last_modified;
  std::optional<std::string> storage_class;
  bool is_folder = false;
};

struct S3ListObjectsResult {
  std::vector<S3ObjectEntry> objects;
  // To be handed back to S3Service::list_objects to get the following page; absent when the store
  // reported no further page.
  std::optional<std::string> next_continuation_token;
};

struct S3DeleteFolderResult {
  uint64_t deleted_count = 0;
};

struct S3ArchiveEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  std::string modified;  // "%Y-%m-%d %H:%M:%S" or empty
  bool is_dir = false;
  bool encrypted = false;
};

struct S3ArchiveListing {
  std::vector<S3ArchiveEntry> entries;
  bool truncated = false;
  uint64_t total_entries = 0;
};

struct S3GzipProbeResult {
  // Absent means the size is not known, which differs from 0, the size of an empty file.
  std::optional<uint64_t> uncompressed_size;
};

struct S3ObjectVersionEntry {
  std::string key;
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  // S3 reports no size, storage class or ETag for a delete marker, so these fields must be able to
  // stay absent.
  std::optional<int64_t> size;
  std::optional<std::string> last_modified;
  std::optional<std::string> storage_class;
  std::optional<std::string> etag;
};

// S3 makes a transition due either a number of days after creation or on a fixed date, so one of
// days and date is normally absent.
struct S3LifecycleTransition {
  std::optional<int32_t> days;
  std::optional<std::string> date;
  std::optional<std::string> storage_class;
};

struct S3NoncurrentTransition {
  std::optional<int32_t> noncurrent_days;
  std::optional<int32_t> newer_noncurrent_versions;
  std::optional<std::string> storage_class;
};

struct S3LifecycleRule {
  std::optional<std::string> id;
  std::string status;
  std::optional<std::string> prefix;
  std::vector<Pair> tags;
  std::optional<int64_t> object_size_greater_than;
  std::optional<int64_t> object_size_less_than;
  std::vector<S3LifecycleTransition> transitions;
  std::optional<int32_t> expiration_days;
  std::optional<std::string> expiration_date;
  std::optional<bool> expired_object_delete_marker;
  std::vector<S3NoncurrentTransition> noncurrent_transitions;
  std::optional<int32_t> noncurrent_expiration_days;
  std::optional<int32_t> noncurrent_newer_versions;
  std::optional<int32_t> abort_incomplete_upload_days;
  std::string raw;
};

struct S3HiddenStorage {
  uint64_t noncurrent_versions = 0;
  // A double holds whole byte counts exactly up to 2^53, about 9 PB; a larger sum is rounded.
  double noncurrent_bytes = 0;
  uint64_t latest_delete_markers = 0;
  uint64_t delete_markers = 0;
  bool versions_truncated = false;
  uint64_t incomplete_uploads = 0;
  bool uploads_truncated = false;
};

struct S3ObjectDetails {
  int64_t size = 0;
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;
  std::optional<std::string> version_id;
  std::optional<std::string> storage_class;
  std::optional<std::string> server_side_encryption;
  ObjectHeaders headers;
  std::vector<Pair> metadata;
  // Absent and empty mean different things here: no list at all, or a list that holds no tags. The
  // metadata above has no such distinction.
  std::optional<std::vector<Pair>> tags;
  std::optional<std::string> tags_note;
};

struct S3WalkMatch {
  std::string key;
  int64_t size = 0;
  std::optional<std::string> last_modified;
  std::optional<std::string> storage_class;
};

struct S3WalkResult {
  uint64_t scanned = 0;
  uint64_t requests = 0;
  std::vector<S3WalkMatch> matches;
  bool matches_truncated = false;
  uint64_t files = 0;
  uint64_t bytes = 0;
  // Optional because a walk may come upon no object at all.
  std::optional<S3WalkMatch> newest;
  std::optional<S3WalkMatch> oldest;
  std::optional<std::string> next_token;
};

Json to_json(const S3BucketEntry& e);
Json to_json(const std::vector<S3BucketEntry>& entries);
// The indented form the storage tools of the MCP server answer.
std::string to_pretty_text(const std::vector<S3BucketEntry>& entries);
Json to_json(const S3ObjectEntry& e);
Json to_json(const S3ListObjectsResult& r);
Json to_json(const S3DeleteFolderResult& r);
Json to_json(const S3ArchiveEntry& e);
Json to_json(const S3ArchiveListing& l);
Json to_json(const S3GzipProbeResult& r);
Json to_json(const S3ObjectVersionEntry& e);
Json to_json(const std::vector<S3ObjectVersionEntry>& entries);
Json to_json(const S3LifecycleTransition& t);
Json to_json(const S3NoncurrentTransition& t);
Json to_json(const S3LifecycleRule& r);
Json to_json(const S3HiddenStorage& h);
Json to_json(const S3ObjectDetails& d);
Json to_json(const S3WalkMatch& m);
Json to_json(const S3WalkResult& r);
// [[name, value], …]
Json to_json(const std::vector<Pair>& pairs);

}  // namespace fw::s3
