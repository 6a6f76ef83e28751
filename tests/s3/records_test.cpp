// The answer records as the interface reads them (every key, in order, null
// for absent values) and the date text of S3 times.
#include <gtest/gtest.h>

#include "s3/client/s3_time.hpp"
#include "s3/s3_records.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3 {
namespace {

using client::format_date_text;
using client::parse_rfc3339;
using client::S3Time;

// Each text is parsed and formatted again. The output is in UTC, so 14:30 at +02:30 becomes 12:00.
// Trailing zeros of the fraction go, and digits past the microsecond are cut rather than rounded:
// .000000999 disappears instead of becoming .000001. A time before 1970 keeps its fraction as
// written: .25 stays .25, though the moment lies 0.75 seconds before the epoch.
TEST(S3Records, DateTextOfS3Times) {
  struct Case {
    const char* in;
    const char* text;
  };
  const Case cases[] = {
      {"2019-12-16T23:48:18Z", "2019-12-16T23:48:18Z"},
      {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.120Z", "2024-05-01T12:00:00.12Z"},
      {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.5Z"},
      {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.000000999Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T14:30:00+02:30", "2024-05-01T12:00:00Z"},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_date_text(*t), c.text) << c.in;
  }
  // Refused are an empty text, a date alone, a time without a zone, 29 February in a common year,
  // month 13, a dot with no digits after it, and anything after the Z.
  for (const char* bad : {"", "2024-05-01", "2024-05-01T12:00:00", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // Outside the years 1 to 9999: seconds since 1970.
  EXPECT_EQ(format_date_text(S3Time{253402300800, 0}), "253402300800");
  // The second field counts nanoseconds, so 500000000 prints as .5.
  EXPECT_EQ(format_date_text(S3Time{253402300800, 500000000}), "253402300800.5");
  // One second before 0001-01-01T00:00:00Z, the earliest time still written as a date in the table
  // above.
  EXPECT_EQ(format_date_text(S3Time{-62135596801, 0}), "-62135596801");
  EXPECT_EQ(client::amz_date(1714564800), "20240501T120000Z");
}

// Most checks compare the dumped text, so a renamed, missing or moved key fails even when the
// values are right. Some records use snake_case keys and others camelCase, and each spelling has
// to stay as it is here.
TEST(S3Records, EveryKeyInOrderWithNullForAbsentValues) {
  EXPECT_EQ(to_json(S3ObjectEntry{"docs/", std::nullopt, std::nullopt, std::nullopt, true}).dump(),
            R"({"key":"docs/","size":null,"last_modified":null,"storage_class":null,"is_folder":true})");
  EXPECT_EQ(
      to_json(S3ListObjectsResult{{S3ObjectEntry{"a.txt", 5, "2024-05-01T12:00:00Z", "STANDARD", false}}, std::nullopt})
          .dump(),
      R"({"objects":[{"key":"a.txt","size":5,"last_modified":"2024-05-01T12:00:00Z","storage_class":"STANDARD","is_folder":false}],"next_continuation_token":null})");
  EXPECT_EQ(to_json(std::vector<S3BucketEntry>{{"b", std::nullopt, std::nullopt}}).dump(),
            R"([{"name":"b","creation_date":null,"region":null}])");
  EXPECT_EQ(to_pretty_text({{"b", "2019-12-16T23:48:18Z", "eu-west-1"}}),
            "[\n  {\n    \"name\": \"b\",\n    \"creation_date\": \"2019-12-16T23:48:18Z\",\n    \"region\": "
            "\"eu-west-1\"\n  }\n]");
  EXPECT_EQ(to_json(S3DeleteFolderResult{2500}).dump(), R"({"deleted_count":2500})");
  EXPECT_EQ(to_json(S3GzipProbeResult{}).dump(), R"({"uncompressed_size":null})");
  // total_entries is carried as given and not counted from the list: one entry, yet 7 in all.
  EXPECT_EQ(
      to_json(S3ArchiveListing{{S3ArchiveEntry{"a/", 0, 0, "", true, false}}, true, 7}).dump(),
      R"({"entries":[{"name":"a/","size":0,"compressed_size":0,"modified":"","is_dir":true,"encrypted":false}],"truncated":true,"total_entries":7})");
  // The initialiser goes by position, so reordering the struct's fields would change its meaning.
  // The empty version id stays "" and does not turn into null.
  S3ObjectVersionEntry marker{"k", "", true, true, std::nullopt, "2024-05-01T12:00:00Z", std::nullopt, std::nullopt};
  EXPECT_EQ(
      to_json(marker).dump(),
      R"({"key":"k","version_id":"","is_latest":true,"is_delete_marker":true,"size":null,"last_modified":"2024-05-01T12:00:00Z","storage_class":null,"etag":null})");
  EXPECT_EQ(
      to_json(S3HiddenStorage{}).dump(),
      R"({"noncurrentVersions":0,"noncurrentBytes":0.0,"latestDeleteMarkers":0,"deleteMarkers":0,"versionsTruncated":false,"incompleteUploads":0,"uploadsTruncated":false})");
  // JSON has no NaN. The check looks at the value and not at dumped text, so to_json itself must
  // have put null there.
  S3HiddenStorage nan;
  nan.noncurrent_bytes = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_json(nan)["noncurrentBytes"].is_null());
  S3ObjectDetails details;
  details.size = 3;
  details.headers.content_type = "text/plain";
  details.metadata = {{"a", "1"}};
  // Null tags with a note differ from an empty list, which would say that the object has no tags.
  details.tags_note = "This provider does not support object tags.";
  EXPECT_EQ(
      to_json(details).dump(),
      R"({"size":3,"lastModified":null,"etag":null,"versionId":null,"storageClass":null,"serverSideEncryption":null,"headers":{"contentType":"text/plain","cacheControl":null,"contentDisposition":null,"contentEncoding":null,"contentLanguage":null},"metadata":[["a","1"]],"tags":null,"tagsNote":"This provider does not support object tags."})");
  // Absent single values become null, but an empty list stays [] and the empty raw text stays "".
  S3LifecycleRule rule;
  rule.status = "Enabled";
  rule.tags = {{"env", "dev"}};
  rule.transitions = {S3LifecycleTransition{30, std::nullopt, "GLACIER"}};
  EXPECT_EQ(
      to_json(rule).dump(),
      R"({"id":null,"status":"Enabled","prefix":null,"tags":[["env","dev"]],"objectSizeGreaterThan":null,"objectSizeLessThan":null,"transitions":[{"days":30,"date":null,"storageClass":"GLACIER"}],"expirationDays":null,"expirationDate":null,"expiredObjectDeleteMarker":null,"noncurrentTransitions":[],"noncurrentExpirationDays":null,"noncurrentNewerVersions":null,"abortIncompleteUploadDays":null,"raw":""})");
  S3WalkResult walk;
  walk.matches = {S3WalkMatch{"k", 1, std::nullopt, std::nullopt}};
  EXPECT_EQ(
      to_json(walk).dump(),
      R"({"scanned":0,"requests":0,"matches":[{"key":"k","size":1,"lastModified":null,"storageClass":null}],"matchesTruncated":false,"files":0,"bytes":0,"newest":null,"oldest":null,"nextToken":null})");
}

TEST(S3Records, EndpointAndScopedBucketRules) {
  struct Endpoint {
    const char* in;
    std::optional<std::string> out;
  };
  const Endpoint endpoints[] = {
      {"  http://minio.local:9000//  ", "http://minio.local:9000"},
      {"minio.local:9000/", "https://minio.local:9000"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"///", std::nullopt},
      {"ftp://files.example", "ftp://files.example"},
      {"host/ /", "https://host/ "},
      {"\u00a0host\u3000", "https://host"},
  };
  for (const auto& e : endpoints) EXPECT_EQ(normalize_endpoint(e.in), e.out) << e.in;

  // Names are trimmed before they are compared, so " logs " and "logs" are one bucket, kept at its
  // first place. Case matters: "data" and "Data" both stay.
  EXPECT_EQ(collect_scoped_buckets(std::vector<std::string>{" logs ", "data", "logs", "", "  ", "Data"}),
            (std::vector<std::string>{"logs", "data", "Data"}));
  EXPECT_TRUE(collect_scoped_buckets(std::nullopt).empty());

  // Only the tag's key is trimmed, while " prod " keeps its blanks. A pair with a blank key is
  // dropped, but a repeated key is not merged.
  EXPECT_EQ(normalize_tag_pairs({{" env ", " prod "}, {"  ", "x"}, {"env", "dev"}}),
            (std::vector<Pair>{{"env", " prod "}, {"env", "dev"}}));
  // Absent, empty and blank values all come out as absent.
  EXPECT_EQ(clean_header_value(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_header_value(""), std::nullopt);
  EXPECT_EQ(clean_header_value("   "), std::nullopt);
  EXPECT_EQ(clean_header_value(" text/plain\t"), "text/plain");

  // Copy sources reach the service as the key itself: everything but the
  // unreserved characters and "/" is encoded.
  EXPECT_EQ(encode_copy_source_key("reports/été 2024.pdf"), "reports/%C3%A9t%C3%A9%202024.pdf");
  // A percent sign is encoded as well, so the function must be given the raw key; one already
  // encoded would be encoded twice.
  EXPECT_EQ(encode_copy_source_key("a?b+c#d&e=f%g"), "a%3Fb%2Bc%23d%26e%3Df%25g");
  // Leading, doubled and trailing slashes survive, since they are part of the key.
  EXPECT_EQ(encode_copy_source_key("//x//"), "//x//");
  EXPECT_EQ(encode_copy_source_key("ctl\x01\x7f"), "ctl%01%7F");
}

}  // namespace
}  // namespace fw::s3
