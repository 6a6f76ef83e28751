// Versioning state and the versions of one object against a loopback stub
// (s3rver keeps no versions); the stub's documents are read back with
// awscli first, so they are what S3 itself would send.
#include <gtest/gtest.h>

#include <sstream>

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

// The prefix listing holds four versions and one delete marker. report.csv.bak shares the prefix
// but is a different key, so it tests that the history is filtered by exact key. The last version
// has no VersionId and no LastModified, which covers missing fields.
constexpr const char* kVersions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<ListVersionsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>photos</Name>"
    "<Prefix>report.csv</Prefix><KeyMarker></KeyMarker><VersionIdMarker></VersionIdMarker><MaxKeys>1000</MaxKeys>"
    "<IsTruncated>false</IsTruncated>"
    "<Version><Key>report.csv</Key><VersionId>v1</VersionId><IsLatest>false</IsLatest>"
    "<LastModified>2024-05-01T09:00:00.000Z</LastModified><ETag>\"e1\"</ETag><Size>10</Size>"
    "<StorageClass>STANDARD</StorageClass></Version>"
    "<Version><Key>report.csv.bak</Key><VersionId>x</VersionId><IsLatest>true</IsLatest>"
    "<LastModified>2024-05-02T09:00:00.000Z</LastModified><ETag>\"x\"</ETag><Size>1</Size>"
    "<StorageClass>STANDARD</StorageClass></Version>"
    // A later instant written with an offset: as text it would sort first.
    "<Version><Key>report.csv</Key><VersionId>v2</VersionId><IsLatest>false</IsLatest>"
    "<LastModified>2024-05-01T10:30:00.000+02:00</LastModified><ETag>\"e2\"</ETag><Size>20</Size>"
    "<StorageClass>STANDARD</StorageClass></Version>"
    "<Version><Key>report.csv</Key><IsLatest>false</IsLatest><ETag>\"e0\"</ETag><Size>5</Size></Version>"
    "<DeleteMarker><Key>report.csv</Key><VersionId>dm</VersionId><IsLatest>true</IsLatest>"
    "<LastModified>2024-05-03T09:00:00.000Z</LastModified></DeleteMarker>"
    "</ListVersionsResult>";

// One stub serves three clients in turn: awscli, the service functions called directly, and the
// invoke harness. Checks on requests().back() see only the latest request, so they must directly
// follow the call they describe.
TEST(S3Versions, HistoryNewestFirstRestoreAndDelete) {
  // The handler captures this string by reference, so assigning to it later changes what the stub
  // answers to the next versioning request.
  std::string versioning = "<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>";
  // Branches are picked by method and target. The copy behind a restore is a PUT, and a DELETE
  // falls through to the final 204. A bucket whose name starts with "denied" gets a 403 on its
  // versioning request.
  LoopbackServer stub([&](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD")
      conn.write(http_response(200, {{"Content-Length", "0"}}, ""));
    else if (req.method == "GET" && req.target.find("versions") != std::string::npos)
      conn.write(http_response(200, {{"Content-Type", "application/xml"}}, kVersions));
    else if (req.method == "GET" && req.target.ends_with("?versioning"))
      conn.write(
          http_response(req.target.starts_with("/denied") ? 403 : 200, {{"Content-Type", "application/xml"}},
                        req.target.starts_with("/denied") ? "<Error><Code>AccessDenied</Code></Error>" : versioning));
    else if (req.method == "PUT")
      conn.write(http_response(200, {{"Content-Type", "application/xml"}}, "<CopyObjectResult/>"));
    else
      conn.write(http_response(204, {}, ""));
  });

  auto aws = run_program({"sh", "-c",
                          "AWS_ACCESS_KEY_ID=AK AWS_SECRET_ACCESS_KEY=SK AWS_DEFAULT_REGION=us-east-1 "
                          "aws --endpoint-url " +
                              stub.url("") + " s3api list-object-versions --bucket photos --prefix report.csv"});
  // Stop here on failure, since the output would not be worth parsing as JSON.
  ASSERT_EQ(aws.status, 0) << aws.out;
  Json read_back = Json::parse(aws.out);
  // awscli returns everything under the prefix, so report.csv.bak is counted here, and the delete
  // marker comes in a list of its own.
  EXPECT_EQ(read_back["Versions"].size(), 4u);
  EXPECT_EQ(read_back["DeleteMarkers"][0]["VersionId"], "dm");

  auto cl = make_client(stub.url(""), "AK", "SK");
  S3Service service("us-east-1", {}, stub.url(""), cl);
  auto list = list_key_versions(service, "photos", "report.csv").value();
  std::vector<std::string> ids;
  // A version without a VersionId yields an empty string, which keeps the positions in ids aligned
  // with those in list.
  for (const auto& e : list) ids.push_back(e.version_id);
  // dm (3 May), v2 (08:30Z), v1 (09:00Z is later: v1 before v2), then undated.
  EXPECT_EQ(ids, (std::vector<std::string>{"dm", "v1", "v2", ""}));
  EXPECT_TRUE(list[0].is_delete_marker);
  // A delete marker has no content, so its size and ETag must be absent.
  EXPECT_FALSE(list[0].size);
  EXPECT_FALSE(list[0].etag);
  // The XML value is "e1" with its quotes; the service hands it back without them.
  EXPECT_EQ(list[1].etag, "e1");
  EXPECT_EQ(list[1].storage_class, "STANDARD");
  // The time is converted to UTC and the zero fraction dropped: 10:30:00.000+02:00 becomes
  // 08:30:00Z.
  EXPECT_EQ(list[2].last_modified, "2024-05-01T08:30:00Z");
  EXPECT_EQ(list[3].size, 5);
  EXPECT_EQ(stub.requests().back().target, "/photos?versions&prefix=report.csv");

  EXPECT_EQ(bucket_versioning(service, "photos").value(), "Suspended");
  // A configuration without a Status element is how S3 describes a bucket where versioning was
  // never set, and it must read as NotEnabled.
  versioning = "<VersioningConfiguration/>";
  EXPECT_EQ(bucket_versioning(service, "photos").value(), "NotEnabled");
  // A refused read is still a successful result holding "Unknown"; only a transport failure, as in
  // the next case, becomes an error.
  EXPECT_EQ(bucket_versioning(service, "denied").value(), "Unknown");
  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
  // comes back.
  S3Service nowhere("us-east-1", {}, "http://127.0.0.1:1", make_client("http://127.0.0.1:1", "AK", "SK"));
  EXPECT_TRUE(
      bucket_versioning(nowhere, "photos").message().starts_with("network error reading the versioning of photos: "));

  // Restoring copies the old version over the same key. Source key and version id are
  // percent-encoded apart from the slash: the space becomes %20, + becomes %2B and = becomes %3D.
  // The ? between them must stay bare because it starts the query.
  ASSERT_TRUE(restore_object_version(service, "photos", "a b/c+d.txt", "Xk3p+Q/=").ok());
  EXPECT_EQ(stub.requests().back().header("x-amz-copy-source"), "photos/a%20b/c%2Bd.txt?versionId=Xk3p%2BQ/%3D");
  ASSERT_TRUE(delete_object_version(service, "photos", "k", "v1").ok());
  // Without versionId in the query, S3 in a versioned bucket would add a delete marker instead of
  // removing v1.
  EXPECT_EQ(stub.requests().back().method + " " + stub.requests().back().target, "DELETE /photos/k?versionId=v1");

  // The same through the invoke harness.
  Json creds = {{"access_key_id", "AK"},
                {"secret_access_key", "SK"},
                {"region", "us-east-1"},
                {"endpoint", stub.url("")},
                {"buckets", {"photos"}}};
  // dump() without an indent puts the whole object on one line, so the newline marks the end of a
  // command.
  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; };
  // s3_connect has to come first: the two commands after it carry no credentials or endpoint and
  // rely on that connection.
  std::string input = line("s3_connect", {{"credentials", creds}}) +
                      line("s3_list_object_versions", {{"options", {{"bucket", "photos"}, {"key", "report.csv"}}}}) +
                      line("s3_restore_object_version",
                           {{"options", {{"bucket", "photos"}, {"key", "report.csv"}, {"version_id", "v1"}}}});
  auto result = run_program({build_dir() + "/tools/fennowick-invoke"}, input);
  ASSERT_EQ(result.status, 0) << result.out;
  std::istringstream lines(result.out);
  std::vector<Json> answers;
  for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
  // This guards the indexing below, where answers are matched to commands by position.
  ASSERT_EQ(answers.size(), 3u) << result.out;
  EXPECT_EQ(answers[0]["ok"], "Connected! Scoped to 1 bucket");
  EXPECT_EQ(answers[1]["ok"].size(), 4u);
  EXPECT_EQ(answers[1]["ok"][0]["version_id"], "dm");
  // A restore has no value to return, so success shows as null; the copy-source header below
  // confirms that the request reached the stub.
  EXPECT_EQ(answers[2]["ok"], nullptr);
  EXPECT_EQ(stub.requests().back().header("x-amz-copy-source"), "photos/report.csv?versionId=v1");
}

}  // namespace
}  // namespace fw::s3::test
