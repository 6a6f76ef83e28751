// Creating and deleting buckets: against s3rver, and against a loopback stub
// for what s3rver lacks (version listings over pages, unfinished uploads,
// DeleteObjects failures, the location constraint on AWS).
#include <gtest/gtest.h>

#include <atomic>

#include "http/support/loopback_server.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_test_support.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using fw::test::err;
using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ok;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

// Takes one bucket through its life over a single connection: create, list, a refused delete, an
// emptying delete, then failures on names that cannot work. Each step relies on the state the one
// before it left on the server, so the order matters.
TEST(S3BucketLife, CreateAndDeleteOnS3rver) {
  S3rver server;
  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", "eu-west-1"},
                {"endpoint", server.endpoint()}};
  ok("s3_connect", {{"credentials", creds}, {"conn", "life"}});
  Json life = {{"conn", "life"}};
  // Adds the connection id to a command's arguments. The parameter is taken by value, so the merge
  // changes a copy and leaves `life` as it is.
  auto with = [&](Json a) {
    a.update(life);
    return a;
  };
  EXPECT_TRUE(ok("s3_create_bucket", with({{"bucket", "  logs "}})).is_null());
  EXPECT_EQ(ok("s3_list_buckets", life)[0]["name"], "logs");
  for (int i = 0; i < 3; ++i) server.put("logs", "k" + std::to_string(i), "x");
  // Three objects were just put, so a delete without `emptyFirst` is refused. The refusal must
  // leave them in place, because the next delete still counts 3.
  EXPECT_EQ(err("s3_delete_bucket", with({{"bucket", "logs"}, {"emptyFirst", false}})),
            "\"logs\" is not empty. Tick \"Delete everything in it first\" to empty it, then delete it.");
  EXPECT_EQ(ok("s3_delete_bucket", with({{"bucket", " logs"}, {"emptyFirst", true}})), 3);
  EXPECT_TRUE(ok("s3_list_buckets", life).empty());
  // S3 bucket names need at least three characters, so "x" is refused. Only the start of the text
  // is checked, as the rest comes from the server.
  EXPECT_TRUE(err("s3_create_bucket", with({{"bucket", "x"}})).starts_with("Could not create bucket \"x\": "));
  EXPECT_TRUE(err("s3_delete_bucket", with({{"bucket", "gone"}, {"emptyFirst", false}}))
                  .starts_with("Could not delete bucket \"gone\": service error"));
  ok("s3_disconnect", life);
}

TEST(S3BucketLife, EmptiesVersionsPageByPageAndAbortsUploads) {
  // The client call blocks until the stub answers, so the handler runs on another thread while the
  // test sets this flag. That is why it is atomic.
  std::atomic<bool> refuse_one{false};
  LoopbackServer stub([&](const ServerRequest& req, ServerConnection& conn) {
    auto xml = [&](const std::string& body) {
      conn.write(http_response(200, {{"Content-Type", "application/xml"}}, body));
    };
    if (req.method == "GET" && req.target.starts_with("/b?versions")) {
      bool second = req.target.find("key-marker=k1") != std::string::npos;
      std::string page = "<ListVersionsResult>";
      if (!second) {
        // 1200 versions plus one delete marker make 1201 entries, more than the 1000 keys one
        // DeleteObjects request may hold. The page therefore needs two POSTs, of 1000 and 201
        // entries.
        for (int i = 0; i < 1200; ++i)
          page += "<Version><Key>k0</Key><VersionId>v" + std::to_string(i) + "</VersionId><Size>1</Size></Version>";
        page += "<DeleteMarker><Key>k0</Key><VersionId>dm</VersionId></DeleteMarker>";
        page +=
            "<IsTruncated>true</IsTruncated><NextKeyMarker>k1</NextKeyMarker>"
            "<NextVersionIdMarker>v9</NextVersionIdMarker>";
      } else {
        page += "<Version><Key>k1</Key><VersionId>w</VersionId></Version><IsTruncated>false</IsTruncated>";
      }
      xml(page + "</ListVersionsResult>");
    } else if (req.method == "POST" && req.target == "/b?delete") {
      if (refuse_one && req.body.find("<Key>k1</Key>") != std::string::npos)
        return xml(
            "<DeleteResult><Error><Code>AccessDenied</Code></Error><Error><Key>k1</Key>"
            "<Message>no</Message></Error></DeleteResult>");
      xml("<DeleteResult/>");
    } else if (req.method == "GET" && req.target == "/b?uploads") {
      // The second upload has no id and so cannot be aborted. The request list below expects one
      // abort, for "big", and no failure because of the other.
      xml("<ListMultipartUploadsResult><Upload><Key>big</Key><UploadId>u1</UploadId></Upload>"
          "<Upload><Key>nouploadid</Key></Upload></ListMultipartUploadsResult>");
    } else if (req.method == "DELETE") {
      conn.write(http_response(204, {}, ""));
    } else {
      conn.write(http_response(200, {}, ""));
    }
  });
  auto cl = make_client(stub.url(""), "AK", "SK", std::nullopt, "eu-west-1");
  // The service gets no endpoint, so it behaves as it would on AWS, while the client handed to it
  // sends everything to the stub.
  S3Service aws("eu-west-1", {}, std::nullopt, cl);
  auto removed = delete_bucket(aws, "b", true);
  ASSERT_TRUE(removed.ok()) << removed.message();
  // 1200 versions, one delete marker and the one version on the second page give 1202. The aborted
  // upload is not counted.
  EXPECT_EQ(*removed, 1202u);

  std::vector<std::string> seen;
  for (const auto& r : stub.requests()) seen.push_back(r.method + " " + r.target);
  // The exact order counts: a page is deleted before the next is fetched, uploads are aborted
  // after the last page, and the bucket goes last, since S3 refuses to delete one that still holds
  // objects.
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /b?versions", "POST /b?delete", "POST /b?delete",
                                            "GET /b?versions&key-marker=k1&version-id-marker=v9", "POST /b?delete",
                                            "GET /b?uploads", "DELETE /b/big?uploadId=u1", "DELETE /b"}));
  auto requests = stub.requests();
  EXPECT_NE(requests[1].body.find("<Quiet>true</Quiet>"), std::string::npos);
  // The delete marker comes after the versions, in the second batch of the page.
  EXPECT_NE(requests[2].body.find("<VersionId>dm</VersionId>"), std::string::npos);

  refuse_one = true;
  // The first error in the stub's answer has neither key nor message, so the text falls back to
  // "an object" and the bare code.
  EXPECT_EQ(delete_bucket(aws, "b", true).message(), "Could not delete an object in b: AccessDenied");
  // The explorer's own batch delete reports a refused key too.
  EXPECT_EQ(aws.delete_objects("b", {"k1"}).message(), "Failed to delete objects: an object: AccessDenied");

  // The location constraint: named on AWS outside us-east-1, never with an
  // endpoint or an empty region.
  struct Case {
    std::string region;
    std::optional<std::string> endpoint;
    bool constraint;
  } cases[] = {{"eu-west-1", std::nullopt, true},
               {"us-east-1", std::nullopt, false},
               {"", std::nullopt, false},
               {"eu-west-1", stub.url(""), false}};
  for (const auto& c : cases) {
    S3Service service(c.region, {}, c.endpoint, cl);
    ASSERT_TRUE(create_bucket(service, " made ").ok());
    // The stub keeps the requests of the whole test, so the last one belongs to the create just
    // made.
    const auto last = stub.requests().back();
    EXPECT_EQ(last.method + " " + last.target, "PUT /made");
    // Compares presence with the expected flag, so an unwanted element fails as well as a missing
    // one. For the empty region the search text is an empty element, which must not be sent
    // either.
    EXPECT_EQ(last.body.find("<LocationConstraint>" + c.region + "</LocationConstraint>") != std::string::npos,
              c.constraint)
        << c.region;
  }
}

}  // namespace
}  // namespace fw::s3::test
