// The S3 option records: both JSON forms, the reasons of every kind of
// fault with the deserializer's wording, the order in which faults are
// found, duplicate keys, and the sentence the command layer makes of them.
#include <gtest/gtest.h>

#include "s3/s3_options.hpp"
#include "support/test_support.hpp"

namespace fw::s3 {
namespace {

// The reader's reason for the JSON text, or "" when it reads.
template <class T>
std::string reason(std::string_view text, T* out = nullptr) {
  auto doc = json::parse(text);
  // EXPECT, not ASSERT, because gtest's ASSERT macros need a function returning void. The next
  // line therefore returns by hand, with a text that no case expects.
  EXPECT_TRUE(doc.ok()) << text;
  if (!doc.ok()) return "unparsable";
  // The repeated keys found while parsing travel beside the value, and the decoder needs both: the
  // "duplicate field" cases below rest on this second argument.
  auto r = json::try_decode<T>(doc->value, &doc->duplicates);
  if (!r.ok()) return r.message();
  // Reached only after a good read, so on a fault the caller's record keeps what it held before.
  if (out) *out = std::move(*r);
  return "";
}

// Both members are views that own nothing. The tables below fill them from string literals, which
// live for the whole run; a temporary std::string would dangle.
struct Case {
  std::string_view json;
  std::string_view reason;  // "" reads
};

// T appears in no parameter, so each call has to name the record. Reasons are compared as whole
// texts, and EXPECT lets the remaining cases run after a failure, with the JSON printed to tell
// which one it was.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reason<T>(c.json), c.reason) << c.json;
}

// The array form gives the fields by position. Three of the seven elements are enough, so the last
// four may be left off, but two are too few and eight too many. A required text may be empty but
// not null: region "" reads, region null is a type fault.
TEST(S3Options, CredentialsInBothForms) {
  check<S3Credentials>({
      {R"({"access_key_id":"a","secret_access_key":"b"})", "missing field `region`"},
      {R"({"access_key_id":"a","secret_access_key":"b","region":""})", ""},
      {R"(["a","b","r"])", ""},
      {R"(["a","b","r",null,"http://x",true,["b1"]])", ""},
      {R"(["a","b"])", "invalid length 2, expected struct S3Credentials with 7 elements"},
      {R"(["a","b","r",null,null,null,null,1])", "invalid length 8, expected fewer elements in array"},
      {R"({"access_key_id":"a","access_key_id":"b","secret_access_key":"s","region":"r"})",
       "duplicate field `access_key_id`"},
      {R"({"access_key_id":"a","secret_access_key":"s","region":"r","force_path_style":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"access_key_id":"a","secret_access_key":"s","region":"r","buckets":"b"})",
       "invalid type: string \"b\", expected a sequence"},
      {R"({"access_key_id":"a","secret_access_key":"s","region":null})", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct S3Credentials"},
  });
  S3Credentials c;
  // ASSERT, since the record is filled only when the reason is empty and the checks below would
  // otherwise look at defaults.
  ASSERT_EQ(reason<S3Credentials>(R"(["a","b","eu-west-1"])", &c), "");
  EXPECT_EQ(c.region, "eu-west-1");
  EXPECT_FALSE(c.session_token || c.endpoint || c.force_path_style || c.buckets);
}

// Unlike the credentials, this record wants every position filled in array form: ["b"] is refused
// for its length, while ["b",null,null,null] reads. The i32 range is tested on both sides of its
// edges, 2147483647 passing and 2147483648 not. A number written with an exponent counts as
// floating point even when whole, so 1e3 is refused as `1000.0`. Of two bad values, the one whose
// key sorts first is reported, whatever their order in the text: `bucket` before `prefix`.
TEST(S3Options, ListObjectsFieldsAndFaultOrder) {
  check<S3ListObjectsOptions>({
      {R"({"prefix":"p"})", "missing field `bucket`"},
      {"null", "invalid type: null, expected struct S3ListObjectsOptions"},
      {R"("b")", "invalid type: string \"b\", expected struct S3ListObjectsOptions"},
      {R"({"bucket":"b","prefix":null,"max_keys":null,"extra":1})", ""},
      {R"({"bucket":"b","max_keys":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"bucket":"b","max_keys":2147483647})", ""},
      {R"({"bucket":"b","max_keys":-1})", ""},
      {R"({"bucket":"b","max_keys":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"bucket":"b","max_keys":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"bucket":"b","max_keys":1e3})", "invalid type: floating point `1000.0`, expected i32"},
      {R"(["b"])", "invalid length 1, expected struct S3ListObjectsOptions with 4 elements"},
      {R"(["b",null,null,null])", ""},
      // Present values are read in key order before absent fields count.
      {R"({"max_keys":"x"})", "invalid type: string \"x\", expected i32"},
      {R"({"prefix":5,"bucket":7})", "invalid type: integer `7`, expected a string"},
      {R"({"prefix":5,"continuation_token":true})", "invalid type: boolean `true`, expected a string"},
      // A key given twice is refused; an unlisted one is not looked at.
      {R"({"bucket":"a","bucket":"b"})", "duplicate field `bucket`"},
      {R"({"bucket":"a","x":1,"x":2})", ""},
      {R"({"bucket":""})", ""},
  });
  S3ListObjectsOptions o;
  // The conn key inside the options is passed over like other unlisted keys, and an empty prefix
  // stays an empty text.
  ASSERT_EQ(reason<S3ListObjectsOptions>(R"({"bucket":"b","conn":"other","prefix":""})", &o), "");
  EXPECT_EQ(o.prefix, "");
  EXPECT_FALSE(o.max_keys);
}

// Length faults come in two wordings. An array that is too short names the struct and its full
// element count; one that is too long says "expected fewer elements in array". Both give the
// length of the array received, so ["b","k","x"] for a record of two reports 3.
TEST(S3Options, ObjectAndFolderRecords) {
  check<S3DeleteOptions>({{R"({"bucket":"b"})", "missing field `key`"},
                          {R"({"bucket":"b","key":"k","key":"j"})", "duplicate field `key`"},
                          {R"(["b","k","x"])", "invalid length 3, expected fewer elements in array"}});
  // An empty list of keys reads, but null does not stand for one. Elements are checked one by one,
  // so ["a",1] is refused for its second element.
  check<S3DeleteMultipleOptions>(
      {{R"({"bucket":"b","keys":null})", "invalid type: null, expected a sequence"},
       {R"({"bucket":"b","keys":[]})", ""},
       {R"({"bucket":"b","keys":["a",1]})", "invalid type: integer `1`, expected a string"}});
  check<S3ExistingKeysOptions>({{R"({"bucket":"b","keys":null})", "invalid type: null, expected a sequence"}});
  check<S3CreateFolderOptions>({{R"({"bucket":"b"})", "missing field `folder_key`"}});
  check<S3CopyOptions>({{R"({"bucket":"b","source_key":"s"})", "missing field `dest_key`"}});
  check<S3MoveOptions>({{R"(["b","s"])", "invalid length 2, expected struct S3MoveOptions with 3 elements"}});
  // Here null is no substitute for the prefix, whereas the listing record above accepts a null
  // prefix.
  check<S3DeleteFolderOptions>({{R"({"bucket":"b","prefix":null})", "invalid type: null, expected a string"}});
  // The largest u64, 18446744073709551615, reads, so the reader itself puts no shorter limit on
  // the lifetime. A negative integer is an invalid value, while a fraction is an invalid type.
  check<S3PresignedUrlOptions>({
      {R"({"bucket":"b","key":"k","expires_in_secs":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"bucket":"b","key":"k","expires_in_secs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"bucket":"b","key":"k","expires_in_secs":18446744073709551615})", ""},
  });
  // The expected type in the wording follows the field: max_entries says usize, while
  // max_size_bytes further down says u64.
  check<S3ListZipOptions>(
      {{R"({"bucket":"b","key":"k","max_entries":-1})", "invalid value: integer `-1`, expected usize"},
       {R"({"bucket":"b","key":"k","max_entries":"1"})", "invalid type: string \"1\", expected usize"}});
  check<S3ListTarOptions>({{R"(["b"])", "invalid length 1, expected struct S3ListTarOptions with 5 elements"}});
  check<S3ProbeGzipOptions>(
      {{R"({"bucket":"b","key":"k","max_size_bytes":-1})", "invalid value: integer `-1`, expected u64"}});
  // The wording turns singular for a record of one field: "1 element".
  check<BucketOptions>({{"[]", "invalid length 0, expected struct BucketOptions with 1 element"}});
  check<UploadSessionOptions>({{R"(["s","t"])", "invalid length 2, expected fewer elements in array"}});
  check<VersionOptions>({{R"({"bucket":"b","key":"k"})", "missing field `version_id`"}});
}

// Headers and metadata may be null or left out, content_type may not. Each metadata item must be
// an array of exactly two texts. Its elements are read before a short length is noticed, so [[1]]
// is refused for the integer and not for having one element. Repeated keys are found in nested
// objects too, as the doubled contentType shows.
TEST(S3Options, UploadRecordWithHeadersAndMetadata) {
  check<BeginUploadOptions>({
      {R"({"bucket":"b","key":"k","content_type":null})", "invalid type: null, expected a string"},
      {R"({"bucket":"b","key":"k","content_type":"t","headers":null,"metadata":null})", ""},
      {R"(["b","k","t"])", ""},
      {R"({"bucket":"b","key":"k","content_type":"t","metadata":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"bucket":"b","key":"k","content_type":"t","metadata":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"bucket":"b","key":"k","content_type":"t","metadata":[[1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"bucket":"b","key":"k","content_type":"t","metadata":["x"]})",
       "invalid type: string \"x\", expected a tuple of size 2"},
      {R"({"bucket":"b","key":"k","content_type":"t","headers":"x"})",
       "invalid type: string \"x\", expected struct ObjectHeaders"},
      {R"({"bucket":"b","key":"k","content_type":"t","headers":{"contentType":"a","contentType":"b"}})",
       "duplicate field `contentType`"},
  });
  BeginUploadOptions o;
  ASSERT_EQ(
      reason<BeginUploadOptions>(
          R"({"bucket":"b","key":"k","content_type":"t","metadata":[["n","v"]],"headers":{"content_type":"x","cacheControl":" max-age=1 "}})",
          &o),
      "");
  // ASSERT guards the dereferences below.
  ASSERT_TRUE(o.metadata && o.headers);
  EXPECT_EQ(o.metadata->size(), 1u);
  EXPECT_EQ((*o.metadata)[0], (Pair{"n", "v"}));
  EXPECT_FALSE(o.headers->content_type);  // the snake_case key is not one of the record's
  // The reader hands header values on untrimmed, blanks at both ends included.
  EXPECT_EQ(o.headers->cache_control, " max-age=1 ");
  // In array form all five headers must be present, with null for the absent ones.
  check<ObjectHeaders>({{R"({"contentType":5})", "invalid type: integer `5`, expected a string"},
                        {R"([null,null,null,null,"en"])", ""},
                        {R"([null])", "invalid length 1, expected struct ObjectHeaders with 5 elements"}});
}

// The command layer turns a reader's reason into its sentence, and the
// command body does not run.
TEST(S3Options, CommandsAnswerTheInvalidArgumentSentence) {
  App& app = fw::test::headless_app();
  // args is the text of the whole argument object, and answer the exact sentence expected. Every
  // row is a refusal, so no S3 server is needed.
  struct Cmd {
    const char* name;
    const char* args;
    const char* answer;
  };
  // A missing `options` key and a null one give different reasons: the first names the missing
  // key, the second is the record's own type fault. In the rows with a good options record the
  // fault lies in the outer `conn`, either an id with no connection or a value that is not a text.
  const Cmd cmds[] = {
      {"s3_list_objects", "{}",
       "invalid args `options` for command `s3_list_objects`: command s3_list_objects missing required key options"},
      {"s3_list_objects", R"({"options":{"prefix":"p"}})",
       "invalid args `options` for command `s3_list_objects`: missing field `bucket`"},
      {"s3_list_objects", R"({"options":null})",
       "invalid args `options` for command `s3_list_objects`: invalid type: null, expected struct "
       "S3ListObjectsOptions"},
      {"s3_delete_object", R"({"options":{"bucket":"b","key":"k","key":"j"}})",
       "invalid args `options` for command `s3_delete_object`: duplicate field `key`"},
      {"s3_connect", R"({"credentials":["a"]})",
       "invalid args `credentials` for command `s3_connect`: invalid length 1, expected struct S3Credentials with 7 "
       "elements"},
      {"s3_get_presigned_url", R"({"options":{"bucket":"b","key":"k","expires_in_secs":-5}})",
       "invalid args `options` for command `s3_get_presigned_url`: invalid value: integer `-5`, expected u64"},
      // A connection id inside the options is not the connection id.
      {"s3_list_objects", R"({"options":{"bucket":"b","conn":"x"},"conn":"nowhere"})",
       "Not connected to S3. Please connect first."},
      {"s3_delete_folder", R"({"options":{"bucket":"b","prefix":"p"},"conn":5})",
       "invalid args `conn` for command `s3_delete_folder`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cmds) {
    auto out = fw::test::invoke(app, c.name, c.args);
    // Stops at an unknown command name, which would otherwise show up as a confusing mismatch of
    // answers.
    ASSERT_TRUE(out.found) << c.name;
    EXPECT_FALSE(out.ok) << c.name << " " << c.args;
    // The refusal is a plain JSON string, not an object wrapped around the message.
    EXPECT_EQ(out.value, Json(c.answer)) << c.name << " " << c.args;
  }
}

}  // namespace
}  // namespace fw::s3
