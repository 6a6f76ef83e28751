#pragma once
// The option records that S3 commands take as one argument (`options`,
// `credentials`, `headers`), with their readers.
//
// Every record reads from a JSON object by its keys or from a JSON array of
// its fields in declaration order, with a deserializer's reasons: "missing
// field `bucket`", "duplicate field `key`", "invalid type: null, expected a
// string", "invalid length 1, expected struct S3ListObjectsOptions with 4
// elements", … The object's keys are visited in byte order, so of several
// faults the one in the smallest key is reported; missing fields come after
// every present value read. Unknown keys are ignored. No record fills in a
// default: a field that is absent or null is "not given".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/json_reader.hpp"

namespace fw::s3 {

using Pair = std::pair<std::string, std::string>;

// The five standard object headers (camelCase keys).
struct ObjectHeaders {
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_language;
};

struct S3Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::optional<std::string> session_token;
  std::optional<std::string> endpoint;
  std::optional<bool> force_path_style;
  std::optional<std::vector<std::string>> buckets;
};

struct S3ListObjectsOptions {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<int32_t> max_keys;
  std::optional<std::string> continuation_token;
};

struct S3DeleteOptions {
  std::string bucket;
  std::string key;
};
struct ObjectVersionsOptions {
  std::string bucket;
  std::string key;
};

struct UploadSessionOptions {
  std::string session;
};

struct BucketOptions {
  std::string bucket;
};

struct VersionOptions {
  std::string bucket;
  std::string key;
  std::string version_id;
};

struct S3DeleteMultipleOptions {
  std::string bucket;
  std::vector<std::string> keys;
};
struct S3ExistingKeysOptions {
  std::string bucket;
  std::vector<std::string> keys;
};

struct S3CreateFolderOptions {
  std::string bucket;
  std::string folder_key;
};

struct S3MoveOptions {
  std::string bucket;
  std::string source_key;
  std::string dest_key;
};
struct S3CopyOptions {
  std::string bucket;
  std::string source_key;
  std::string dest_key;
};

struct S3DeleteFolderOptions {
  std::string bucket;
  std::string prefix;
};

struct S3PresignedUrlOptions {
  std::string bucket;
  std::string key;
  std::optional<uint64_t> expires_in_secs;
};

// The archive listings; `max_entries` is a size (named usize in messages).
struct S3ListArchiveOptions {
  std::string bucket;
  std::string key;
  std::optional<uint64_t> max_entries;
  std::optional<uint64_t> max_bytes;
  std::optional<uint64_t> max_size_bytes;
};
struct S3ListZipOptions : S3ListArchiveOptions {};
struct S3List7zOptions : S3ListArchiveOptions {};
struct S3ListTarOptions : S3ListArchiveOptions {};

struct S3ProbeGzipOptions {
  std::string bucket;
  std::string key;
  std::optional<uint64_t> max_bytes;
  std::optional<uint64_t> max_size_bytes;
};

struct BeginUploadOptions {
  std::string bucket;
  std::string key;
  std::string content_type;
  std::optional<ObjectHeaders> headers;
  std::optional<std::vector<Pair>> metadata;  // [name, value] pairs in order
};

// Readers (found by the argument-reader framework through the Tag).
ObjectHeaders read_json(const json::Json& v, json::Tag<ObjectHeaders>);
// A list of [name, value] pairs as a command argument of its own.
struct PairList {
  std::vector<Pair> pairs;
};
PairList read_json(const json::Json& v, json::Tag<PairList>);
S3Credentials read_json(const json::Json& v, json::Tag<S3Credentials>);
S3ListObjectsOptions read_json(const json::Json& v, json::Tag<S3ListObjectsOptions>);
S3DeleteOptions read_json(const json::Json& v, json::Tag<S3DeleteOptions>);
ObjectVersionsOptions read_json(const json::Json& v, json::Tag<ObjectVersionsOptions>);
UploadSessionOptions read_json(const json::Json& v, json::Tag<UploadSessionOptions>);
BucketOptions read_json(const json::Json& v, json::Tag<BucketOptions>);
VersionOptions read_json(const json::Json& v, json::Tag<VersionOptions>);
S3DeleteMultipleOptions read_json(const json::Json& v, json::Tag<S3DeleteMultipleOptions>);
S3ExistingKeysOptions read_json(const json::Json& v, json::Tag<S3ExistingKeysOptions>);
S3CreateFolderOptions read_json(const json::Json& v, json::Tag<S3CreateFolderOptions>);
S3MoveOptions read_json(const json::Json& v, json::Tag<S3MoveOptions>);
S3CopyOptions read_json(const json::Json& v, json::Tag<S3CopyOptions>);
S3DeleteFolderOptions read_json(const json::Json& v, json::Tag<S3DeleteFolderOptions>);
S3PresignedUrlOptions read_json(const json::Json& v, json::Tag<S3PresignedUrlOptions>);
S3ListZipOptions read_json(const json::Json& v, json::Tag<S3ListZipOptions>);
S3List7zOptions read_json(const json::Json& v, json::Tag<S3List7zOptions>);
S3ListTarOptions read_json(const json::Json& v, json::Tag<S3ListTarOptions>);
S3ProbeGzipOptions read_json(const json::Json& v, json::Tag<S3ProbeGzipOptions>);
BeginUploadOptions read_json(const json::Json& v, json::Tag<BeginUploadOptions>);

// The JSON object of ObjectHeaders (five keys, absent values as null).
json::Json to_json(const ObjectHeaders& h);

}  // namespace fw::s3
