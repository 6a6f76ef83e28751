/*
 * Turns the JSON arguments of S3 commands into typed option records and writes ObjectHeaders back
 * to JSON. Each record's read_json names its fields to an OptionReader, which stores a conversion
 * per field and runs them in finish(); until then the record stays untouched. The order of the
 * field calls matters, as it gives the positions of the array form. PairList is the exception and
 * goes straight to the pair conversion. Faults leave through the json:: error helpers, and the
 * order of the checks decides which of several faults is reported.
 */
#include "s3/s3_options.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace fw::s3 {

using json::Json;

namespace {

// Reads one record in either form. The framework's RecordReader refuses
// values that are neither object nor array and keys given twice
// (deny_duplicate_fields); the fields are then read in the deserializer's
// order: object keys in byte order, array elements in declaration order.
class OptionReader {
 public:
  // `min_elements`: how many leading elements an array must hold; the fields
  // after them may be left off (not given).
  OptionReader(const Json& v, std::string_view record, std::initializer_list<std::string_view> fields,
               size_t min_elements = std::numeric_limits<size_t>::max())
      : v_(v),
        record_(record),
        min_elements_(std::min(min_elements, fields.size())),
        framework_(v, "struct " + std::string(record), fields, {.deny_duplicate_fields = true}) {}

  // Registers a required field. The lambda keeps a reference to `out`, so the record must live
  // until finish() has run. The nth call stands for the nth array element, so the calls have to
  // follow the same order as the field list given to the constructor.
  template <class T>
  OptionReader& field(std::string_view key, T& out) {
    slots_.push_back({key, true, [&out](const Json& v) { out = json::decode<T>(v); }});
    return *this;
  }

  // Overload resolution prefers this one for std::optional members. Null leaves the member unset,
  // while a value of the wrong type still fails in decode.
  template <class T>
  OptionReader& field(std::string_view key, std::optional<T>& out) {
    slots_.push_back({key, false, [&out](const Json& v) {
                        if (!v.is_null()) out = json::decode<T>(v);
                      }});
    return *this;
  }

  // A field with its own conversion; `required` fields must be present.
  OptionReader& custom(std::string_view key, bool required, std::function<void(const Json&)> read) {
    // The conversion also receives an explicit null and has to deal with it itself, unlike in the
    // optional overload above.
    slots_.push_back({key, required, std::move(read)});
    return *this;
  }

  // Runs the stored conversions; a chain that doesn't end here would return a record with nothing
  // read. The json:: error helpers must not return, since the code after them relies on the check
  // having held.
  void finish() {
    if (v_.is_array()) {
      for (size_t i = 0; i < slots_.size(); ++i) {
        // Elements are decoded before a short length is noticed, so a bad type in an early element
        // wins over the length. With 7 fields and a minimum of 3, an array of 3 is accepted and
        // one of 2 fails at index 2. Without a given minimum even optional fields need an element,
        // which may be null.
        if (i >= v_.size()) {
          if (i >= min_elements_) break;
          json::invalid_length(v_.size(), "struct " + record_ + " with " + std::to_string(slots_.size()) +
                                              (slots_.size() == 1 ? " element" : " elements"));
        }
        slots_[i].read(v_[i]);
      }
      // Surplus elements are reported last, after every field has been decoded without a fault.
      if (v_.size() > slots_.size()) json::invalid_length(v_.size(), "fewer elements in array");
      return;
    }
    // The entries point into slots_, which must not grow while they are in use.
    std::vector<std::pair<std::string_view, const Slot*>> present;
    for (const auto& slot : slots_) {
      auto it = v_.find(slot.key);
      if (it != v_.end()) present.emplace_back(slot.key, &slot);
    }
    // The reading order is that of the keys, not of the calls: bucket, source_key, dest_key are
    // read as bucket, dest_key, source_key.
    std::sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, slot] : present) slot->read(v_.at(std::string(key)));
    // Looks for absent keys in the order of the calls, so an empty object for a bucket and key
    // record reports bucket. A required key holding null counts as present and has already been
    // judged by its own conversion.
    for (const auto& slot : slots_)
      if (slot.required && !v_.contains(slot.key)) json::missing_field(slot.key);
  }

 private:
  // The key is a view, so the text behind it must outlive the reader; the callers here pass string
  // literals.
  struct Slot {
    std::string_view key;
    bool required;
    std::function<void(const Json&)> read;
  };
  // Held by reference, so the reader is meant for use within the call that owns the JSON value.
  const Json& v_;
  std::string record_;
  // Capped at the number of fields, so the huge default simply means that all of them are needed.
  size_t min_elements_;
  json::RecordReader framework_;
  std::vector<Slot> slots_;
};

// An unsigned size, named usize in the reasons.
std::function<void(const Json&)> usize_into(std::optional<uint64_t>& out) {
  return [&out](const Json& v) {
    if (v.is_null()) return;
    // The unsigned test comes first because is_number_integer also holds for unsigned numbers, and
    // a value above the int64_t range would turn negative in the branch below. That branch serves
    // signed values: 5 is stored, -1 is an invalid value, and 1.5 falls through to the type error.
    if (v.is_number_unsigned()) {
      out = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      if (v.get<int64_t>() < 0) json::invalid_value(v, "usize");
      out = static_cast<uint64_t>(v.get<int64_t>());
    } else {
      json::invalid_type(v, "usize");
    }
  };
}

// [[name, value], …]: each element a JSON array of exactly two strings.
std::function<void(const Json&)> pairs_into(std::optional<std::vector<Pair>>& out) {
  return [&out](const Json& v) {
    if (v.is_null()) return;
    if (!v.is_array()) json::invalid_type(v, "a sequence");
    std::vector<Pair> pairs;
    pairs.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_array()) json::invalid_type(item, "a tuple of size 2");
      if (item.size() < 2) {
        // Decodes the lone element first so that its fault takes precedence: [5] is reported as a
        // wrong type, ["a"] as length 1.
        if (item.size() == 1) (void)json::decode<std::string>(item[0]);
        json::invalid_length(item.size(), "a tuple of size 2");
      }
      // Braces evaluate from left to right, so a bad name is reported before a bad value. A third
      // element is looked at only after both have been decoded.
      Pair p{json::decode<std::string>(item[0]), json::decode<std::string>(item[1])};
      if (item.size() > 2) json::invalid_length(item.size(), "fewer elements in array");
      pairs.push_back(std::move(p));
    }
    // Assigned only once every pair has been read, so a fault midway leaves `out` as it was.
    out = std::move(pairs);
  };
}

// Serves any record with `bucket` and `key` members; `name` is what the error texts call the
// record, so it should match R.
template <class R>
R read_bucket_key(const Json& v, std::string_view name) {
  R r;
  OptionReader(v, name, {"bucket", "key"}).field("bucket", r.bucket).field("key", r.key).finish();
  return r;
}

// The same for a bucket with a list of keys. The type of R's `keys` member picks the conversion.
template <class R>
R read_bucket_keys(const Json& v, std::string_view name) {
  R r;
  OptionReader(v, name, {"bucket", "keys"}).field("bucket", r.bucket).field("keys", r.keys).finish();
  return r;
}

// Copy and move share this shape. In the array form the source comes before the destination, and
// mixing them up can't be detected since both are strings.
template <class R>
R read_source_dest(const Json& v, std::string_view name) {
  R r;
  OptionReader(v, name, {"bucket", "source_key", "dest_key"})
      .field("bucket", r.bucket)
      .field("source_key", r.source_key)
      .field("dest_key", r.dest_key)
      .finish();
  return r;
}

// Shared by the zip, 7z and tar listings. max_entries has its own conversion so that its faults
// speak of usize, while the two byte limits use the ordinary decoding. The array form needs all
// five elements, with null for a limit that isn't given.
template <class R>
R read_archive(const Json& v, std::string_view name) {
  R r;
  OptionReader(v, name, {"bucket", "key", "max_entries", "max_bytes", "max_size_bytes"})
      .field("bucket", r.bucket)
      .field("key", r.key)
      .custom("max_entries", false, usize_into(r.max_entries))
      .field("max_bytes", r.max_bytes)
      .field("max_size_bytes", r.max_size_bytes)
      .finish();
  return r;
}

}  // namespace

PairList read_json(const Json& v, json::Tag<PairList>) {
  // Null has to be refused here because pairs_into takes it as "not given" and would yield an
  // empty list. After this check `pairs` is set whenever the conversion returns.
  if (v.is_null()) json::invalid_type(v, "a sequence");
  std::optional<std::vector<Pair>> pairs;
  pairs_into(pairs)(v);
  return PairList{pairs.value_or(std::vector<Pair>{})};
}

// Every header is optional, so an empty object is valid and leaves all of them unset. An array
// must still hold five elements.
ObjectHeaders read_json(const Json& v, json::Tag<ObjectHeaders>) {
  ObjectHeaders h;
  OptionReader(v, "ObjectHeaders",
               {"contentType", "cacheControl", "contentDisposition", "contentEncoding", "contentLanguage"})
      .field("contentType", h.content_type)
      .field("cacheControl", h.cache_control)
      .field("contentDisposition", h.content_disposition)
      .field("contentEncoding", h.content_encoding)
      .field("contentLanguage", h.content_language)
      .finish();
  return h;
}

// The minimum of 3 covers exactly the required fields, so [id, secret, region] is a complete
// array. A new required field would have to go before session_token and raise that number.
S3Credentials read_json(const Json& v, json::Tag<S3Credentials>) {
  S3Credentials c;
  OptionReader(
      v, "S3Credentials",
      {"access_key_id", "secret_access_key", "region", "session_token", "endpoint", "force_path_style", "buckets"}, 3)
      .field("access_key_id", c.access_key_id)
      .field("secret_access_key", c.secret_access_key)
      .field("region", c.region)
      .field("session_token", c.session_token)
      .field("endpoint", c.endpoint)
      .field("force_path_style", c.force_path_style)
      .field("buckets", c.buckets)
      .finish();
  return c;
}

S3ListObjectsOptions read_json(const Json& v, json::Tag<S3ListObjectsOptions>) {
  S3ListObjectsOptions o;
  OptionReader(v, "S3ListObjectsOptions", {"bucket", "prefix", "max_keys", "continuation_token"})
      .field("bucket", o.bucket)
      .field("prefix", o.prefix)
      .field("max_keys", o.max_keys)
      .field("continuation_token", o.continuation_token)
      .finish();
  return o;
}

S3DeleteOptions read_json(const Json& v, json::Tag<S3DeleteOptions>) {
  return read_bucket_key<S3DeleteOptions>(v, "S3DeleteOptions");
}
ObjectVersionsOptions read_json(const Json& v, json::Tag<ObjectVersionsOptions>) {
  return read_bucket_key<ObjectVersionsOptions>(v, "ObjectVersionsOptions");
}

UploadSessionOptions read_json(const Json& v, json::Tag<UploadSessionOptions>) {
  UploadSessionOptions o;
  OptionReader(v, "UploadSessionOptions", {"session"}).field("session", o.session).finish();
  return o;
}

BucketOptions read_json(const Json& v, json::Tag<BucketOptions>) {
  BucketOptions o;
  OptionReader(v, "BucketOptions", {"bucket"}).field("bucket", o.bucket).finish();
  return o;
}

VersionOptions read_json(const Json& v, json::Tag<VersionOptions>) {
  VersionOptions o;
  OptionReader(v, "VersionOptions", {"bucket", "key", "version_id"})
      .field("bucket", o.bucket)
      .field("key", o.key)
      .field("version_id", o.version_id)
      .finish();
  return o;
}

S3DeleteMultipleOptions read_json(const Json& v, json::Tag<S3DeleteMultipleOptions>) {
  return read_bucket_keys<S3DeleteMultipleOptions>(v, "S3DeleteMultipleOptions");
}
S3ExistingKeysOptions read_json(const Json& v, json::Tag<S3ExistingKeysOptions>) {
  return read_bucket_keys<S3ExistingKeysOptions>(v, "S3ExistingKeysOptions");
}

S3CreateFolderOptions read_json(const Json& v, json::Tag<S3CreateFolderOptions>) {
  S3CreateFolderOptions o;
  OptionReader(v, "S3CreateFolderOptions", {"bucket", "folder_key"})
      .field("bucket", o.bucket)
      .field("folder_key", o.folder_key)
      .finish();
  return o;
}

S3MoveOptions read_json(const Json& v, json::Tag<S3MoveOptions>) {
  return read_source_dest<S3MoveOptions>(v, "S3MoveOptions");
}
S3CopyOptions read_json(const Json& v, json::Tag<S3CopyOptions>) {
  return read_source_dest<S3CopyOptions>(v, "S3CopyOptions");
}

S3DeleteFolderOptions read_json(const Json& v, json::Tag<S3DeleteFolderOptions>) {
  S3DeleteFolderOptions o;
  OptionReader(v, "S3DeleteFolderOptions", {"bucket", "prefix"})
      .field("bucket", o.bucket)
      .field("prefix", o.prefix)
      .finish();
  return o;
}

S3PresignedUrlOptions read_json(const Json& v, json::Tag<S3PresignedUrlOptions>) {
  S3PresignedUrlOptions o;
  OptionReader(v, "S3PresignedUrlOptions", {"bucket", "key", "expires_in_secs"})
      .field("bucket", o.bucket)
      .field("key", o.key)
      .field("expires_in_secs", o.expires_in_secs)
      .finish();
  return o;
}

S3ListZipOptions read_json(const Json& v, json::Tag<S3ListZipOptions>) {
  return read_archive<S3ListZipOptions>(v, "S3ListZipOptions");
}
S3List7zOptions read_json(const Json& v, json::Tag<S3List7zOptions>) {
  return read_archive<S3List7zOptions>(v, "S3List7zOptions");
}
S3ListTarOptions read_json(const Json& v, json::Tag<S3ListTarOptions>) {
  return read_archive<S3ListTarOptions>(v, "S3ListTarOptions");
}

// Has no entry limit, so it can't go through read_archive; its array form holds four elements.
S3ProbeGzipOptions read_json(const Json& v, json::Tag<S3ProbeGzipOptions>) {
  S3ProbeGzipOptions o;
  OptionReader(v, "S3ProbeGzipOptions", {"bucket", "key", "max_bytes", "max_size_bytes"})
      .field("bucket", o.bucket)
      .field("key", o.key)
      .field("max_bytes", o.max_bytes)
      .field("max_size_bytes", o.max_size_bytes)
      .finish();
  return o;
}

// An array may stop after content_type, as the minimum of 3 makes headers and metadata optional
// there too. Headers are read by the ObjectHeaders reader and so may themselves be an object or a
// five-element array.
BeginUploadOptions read_json(const Json& v, json::Tag<BeginUploadOptions>) {
  BeginUploadOptions o;
  OptionReader(v, "BeginUploadOptions", {"bucket", "key", "content_type", "headers", "metadata"}, 3)
      .field("bucket", o.bucket)
      .field("key", o.key)
      .field("content_type", o.content_type)
      .field("headers", o.headers)
      .custom("metadata", false, pairs_into(o.metadata))
      .finish();
  return o;
}

// Uses the same keys as the reader above, and that reader takes null as unset, so the result can
// be read back into an equal record.
Json to_json(const ObjectHeaders& h) {
  auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["contentType"] = text(h.content_type);
  j["cacheControl"] = text(h.cache_control);
  j["contentDisposition"] = text(h.content_disposition);
  j["contentEncoding"] = text(h.content_encoding);
  j["contentLanguage"] = text(h.content_language);
  return j;
}

}  // namespace fw::s3
