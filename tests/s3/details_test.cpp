// Object details, the metadata rewrite and tags: against s3rver, and a
// loopback stub for the tag calls and sizes s3rver cannot give.
#include <gtest/gtest.h>

#include "http/support/loopback_server.hpp"
#include "s3/client/s3_operations.hpp"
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

// [[name, value], …] as the interface sends and receives pairs.
Json pairs(const std::vector<Pair>& list) {
  // Starting from an explicit array makes an empty list come out as [] and not as null. The order
  // of the list is kept, so expected pairs must be given in the order the answer has them.
  Json out = Json::array();
  for (const auto& [k, v] : list) out.push_back(Json::array({k, v}));
  return out;
}

TEST(S3Details, ReadAndRewriteOnS3rver) {
  S3rver server;
  server.create_bucket("det");
  // The object is stored through the client directly, so the setup does not lean on the commands
  // under test. The later steps all build on this one object.
  auto put = client::put_object(*server.client(), "det", "a b.txt", "hello",
                                {{"Content-Type", "text/plain"}, {"x-amz-meta-zeta", "1"}, {"x-amz-meta-alpha", "2"}});
  ASSERT_TRUE(put.ok());
  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", ""},
                {"endpoint", server.endpoint()}};
  ok("s3_connect", {{"credentials", creds}, {"conn", "det"}});
  Json where = {{"bucket", "det"}, {"key", "a b.txt"}, {"conn", "det"}};

  Json d = ok("s3_object_details", where);
  EXPECT_EQ(d["size"], 5);
  EXPECT_TRUE(d["etag"].get<std::string>().starts_with("\""));
  EXPECT_TRUE(d["lastModified"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(d["headers"]["contentType"], "text/plain");
  // zeta was sent first but alpha is expected first, and the x-amz-meta- prefix is gone from both
  // names.
  EXPECT_EQ(d["metadata"], pairs({{"alpha", "2"}, {"zeta", "1"}}));
  EXPECT_TRUE(d["storageClass"].is_null());

  Json update = where;
  // Header values are trimmed, and one that is blank after trimming counts as not given: the two
  // spaces for cacheControl read back as null below.
  update["headers"] = {{"contentType", " application/json "}, {"cacheControl", "  "}};
  // " Owner " is trimmed and lower-cased to owner, so it collides with the third pair and the
  // later value, "you", wins. The pair without a name is dropped, which leaves two of the four.
  update["metadata"] = pairs({{" Owner ", "me"}, {"", "dropped"}, {"owner", "you"}, {"Team.Name", "x y"}});
  EXPECT_TRUE(ok("s3_update_object_metadata", update).is_null());
  d = ok("s3_object_details", where);
  EXPECT_EQ(d["headers"]["contentType"], "application/json");
  EXPECT_TRUE(d["headers"]["cacheControl"].is_null());
  EXPECT_EQ(d["metadata"], pairs({{"owner", "you"}, {"team.name", "x y"}}));

  // The message quotes the name in lower case, so the check comes after the lower-casing; the
  // space inside the name is what gets it refused.
  update["metadata"] = pairs({{"Bad Name", "v"}});
  EXPECT_EQ(err("s3_update_object_metadata", update),
            "Metadata name \"bad name\": use letters, digits, '-', '_' or '.'.");
  Json missing = where;
  missing["key"] = "nope";
  EXPECT_TRUE(err("s3_object_details", missing).starts_with("Could not read nope: service error"));

  Json tags = where;
  tags["tags"] = Json::array();
  // k0 to k10 are eleven distinct names, one over the limit, so the count is the only thing to
  // object to.
  for (int i = 0; i < 11; ++i) tags["tags"].push_back(Json::array({"k" + std::to_string(i), "v"}));
  EXPECT_EQ(err("s3_put_object_tags", tags), "S3 allows at most 10 tags per object.");
  ok("s3_disconnect", {{"conn", "det"}});
}

TEST(S3Details, TagsAndTheSizeLimitAgainstAStub) {
  // The stub's handler captures both strings by reference, so assigning to them between calls
  // changes its next answers without a new server.
  std::string tag_answer = "ok";
  std::string size = "5368709120";
  LoopbackServer stub([&](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD") {
      // A HEAD answer carries no body, so the stub can announce 5 GiB without sending a byte of
      // it.
      conn.write(http_response(200,
                               {{"Content-Length", size},
                                {"ETag", "\"abc\""},
                                {"Last-Modified", "Wed, 01 May 2024 12:00:00 GMT"},
                                {"x-amz-storage-class", "GLACIER_IR"},
                                {"x-amz-version-id", "v1"}},
                               ""));
    } else if (req.method == "GET" && req.target.ends_with("?tagging")) {
      if (tag_answer == "ok")
        conn.write(http_response(200, {{"Content-Type", "application/xml"}},
                                 "<Tagging><TagSet><Tag><Key>b</Key><Value>2</Value></Tag><Tag><Key>a</Key><Value>1</"
                                 "Value></Tag></TagSet></Tagging>"));
      else if (tag_answer == "501")
        conn.write(http_response(501, {}, ""));
      else
        conn.write(http_response(403, {{"Content-Type", "application/xml"}},
                                 "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"));
    } else if (req.method == "PUT" && req.target.ends_with("?tagging")) {
      conn.write(http_response(200, {}, ""));
    } else if (req.method == "DELETE") {
      conn.write(http_response(204, {}, ""));
    } else {
      // What reaches this branch in the test is the PUT without ?tagging, which is the copy that
      // rewrites the metadata.
      conn.write(http_response(200, {{"Content-Type", "application/xml"}}, "<CopyObjectResult/>"));
    }
  });
  auto cl = make_client(stub.url(""), "AK", "SK");
  S3Service service("us-east-1", {}, stub.url(""), cl);

  auto d = object_details(service, "b", "k").value();
  EXPECT_EQ(d.size, 5368709120);
  EXPECT_EQ(d.last_modified, "2024-05-01T12:00:00Z");
  EXPECT_EQ(d.etag, "\"abc\"");
  EXPECT_EQ(d.storage_class, "GLACIER_IR");
  EXPECT_EQ(d.version_id, "v1");
  // The stub lists b before a, so this order shows that the tags are sorted by name.
  EXPECT_EQ(d.tags, (std::vector<Pair>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(d.metadata.empty());
  // A failed tag read does not fail the details: the call still gives a value, with the tags unset
  // and a note saying why.
  tag_answer = "501";
  d = object_details(service, "b", "k").value();
  EXPECT_FALSE(d.tags);
  EXPECT_EQ(d.tags_note, "This provider does not support object tags.");
  tag_answer = "403";
  EXPECT_TRUE(object_details(service, "b", "k").value().tags_note->starts_with("Tags could not be read: "));

  // Exactly 5 GiB is copied, with the storage class carried over; one more is refused.
  ASSERT_TRUE(update_object_metadata(service, "b", "dir/é k", {}, {}).ok());
  const auto copy = stub.requests().back();
  // The slash in the key stays as it is, while é becomes its two UTF-8 bytes, %C3%A9, and the
  // space %20.
  EXPECT_EQ(copy.header("x-amz-copy-source"), "b/dir/%C3%A9%20k");
  EXPECT_EQ(copy.header("x-amz-metadata-directive"), "REPLACE");
  // The caller passed no storage class; it comes from the HEAD answer. Without this header S3
  // would store the copy as STANDARD.
  EXPECT_EQ(copy.header("x-amz-storage-class"), "GLACIER_IR");
  size = "5368709121";
  size_t before = stub.requests().size();
  EXPECT_EQ(update_object_metadata(service, "b", "k", {}, {}).message(),
            "Objects over 5 GB cannot have their metadata changed in place (S3's CopyObject limit). Upload it again "
            "with the new headers.");
  // The one extra request is the HEAD that tells the size; the refusal comes before any copy is
  // sent.
  EXPECT_EQ(stub.requests().size(), before + 1);

  ASSERT_TRUE(put_object_tags(service, "b", "k", {{" team ", "x"}, {"  ", "dropped"}}).ok());
  EXPECT_NE(stub.requests().back().body.find("<Key>team</Key><Value>x</Value>"), std::string::npos);
  // With no tag left after the blank names are dropped, the tag set is deleted and no empty one is
  // put.
  ASSERT_TRUE(put_object_tags(service, "b", "k", {{" ", "only blank"}}).ok());
  EXPECT_EQ(stub.requests().back().method + " " + stub.requests().back().target, "DELETE /b/k?tagging");
}

}  // namespace
}  // namespace fw::s3::test
