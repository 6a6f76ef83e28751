// Lifecycle rules and hidden storage against a loopback stub (s3rver has
// neither); the stub's lifecycle document is read back with awscli first.
#include <gtest/gtest.h>

#include "http/support/loopback_server.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_test_support.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

// The first rule has the older form, with Prefix directly in the rule and an expiration date. The
// second nests prefix, two tags and both size bounds in And, and its second transition has neither
// days nor date and a storage class that S3 does not define.
constexpr const char* kLifecycle =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
    "<Rule><ID>legacy</ID><Prefix>old/</Prefix><Status>Disabled</Status>"
    "<Expiration><Date>2026-03-01T00:00:00.000Z</Date></Expiration></Rule>"
    "<Rule><ID>and</ID><Filter><And><Prefix>logs/</Prefix><Tag><Key>a</Key><Value>1</Value></Tag>"
    "<Tag><Key>b</Key><Value>2</Value></Tag><ObjectSizeGreaterThan>10</ObjectSizeGreaterThan>"
    "<ObjectSizeLessThan>99</ObjectSizeLessThan></And></Filter><Status>Enabled</Status>"
    "<Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition>"
    "<Transition><StorageClass>FUTURE_CLASS</StorageClass></Transition>"
    "<NoncurrentVersionTransition><NoncurrentDays>7</NoncurrentDays><StorageClass>STANDARD_IA</StorageClass>"
    "</NoncurrentVersionTransition>"
    "<NoncurrentVersionExpiration><NoncurrentDays>90</NoncurrentDays><NewerNoncurrentVersions>3"
    "</NewerNoncurrentVersions></NoncurrentVersionExpiration>"
    "<AbortIncompleteMultipartUpload><DaysAfterInitiation>2</DaysAfterInitiation></AbortIncompleteMultipartUpload>"
    "</Rule></LifecycleConfiguration>";

TEST(S3Lifecycle, RulesAsRecordsAndHiddenStorage) {
  LoopbackServer stub([&](const ServerRequest& req, ServerConnection& conn) {
    auto xml = [&](int status, const std::string& body) {
      conn.write(http_response(status, {{"Content-Type", "application/xml"}}, body));
    };
    // The bucket name in the path picks the answer. The two exact targets must be tested before
    // the general ?lifecycle ending, which would match them as well.
    if (req.target == "/none?lifecycle")
      xml(404, "<Error><Code>NoSuchLifecycleConfiguration</Code><Message>none</Message></Error>");
    else if (req.target == "/denied?lifecycle")
      xml(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
    else if (req.target.ends_with("?lifecycle"))
      xml(200, kLifecycle);
    else if (req.target.find("versions") != std::string::npos)
      xml(200,
          "<ListVersionsResult><IsTruncated>true</IsTruncated>"
          "<Version><Key>a</Key><VersionId>1</VersionId><IsLatest>true</IsLatest><Size>5</Size></Version>"
          "<Version><Key>a</Key><VersionId>2</VersionId><IsLatest>false</IsLatest><Size>1048576</Size></Version>"
          "<Version><Key>a</Key><VersionId>3</VersionId><IsLatest>false</IsLatest></Version>"
          "<DeleteMarker><Key>b</Key><VersionId>4</VersionId><IsLatest>true</IsLatest></DeleteMarker>"
          "<DeleteMarker><Key>b</Key><VersionId>5</VersionId><IsLatest>false</IsLatest></DeleteMarker>"
          "</ListVersionsResult>");
    else
      xml(200,
          "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated><Upload><Key>x</Key><UploadId>u"
          "</UploadId></Upload></ListMultipartUploadsResult>");
  });
  // awscli parses the same document first, so a mistake in the test's XML shows up here and is not
  // taken for one in the reader.
  auto aws = run_program({"sh", "-c",
                          "AWS_ACCESS_KEY_ID=AK AWS_SECRET_ACCESS_KEY=SK AWS_DEFAULT_REGION=us-east-1 aws "
                          "--endpoint-url " +
                              stub.url("") + " s3api get-bucket-lifecycle-configuration --bucket b"});
  ASSERT_EQ(aws.status, 0) << aws.out;
  EXPECT_EQ(Json::parse(aws.out)["Rules"].size(), 2u);

  S3Service service("us-east-1", {}, stub.url(""), make_client(stub.url(""), "AK", "SK"));
  auto rules = bucket_lifecycle(service, "b").value();
  // The value is an optional inside a successful result, so it is checked before it is
  // dereferenced, and the size before the rules are indexed.
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 2u);
  const auto& legacy = (*rules)[0];
  EXPECT_EQ(legacy.prefix, "old/");
  EXPECT_TRUE(legacy.tags.empty());
  EXPECT_EQ(legacy.status, "Disabled");
  // The document has 00:00:00.000Z; the record drops the milliseconds.
  EXPECT_EQ(legacy.expiration_date, "2026-03-01T00:00:00Z");
  // Fields absent from the XML stay unset, so they cannot be mistaken for a zero.
  EXPECT_FALSE(legacy.expiration_days);
  EXPECT_FALSE(legacy.object_size_greater_than);
  const auto& both = (*rules)[1];
  EXPECT_EQ(both.prefix, "logs/");
  EXPECT_EQ(both.tags, (std::vector<Pair>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(both.object_size_greater_than, 10);
  EXPECT_EQ(both.object_size_less_than, 99);
  ASSERT_EQ(both.transitions.size(), 2u);
  EXPECT_EQ(both.transitions[0].days, 30);
  EXPECT_FALSE(both.transitions[1].days);
  EXPECT_FALSE(both.transitions[1].date);
  // An unknown storage class is passed on as its text and does not make the rule fail.
  EXPECT_EQ(both.transitions[1].storage_class, "FUTURE_CLASS");
  EXPECT_EQ(both.noncurrent_transitions[0].noncurrent_days, 7);
  EXPECT_EQ(both.noncurrent_expiration_days, 90);
  EXPECT_EQ(both.noncurrent_newer_versions, 3);
  EXPECT_EQ(both.abort_incomplete_upload_days, 2);
  // raw is a text dump of the rule, so only telling pieces of it are looked for.
  EXPECT_NE(both.raw.find("abort_incomplete_multipart_upload: Some("), std::string::npos) << both.raw;
  EXPECT_NE(legacy.raw.find("filter: None"), std::string::npos) << legacy.raw;

  // NoSuchLifecycleConfiguration means that the bucket has no rules: the call succeeds with an
  // empty optional. Other service errors, such as AccessDenied, stay errors.
  EXPECT_FALSE(bucket_lifecycle(service, "none").value());
  EXPECT_EQ(bucket_lifecycle(service, "denied").message(),
            "GetBucketLifecycleConfiguration: AccessDenied: Access Denied");

  auto hidden = prefix_hidden_storage(service, "b", "").value();
  // Of the three versions, 1 is the latest and does not count. Versions 2 and 3 do, but 3 has no
  // Size and adds nothing, so the bytes are those of version 2 alone, 1048576.
  EXPECT_EQ(hidden.noncurrent_versions, 2u);
  EXPECT_EQ(hidden.noncurrent_bytes, 1048576.0);
  EXPECT_EQ(hidden.delete_markers, 2u);
  // Both delete markers count towards the total, and only marker 4 is the latest.
  EXPECT_EQ(hidden.latest_delete_markers, 1u);
  EXPECT_TRUE(hidden.versions_truncated);
  EXPECT_EQ(hidden.incomplete_uploads, 1u);
  EXPECT_FALSE(hidden.uploads_truncated);
  auto requests = stub.requests();
  // The versions are asked for before the uploads. The truncated version listing is not followed:
  // this request has no marker, and the one after it is already for the uploads. An empty prefix
  // is still sent.
  EXPECT_EQ(requests[requests.size() - 2].target, "/b?versions&max-keys=1000&prefix=");
  EXPECT_EQ(requests.back().target, "/b?uploads&max-uploads=1000&prefix=");
  // The byte count must stay a floating-point number in the JSON; an integer would be written
  // without the ".0".
  EXPECT_EQ(to_json(hidden)["noncurrentBytes"].dump(), "1048576.0");
}

}  // namespace
}  // namespace fw::s3::test
