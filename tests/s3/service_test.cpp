// The explorer's commands against s3rver, and against loopback stubs where
// s3rver lacks the behaviour (paged bucket lists, bucket regions, refusals,
// batch sizes): connections and their checks, bucket lists, listings page by
// page, object and folder operations and presigned URLs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "http/http_client.hpp"
#include "http/support/loopback_server.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_test_support.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using fw::test::err;
using fw::test::ok;

using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

// Goes on the stub answers that carry an XML body. Answers with an empty body are sent without a
// content type.
constexpr const char* kXml = "application/xml";

// Builds the credentials object for s3_connect. Without a bucket list the buckets key is left out
// altogether, which makes an unscoped connection that lists the buckets as its check. With a list
// the connection is scoped, and the check goes to the named buckets.
Json credentials(const std::string& endpoint, Json buckets = nullptr, const std::string& region = "") {
  Json c = {{"access_key_id", S3rver::kKey},
            {"secret_access_key", S3rver::kSecret},
            {"region", region},
            {"endpoint", endpoint}};
  if (!buckets.is_null()) c["buckets"] = buckets;
  return c;
}

// Keeps the order of the listing, so comparing the result with a vector checks the sort order as
// well as the content.
std::vector<std::string> keys_of(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& o : listing["objects"]) out.push_back(o["key"].get<std::string>());
  return out;
}

// Reads the object through the server helper's client instead of an s3_ command, so the check does
// not lean on the code under test. A failed read returns a text beginning with "<missing: ", which
// cannot be mistaken for an empty object and shows the cause in the failure output.
std::string body_of(const S3rver& server, const std::string& bucket, const std::string& key) {
  client::S3Request req;
  req.operation = "GetObject";
  req.bucket = bucket;
  req.key = key;
  auto r = server.client()->send(req);
  return r.ok() ? r->body : "<missing: " + client::sdk_error_message(r.error()) + ">";
}

// Sends a HEAD through the server helper's client. Whatever error comes back reads as false, not
// just a 404.
bool exists(const S3rver& server, const std::string& bucket, const std::string& key) {
  client::S3Request req;
  req.operation = "HeadObject";
  req.method = "HEAD";
  req.bucket = bucket;
  req.key = key;
  return server.client()->send(req).ok();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The needle used here, "<Object>", cannot overlap itself, so the result is the
// number of objects in a batch.
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// The steps build on each other, because a connection outlives the command that made it. The order
// matters: the default connection made first is the one that the failed attempts further down must
// leave alone.
TEST(S3Connections, ConnectChecksFirstAndKeepsTheOldConnectionOnFailure) {
  S3rver server;
  server.create_bucket("alpha");
  server.create_bucket("beta");
  // The blanks around the endpoint and the slash at its end must not keep the connection from
  // working.
  const std::string endpoint = " " + server.endpoint() + "/ ";

  EXPECT_EQ(ok("s3_is_connected", Json::object()), false);
  EXPECT_EQ(ok("s3_connect", {{"credentials", credentials(endpoint)}}), "Connected! Found 2 buckets");
  // A null, an empty and a "default" name all reach the connection that was made without a conn
  // argument.
  for (Json conn : {Json(nullptr), Json(""), Json("default")})
    EXPECT_EQ(ok("s3_is_connected", {{"conn", conn}}), true) << conn.dump();
  EXPECT_EQ(ok("s3_is_connected", {{"conn", "other"}}), false);

  // Four entries come down to two: " alpha " is trimmed and then equals "alpha", and the empty
  // entry is dropped, which leaves alpha and beta.
  EXPECT_EQ(
      ok("s3_connect", {{"credentials", credentials(endpoint, {" alpha ", "alpha", "", "beta"})}, {"conn", "scoped"}}),
      "Connected! Scoped to 2 buckets");
  EXPECT_EQ(ok("s3_connect", {{"credentials", credentials(endpoint, {"alpha"})}, {"conn", "one"}}),
            "Connected! Scoped to 1 bucket");
  // A scoped connection answers from its own names in the given order, so there is no creation
  // date or region to report.
  EXPECT_EQ(
      ok("s3_list_buckets", {{"conn", "scoped"}}),
      Json::parse(
          R"([{"name":"alpha","creation_date":null,"region":null},{"name":"beta","creation_date":null,"region":null}])"));
  // All-blank names count as no scope: the buckets are listed.
  EXPECT_EQ(ok("s3_connect", {{"credentials", credentials(endpoint, {" ", ""})}, {"conn", "blank"}}),
            "Connected! Found 2 buckets");

  // A failed check stores nothing: the earlier connection stays and works.
  EXPECT_EQ(err("s3_connect", {{"credentials", credentials(endpoint, {"alpha", "missing", "beta"})}}),
            "Cannot access bucket \"missing\": no such bucket");
  // No conn is given, so this asks the default connection, the same one the failed connect aimed
  // at. Creation dates, which a scoped connection leaves null, show that the unscoped connection
  // from the start is still in place.
  auto buckets = ok("s3_list_buckets", Json::object());
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0]["name"], "alpha");
  // The fraction of a second is optional and has at most six digits. The time must be in UTC,
  // marked by the final Z.
  EXPECT_TRUE(std::regex_match(buckets[0]["creation_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?Z)")));
  EXPECT_TRUE(buckets[0]["region"].is_null());

  // A failure without a service answer is told in full: the cause, then the client's report.
  const std::string refused = err("s3_connect", {{"credentials", credentials("http://127.0.0.1:1")}});
  // The middle of the text depends on the system's own wording for a refused connection, so only
  // the start and the end are compared. The end also carries the advice for keys that may not list
  // buckets.
  EXPECT_TRUE(refused.starts_with("Failed to list buckets: dispatch failure: ")) << refused;
  EXPECT_TRUE(
      refused.ends_with(")\n\nIf these keys are scoped to specific buckets they cannot list "
                        "them. Name those buckets on the connection and try again."))
      << refused;
  // The refused attempt named no connection either, so it too had the default one as its target
  // and must not have removed it.
  EXPECT_EQ(ok("s3_is_connected", Json::object()), true);

  EXPECT_TRUE(ok("s3_disconnect", Json::object()).is_null());
  EXPECT_EQ(ok("s3_is_connected", Json::object()), false);
  // Disconnecting a name that was never connected is no error and also answers null.
  EXPECT_TRUE(ok("s3_disconnect", {{"conn", "never"}}).is_null());
  EXPECT_EQ(err("s3_list_buckets", Json::object()), "Not connected to S3. Please connect first.");
  // Connections are kept per name: dropping the default one leaves the scoped one in place.
  EXPECT_EQ(ok("s3_is_connected", {{"conn", "scoped"}}), true);
  for (const char* c : {"scoped", "one", "blank"}) ok("s3_disconnect", {{"conn", c}});
}

// The stub picks its status by bucket name, so each kind of refusal can be provoked at will: 403
// reads as access denied, 404 as no such bucket, and another status such as 301 is told by its
// number.
TEST(S3Connections, ScopedBucketsAreCheckedInOrderWithTheirReasons) {
  LoopbackServer stub([](const ServerRequest& req, ServerConnection& conn) {
    // With the bucket in the path, the target of the check is a slash and the name, so "/ok" gives
    // "ok".
    std::string bucket = req.target.substr(1);
    if (bucket == "ok")
      conn.write(http_response(200, {}, ""));
    else if (bucket == "forbidden")
      conn.write(http_response(403, {}, ""));
    else if (bucket == "moved")
      conn.write(http_response(301, {{"x-amz-bucket-region", "eu-west-1"}}, ""));
    else
      conn.write(http_response(404, {}, ""));
  });
  Json conn = "stub-scoped";
  // The names are tried in the given order and the first refusal ends the check: "ok" passes,
  // "forbidden" fails, and the error speaks of that bucket alone.
  EXPECT_EQ(
      err("s3_connect", {{"credentials", credentials(stub.url(""), {"ok", "forbidden", "gone"})}, {"conn", conn}}),
      "Cannot access bucket \"forbidden\": access denied — these keys do not cover it");
  ASSERT_EQ(stub.requests().size(), 2u);  // "gone" was not tried
  EXPECT_EQ(stub.requests()[0].method, "HEAD");
  // The stub names another region on this 301, but that does not turn the redirect into a pass.
  EXPECT_EQ(err("s3_connect", {{"credentials", credentials(stub.url(""), {"moved"})}, {"conn", conn}}),
            "Cannot access bucket \"moved\": HTTP 301");
  EXPECT_EQ(err("s3_connect", {{"credentials", credentials(stub.url(""), {"gone"})}, {"conn", conn}}),
            "Cannot access bucket \"gone\": no such bucket");
  EXPECT_EQ(ok("s3_connect", {{"credentials", credentials(stub.url(""), {"ok"})}, {"conn", conn}}),
            "Connected! Scoped to 1 bucket");
  // The connects above have already sent requests, so the test compares the count before and after
  // instead of expecting a fixed number.
  size_t before = stub.requests().size();
  EXPECT_EQ(ok("s3_list_buckets", {{"conn", conn}}).size(), 1u);
  EXPECT_EQ(stub.requests().size(), before);  // the scope answers without a request
  ok("s3_disconnect", {{"conn", conn}});
}

// An AWS connection pages through ListBuckets and keeps each bucket's
// region; a connection with an endpoint asks once and has no regions.
TEST(S3Buckets, AwsListsEveryPageAndEndpointsAskOnce) {
  // The handler answers while the test body waits inside a blocking call, so the two may run on
  // different threads, and both touch this flag.
  std::atomic<bool> fail_second{false};
  // A request without a continuation token gets page 1. That covers the first request of the AWS
  // service as well as the single one of the service with an endpoint.
  LoopbackServer stub([&](const ServerRequest& req, ServerConnection& conn) {
    int page = req.target.find("continuation-token=p2") != std::string::npos   ? 2
               : req.target.find("continuation-token=p3") != std::string::npos ? 3
                                                                               : 1;
    // The refusal comes on the second page, after a good first one, so the test can tell a failed
    // listing from one that quietly stops at 1000 buckets.
    if (page == 2 && fail_second) {
      conn.write(http_response(403, {{"Content-Type", kXml}}, "<Error><Code>AccessDenied</Code></Error>"));
      return;
    }
    // Two full pages and a half one: 1000 + 1000 + 500 = 2500 buckets, so the last index is 2499
    // and its name is b3-499.
    int n = page == 3 ? 500 : 1000;
    std::string xml = "<ListAllMyBucketsResult><Buckets>";
    for (int i = 0; i < n; ++i)
      xml += "<Bucket><Name>b" + std::to_string(page) + "-" + std::to_string(i) +
             "</Name><CreationDate>2019-12-16T23:48:18.000Z</CreationDate><BucketRegion>eu-north-1</BucketRegion></"
             "Bucket>";
    xml += "</Buckets>";
    // Page 3 carries no token, and that is what ends the paging.
    if (page < 3) xml += "<ContinuationToken>p" + std::to_string(page + 1) + "</ContinuationToken>";
    xml += "</ListAllMyBucketsResult>";
    conn.write(http_response(200, {{"Content-Type", kXml}}, xml));
  });
  // Both services below share this client, which points at the stub. Whether a service counts as
  // AWS is decided by its third constructor argument, an endpoint or nullopt, so the AWS behaviour
  // can be tested against loopback.
  auto cl = make_client(stub.url(""), "AK", "SK");
  S3Service aws("us-east-1", {}, std::nullopt, cl);
  auto all = aws.list_buckets();
  ASSERT_TRUE(all.ok()) << all.message();
  ASSERT_EQ(all->size(), 2500u);
  EXPECT_EQ((*all)[0].name, "b1-0");
  EXPECT_EQ((*all)[2499].name, "b3-499");
  // The stub sends ".000" as the fraction; a fraction of zeros is dropped from the date.
  EXPECT_EQ((*all)[0].creation_date, "2019-12-16T23:48:18Z");
  EXPECT_EQ((*all)[0].region, "eu-north-1");
  auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/?max-buckets=1000");
  // The token from the answer to one page goes into the request for the next, beside the unchanged
  // page size.
  EXPECT_EQ(requests[1].target, "/?max-buckets=1000&continuation-token=p2");

  S3Service custom("us-east-1", {}, stub.url(""), cl);
  auto one = custom.list_buckets();
  ASSERT_TRUE(one.ok());
  // The stub answers with page 1 and a token for page 2, but with an endpoint set the token is not
  // followed, so the result stays at 1000.
  EXPECT_EQ(one->size(), 1000u);
  // The stub did send a BucketRegion for this bucket; the service with an endpoint leaves it out.
  EXPECT_FALSE((*one)[0].region);
  EXPECT_EQ(stub.requests().back().target, "/");

  // From here page 2 is refused. The error body has a code and no message, so the text ends after
  // the code, and the buckets of page 1 are not returned.
  fail_second = true;
  auto failed = aws.list_buckets();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "Failed to list buckets: AccessDenied");
}

// The region is taken from the x-amz-bucket-region header whatever the status, so a 301 answers as
// well as a 200. A success without the header gives us-east-1, and a 404 without it is an error.
TEST(S3Buckets, RegionOfABucket) {
  LoopbackServer stub([](const ServerRequest& req, ServerConnection& conn) {
    std::string bucket = req.target.substr(1);
    if (bucket == "tagged")
      conn.write(http_response(200, {{"x-amz-bucket-region", "ap-south-1"}}, ""));
    else if (bucket == "elsewhere")
      conn.write(http_response(301, {{"x-amz-bucket-region", "eu-west-2"}}, ""));
    else if (bucket == "plain")
      conn.write(http_response(200, {}, ""));
    else
      conn.write(http_response(404, {}, ""));
  });
  Json conn = "regions";
  // The connection is scoped to "plain", yet the region of other buckets can be asked for below:
  // the scope does not limit this command.
  ASSERT_EQ(ok("s3_connect", {{"credentials", credentials(stub.url(""), {"plain"})}, {"conn", conn}}),
            "Connected! Scoped to 1 bucket");
  EXPECT_EQ(ok("s3_bucket_region", {{"bucket", "tagged"}, {"conn", conn}}), "ap-south-1");
  EXPECT_EQ(ok("s3_bucket_region", {{"bucket", "elsewhere"}, {"conn", conn}}), "eu-west-2");
  EXPECT_EQ(ok("s3_bucket_region", {{"bucket", "plain"}, {"conn", conn}}), "us-east-1");
  EXPECT_EQ(err("s3_bucket_region", {{"bucket", "nope"}, {"conn", conn}}),
            "Could not find the region of nope: HTTP 404 Not Found");
  // A missing argument is reported under the command's name and the key's.
  EXPECT_EQ(err("s3_bucket_region", {{"conn", conn}}), "command s3_bucket_region missing required key bucket");
  ok("s3_disconnect", {{"conn", conn}});
}

TEST(S3Listing, FoldersFirstMarkersAndKeepFilesHidden) {
  S3rver server;
  server.create_bucket("list");
  // These keys sit on both sides of the hiding rule. A key ending in ".keep" is hidden, which
  // takes in docs/backup.keep, while docs/keep and docs/.keeper do not end that way and stay. The
  // keys "docs/" and "empty/" are markers for the folders themselves.
  for (const char* key : {"a.txt", "docs/x.txt", "docs/", ".keep", "docs/.keep", "docs/backup.keep", "docs/keep",
                          "docs/.keeper", "empty/"})
    server.put("list", key, "12345");
  Json conn = "listing";
  ok("s3_connect", {{"credentials", credentials(server.endpoint())}, {"conn", conn}});

  Json top = ok("s3_list_objects", {{"options", {{"bucket", "list"}}}, {"conn", conn}});
  // Plain key order would put a.txt ahead of docs/, but folders come first. The top-level .keep is
  // gone.
  EXPECT_EQ(keys_of(top), (std::vector<std::string>{"docs/", "empty/", "a.txt"}));
  EXPECT_EQ(top["objects"][0],
            Json::parse(R"({"key":"docs/","size":null,"last_modified":null,"storage_class":null,"is_folder":true})"));
  const Json& a = top["objects"][2];
  // The five bytes of "12345", which each key was stored with.
  EXPECT_EQ(a["size"], 5);
  EXPECT_EQ(a["storage_class"], "STANDARD");
  EXPECT_EQ(a["is_folder"], false);
  // Stricter than a plain date check: a fraction must end in a digit other than zero, so ".12"
  // passes and ".120" does not.
  EXPECT_TRUE(std::regex_match(a["last_modified"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,5}[1-9])?Z)")));
  EXPECT_TRUE(top["next_continuation_token"].is_null());

  Json docs = ok("s3_list_objects", {{"options", {{"bucket", "list"}, {"prefix", "docs/"}}}, {"conn", conn}});
  // Inside the folder its own marker "docs/" is hidden along with the two keys ending in ".keep".
  // The other three stay in key order.
  EXPECT_EQ(keys_of(docs), (std::vector<std::string>{"docs/.keeper", "docs/keep", "docs/x.txt"}));
  // This folder holds nothing but its marker, so the answer is an empty list and not an error.
  Json empty = ok("s3_list_objects", {{"options", {{"bucket", "list"}, {"prefix", "empty/"}}}, {"conn", conn}});
  EXPECT_TRUE(empty["objects"].empty());

  EXPECT_EQ(err("s3_list_objects", {{"options", {{"bucket", "nope"}}}, {"conn", conn}}),
            "Failed to list objects: NoSuchBucket: The specified bucket does not exist");
  ok("s3_disconnect", {{"conn", conn}});
}

TEST(S3Listing, PageByPageWithTheContinuationToken) {
  S3rver server;
  server.create_bucket("pages");
  // Five files and one subfolder make six entries, which at two per page fill three pages.
  for (int i = 0; i < 5; ++i) server.put("pages", "p/" + std::to_string(i) + ".txt");
  server.put("pages", "p/sub/x.txt");
  Json conn = "paging";
  ok("s3_connect", {{"credentials", credentials(server.endpoint())}, {"conn", conn}});
  std::vector<std::string> seen;
  Json token = nullptr;
  int pages = 0;
  // The first request has no token, and each later one passes on the token of the page before. The
  // limit of ten pages ends the loop should a token keep coming back.
  do {
    Json options = {{"bucket", "pages"}, {"prefix", "p/"}, {"max_keys", 2}};
    if (!token.is_null()) options["continuation_token"] = token;
    Json page = ok("s3_list_objects", {{"options", options}, {"conn", conn}});
    ++pages;
    for (auto& k : keys_of(page)) seen.push_back(k);
    token = page["next_continuation_token"];
  } while (!token.is_null() && pages < 10);
  // Six entries at two per page. The last page holds p/4.txt and p/sub/, so the folder moves ahead
  // of that file but stays behind the files of earlier pages: the sorting is done within a page.
  EXPECT_EQ(pages, 3);
  // Each page lists its folders first.
  EXPECT_EQ(seen, (std::vector<std::string>{"p/0.txt", "p/1.txt", "p/2.txt", "p/3.txt", "p/sub/", "p/4.txt"}));
  ok("s3_disconnect", {{"conn", conn}});
}

// What s3rver never sends (absent sizes and classes, tokens on pages with
// only hidden entries) and what exactly goes into the request.
TEST(S3Listing, RequestParametersAndSparseAnswers) {
  // HEAD serves the check at connect. Other requests get the same answer whatever they ask for, so
  // the later calls can be judged by their request alone.
  LoopbackServer stub([](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD") {
      conn.write(http_response(200, {}, ""));
      return;
    }
    // Each entry is an edge case. The empty CommonPrefixes and the Contents without a key must be
    // skipped, and "x/" is hidden as a folder marker. "bare" has no size, date or class. The key
    // made of one blank must survive, so key text may not be trimmed.
    conn.write(http_response(
        200, {{"Content-Type", kXml}},
        "<ListBucketResult><CommonPrefixes/><CommonPrefixes><Prefix>f/</Prefix></CommonPrefixes>"
        "<Contents><Key>bare</Key></Contents><Contents><Size>3</Size></Contents>"
        "<Contents><Key>x/</Key></Contents><Contents><Key> </Key><Size>1</Size><StorageClass>GLACIER_IR</StorageClass>"
        "<LastModified>2024-05-01T12:00:00.120Z</LastModified></Contents>"
        "<NextContinuationToken>next==</NextContinuationToken></ListBucketResult>"));
  });
  Json conn = "sparse";
  ok("s3_connect", {{"credentials", credentials(stub.url(""), {"b"})}, {"conn", conn}});
  Json page = ok("s3_list_objects", {{"options", {{"bucket", "b"}}}, {"conn", conn}});
  // The whole answer is compared, so an absent value must be there as null and not be left out.
  // The time loses its trailing zero, from .120 to .12, and the token is passed on unchanged.
  EXPECT_EQ(page, Json::parse(R"({"objects":[
      {"key":"f/","size":null,"last_modified":null,"storage_class":null,"is_folder":true},
      {"key":"bare","size":null,"last_modified":null,"storage_class":null,"is_folder":false},
      {"key":" ","size":1,"last_modified":"2024-05-01T12:00:00.12Z","storage_class":"GLACIER_IR","is_folder":false}],
      "next_continuation_token":"next=="})"));
  // An empty prefix and a page size of zero are values, not absences, and must reach the request.
  // The token "t+/=" has to be encoded to t%2B%2F%3D.
  ok("s3_list_objects",
     {{"options", {{"bucket", "b"}, {"prefix", ""}, {"max_keys", 0}, {"continuation_token", "t+/="}}}, {"conn", conn}});
  // A negative page size is sent as given, without a check on our side.
  ok("s3_list_objects", {{"options", {{"bucket", "b"}, {"max_keys", -3}}}, {"conn", conn}});
  auto r = stub.requests();
  // One HEAD from the connect and three listings, so the listings start at index 1.
  ASSERT_EQ(r.size(), 4u);
  // An option that was not given leaves no parameter behind, not even an empty one.
  EXPECT_EQ(r[1].target, "/b?list-type=2&delimiter=%2F");
  EXPECT_EQ(r[2].target, "/b?list-type=2&delimiter=%2F&prefix=&max-keys=0&continuation-token=t%2B%2F%3D");
  EXPECT_EQ(r[3].target, "/b?list-type=2&delimiter=%2F&max-keys=-3");
  ok("s3_disconnect", {{"conn", conn}});
}

// A stub that records the keys of each DeleteObjects batch and can fail one.
struct DeleteStub {
  // Held for the whole of handle, so requests are handled one at a time. An entry goes into calls
  // before the answer is written, so it is there once the command has returned.
  std::mutex mutex;
  std::vector<std::string> calls;               // "LIST token" or "DELETE n"
  // Left empty, no batch fails.
  std::string fail_key;                         // a batch holding this key fails
  // A test that lists must set this first, since handle reads it with at(), which throws for a
  // page that does not exist. A listing without keys is one empty page, not an empty vector.
  std::vector<std::vector<std::string>> pages;  // ListObjectsV2 pages (keys)
  // Must stay the last member. Members are built in order and destroyed in reverse, so the mutex
  // and the lists exist before the server can call handle, and the server goes before they do.
  LoopbackServer server{[this](const ServerRequest& req, ServerConnection& conn) { handle(req, conn); }};

  // Sorts requests by method: HEAD is the check at connect and is not recorded, POST is a delete
  // batch, and the rest are listings.
  void handle(const ServerRequest& req, ServerConnection& conn) {
    std::lock_guard lock(mutex);
    if (req.method == "HEAD") {
      conn.write(http_response(200, {}, ""));
    } else if (req.method == "POST") {
      int n = count(req.body, "<Object>");
      // Recorded before the stub decides whether to fail, so each retry of a batch shows up as an
      // entry of its own.
      calls.push_back("DELETE " + std::to_string(n));
      // The search includes the tags so that the whole key must match: a fail_key of "k100" does
      // not hit a batch that holds k1000 but not k100.
      if (!fail_key.empty() && req.body.find("<Key>" + fail_key + "</Key>") != std::string::npos)
        conn.write(http_response(500, {{"Content-Type", kXml}}, "<Error><Code>InternalError</Code></Error>"));
      else
        conn.write(http_response(200, {{"Content-Type", kXml}}, "<DeleteResult/>"));
    } else {
      size_t page = 0;
      auto pos = req.target.find("continuation-token=t");
      // The searched text is 20 characters long and ends in the "t" that starts this stub's
      // tokens, so "continuation-token=t1" leaves "1" and picks pages[1].
      if (pos != std::string::npos) page = std::stoul(req.target.substr(pos + 20));
      // The page number is followed by the full request target, so a test can check the query as
      // well as the order of the calls.
      calls.push_back("LIST " + std::to_string(page) + " " + req.target);
      std::string xml = "<ListBucketResult>";
      for (const auto& k : pages.at(page)) xml += "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
      // Only a page with a successor carries a token; with two pages, page 0 sends t1 and page 1
      // sends none.
      if (page + 1 < pages.size())
        xml += "<NextContinuationToken>t" + std::to_string(page + 1) + "</NextContinuationToken>";
      xml += "</ListBucketResult>";
      conn.write(http_response(200, {{"Content-Type", kXml}}, xml));
    }
  }
};

TEST(S3Objects, DeleteObjectsGoesInBatchesOfAThousand) {
  DeleteStub stub;
  Json conn = "batches";
  ok("s3_connect", {{"credentials", credentials(stub.server.url(""), {"b"})}, {"conn", conn}});
  Json keys = Json::array();
  // The keys run from k0 to k2499, which splits into batches of 1000, 1000 and 500.
  for (int i = 0; i < 2500; ++i) keys.push_back("k" + std::to_string(i));
  EXPECT_TRUE(ok("s3_delete_objects", {{"options", {{"bucket", "b"}, {"keys", keys}}}, {"conn", conn}}).is_null());
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"DELETE 1000", "DELETE 1000", "DELETE 500"}));
  auto requests = stub.server.requests();
  // Request 0 is the HEAD from the connect, so the three batches are requests 1 to 3. Finding the
  // first key in the first batch and the last key in the last shows that the order is kept.
  EXPECT_NE(requests[1].body.find("<Key>k0</Key>"), std::string::npos);
  EXPECT_NE(requests[3].body.find("<Key>k2499</Key>"), std::string::npos);

  stub.calls.clear();
  EXPECT_TRUE(
      ok("s3_delete_objects", {{"options", {{"bucket", "b"}, {"keys", Json::array()}}}, {"conn", conn}}).is_null());
  // An empty list of keys succeeds without asking the service at all.
  EXPECT_TRUE(stub.calls.empty());

  // The first batch holds k0 to k999, so k1000 opens the second one: the first batch succeeds, the
  // second fails and the third must not be sent.
  stub.fail_key = "k1000";
  EXPECT_EQ(err("s3_delete_objects", {{"options", {{"bucket", "b"}, {"keys", keys}}}, {"conn", conn}}),
            "Failed to delete objects: InternalError");
  // The failed batch was tried three times (a 500 is transient); the third batch never went.
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"DELETE 1000", "DELETE 1000", "DELETE 1000", "DELETE 1000"}));
  ok("s3_disconnect", {{"conn", conn}});
}

TEST(S3Objects, DeleteFolderAlternatesListingAndDeletingAndRefusesAnEmptyPrefix) {
  DeleteStub stub;
  std::vector<std::string> first, second;
  // A full page of 1000 and a second of 3 add up to the count of 1003 expected below.
  for (int i = 0; i < 1000; ++i) first.push_back("f/" + std::to_string(i));
  for (int i = 0; i < 3; ++i) second.push_back("f/z" + std::to_string(i));
  stub.pages = {first, second};
  Json conn = "folder";
  ok("s3_connect", {{"credentials", credentials(stub.server.url(""), {"b"})}, {"conn", conn}});
  // The prefix goes out as "f", with no slash added and no delimiter, so the listing is not cut
  // off at subfolders.
  EXPECT_EQ(ok("s3_delete_folder", {{"options", {{"bucket", "b"}, {"prefix", "f"}}}, {"conn", conn}}),
            Json::parse(R"({"deleted_count":1003})"));
  // Each page is deleted before the next is listed, and the token from the first listing is still
  // used after its keys are gone.
  ASSERT_EQ(stub.calls.size(), 4u);
  EXPECT_EQ(stub.calls[0], "LIST 0 /b?list-type=2&prefix=f");
  EXPECT_EQ(stub.calls[1], "DELETE 1000");
  EXPECT_EQ(stub.calls[2], "LIST 1 /b?list-type=2&prefix=f&continuation-token=t1");
  EXPECT_EQ(stub.calls[3], "DELETE 3");

  stub.calls.clear();
  EXPECT_EQ(err("s3_delete_folder", {{"options", {{"bucket", "b"}, {"prefix", ""}}}, {"conn", conn}}),
            "Choose a folder to delete: an empty prefix would delete every object in bucket b.");
  // The empty prefix is refused before a request is made, so nothing is listed or deleted.
  EXPECT_TRUE(stub.calls.empty());

  // One page without keys: a prefix that matches nothing is a success with a count of zero.
  stub.pages = {{}};
  EXPECT_EQ(ok("s3_delete_folder", {{"options", {{"bucket", "b"}, {"prefix", "none/"}}}, {"conn", conn}}),
            Json::parse(R"({"deleted_count":0})"));
  ok("s3_disconnect", {{"conn", conn}});
}

TEST(S3Objects, FoldersCopiesMovesAndDeletesOnS3rver) {
  S3rver server;
  server.create_bucket("work");
  // Blanks, a percent sign and a letter outside ASCII: the copy below finds this source only if
  // its key is encoded correctly in the request.
  const std::string tricky = "src/a b%é.txt";
  server.put("work", tricky, "hello");
  // Three of these keys begin with "docs", but just one lies in the docs/ folder. other.txt is the
  // one that must outlive the folder delete.
  for (const char* key : {"docs/x.txt", "docs2/a.txt", "docs.txt", "other.txt"}) server.put("work", key, "d");
  Json conn = "objects";
  ok("s3_connect", {{"credentials", credentials(server.endpoint())}, {"conn", conn}});
  // The connection name is written out here and must match conn above.
  auto options = [](Json o) { return Json{{"options", o}, {"conn", "objects"}}; };

  // With or without a slash in the request, the stored key ends in exactly one: "photos" becomes
  // photos/ and "albums/" stays as it is.
  EXPECT_TRUE(ok("s3_create_folder", options({{"bucket", "work"}, {"folder_key", "photos"}})).is_null());
  EXPECT_TRUE(ok("s3_create_folder", options({{"bucket", "work"}, {"folder_key", "albums/"}})).is_null());
  EXPECT_TRUE(exists(server, "work", "photos/"));
  EXPECT_TRUE(exists(server, "work", "albums/"));
  // The marker exists and has no content; a missing one would have given a text instead.
  EXPECT_EQ(body_of(server, "work", "photos/"), "");

  EXPECT_TRUE(
      ok("s3_copy_object", options({{"bucket", "work"}, {"source_key", tricky}, {"dest_key", "dst/cöpy 1.txt"}}))
          .is_null());
  EXPECT_EQ(body_of(server, "work", "dst/cöpy 1.txt"), "hello");
  // The copy error joins code and message with " - ", unlike the ": " of the other commands, so
  // the two forms cannot share one expected text.
  EXPECT_EQ(err("s3_copy_object", options({{"bucket", "work"}, {"source_key", "nope"}, {"dest_key", "x"}})),
            "Failed to copy object: NoSuchKey - The specified key does not exist.");

  EXPECT_TRUE(ok("s3_move_object",
                 options({{"bucket", "work"}, {"source_key", "dst/cöpy 1.txt"}, {"dest_key", "dst/moved.txt"}}))
                  .is_null());
  // A move is a copy and then a delete, so both halves are checked: the old key is gone and the
  // new one has the content.
  EXPECT_FALSE(exists(server, "work", "dst/cöpy 1.txt"));
  EXPECT_EQ(body_of(server, "work", "dst/moved.txt"), "hello");
  // A move onto itself changes nothing and loses nothing.
  EXPECT_EQ(err("s3_move_object",
                options({{"bucket", "work"}, {"source_key", "dst/moved.txt"}, {"dest_key", "dst/moved.txt"}})),
            "Cannot move dst/moved.txt onto itself: the source and destination keys are the same.");
  // Had the move gone ahead, the delete after the copy would have removed the only object there
  // is.
  EXPECT_EQ(body_of(server, "work", "dst/moved.txt"), "hello");

  EXPECT_TRUE(ok("s3_delete_object", options({{"bucket", "work"}, {"key", "dst/moved.txt"}})).is_null());
  EXPECT_FALSE(exists(server, "work", "dst/moved.txt"));
  EXPECT_TRUE(ok("s3_delete_objects", options({{"bucket", "work"}, {"keys", {"photos/", "albums/"}}})).is_null());
  EXPECT_FALSE(exists(server, "work", "photos/"));

  // The prefix is used as given: "docs" also takes docs2/ and docs.txt.
  EXPECT_EQ(err("s3_delete_folder", options({{"bucket", "work"}, {"prefix", ""}})),
            "Choose a folder to delete: an empty prefix would delete every object in bucket work.");
  EXPECT_TRUE(exists(server, "work", "other.txt"));
  // The three are docs/x.txt, docs2/a.txt and docs.txt.
  EXPECT_EQ(ok("s3_delete_folder", options({{"bucket", "work"}, {"prefix", "docs"}})),
            Json::parse(R"({"deleted_count":3})"));
  EXPECT_TRUE(exists(server, "work", "other.txt"));
  EXPECT_FALSE(exists(server, "work", "docs.txt"));
  EXPECT_TRUE(exists(server, "work", tricky));
  ok("s3_disconnect", {{"conn", conn}});
}

// A service's refusal reaches the user as its code and message, whatever
// the command: a missing bucket reads "NoSuchBucket: …", never "service error".
TEST(S3Failures, EveryCommandTellsTheServicesCodeAndMessage) {
  // Everything but the HEAD gets the same refusal, so a difference between the answers comes from
  // the commands and not from the service.
  LoopbackServer stub([](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD")
      conn.write(http_response(200, {}, ""));  // the scoped bucket's check at connect
    else
      conn.write(http_response(404, {{"Content-Type", kXml}},
                               "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not "
                               "exist</Message><BucketName>b</BucketName></Error>"));
  });
  Json conn = "refusing";
  ok("s3_connect", {{"credentials", credentials(stub.url(""), {"b"})}, {"conn", conn}});
  const std::string why = "NoSuchBucket: The specified bucket does not exist";
  // Each row pairs a command with just enough options to make it send a request. A further command
  // can be covered by adding a row.
  const std::pair<std::string, Json> cases[] = {
      {"s3_list_objects", {{"bucket", "b"}}},
      {"s3_delete_object", {{"bucket", "b"}, {"key", "k"}}},
      {"s3_delete_objects", {{"bucket", "b"}, {"keys", {"k"}}}},
      {"s3_create_folder", {{"bucket", "b"}, {"folder_key", "f/"}}},
      {"s3_delete_folder", {{"bucket", "b"}, {"prefix", "f/"}}},
      {"s3_list_zip_entries", {{"bucket", "b"}, {"key", "a.zip"}}},
      {"s3_probe_gzip", {{"bucket", "b"}, {"key", "a.gz"}}},
  };
  for (const auto& [command, options] : cases) {
    // The checks share their lines for all rows, so the trace is what names the command when one
    // fails.
    SCOPED_TRACE(command);
    const std::string answer = err(command, {{"options", options}, {"conn", conn}});
    // The commands begin their errors differently, so the ending is compared. The ": " in front
    // makes sure that the code follows the command's own words directly.
    EXPECT_TRUE(answer.ends_with(": " + why)) << answer;
    EXPECT_EQ(answer.find("service error"), std::string::npos) << answer;
  }
  ok("s3_disconnect", {{"conn", conn}});
}

// What s3rver cannot show: the exact copy source on the wire, an empty
// folder key, and a move whose delete fails.
TEST(S3Objects, CopySourceEncodingAndPartialMoves) {
  // A PUT with a copy source header is answered as a copy. A PUT without one, as the folder
  // creation sends, falls through to the plain 200, and each DELETE is refused.
  LoopbackServer stub([](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD")
      conn.write(http_response(200, {}, ""));
    else if (req.method == "PUT" && req.has_header("x-amz-copy-source"))
      conn.write(http_response(200, {{"Content-Type", kXml}}, "<CopyObjectResult/>"));
    else if (req.method == "DELETE")
      conn.write(http_response(403, {{"Content-Type", kXml}},
                               "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"));
    else
      conn.write(http_response(200, {}, ""));
  });
  Json conn = "copy-stub";
  ok("s3_connect", {{"credentials", credentials(stub.url(""), {"b"})}, {"conn", conn}});
  auto options = [&](Json o) { return Json{{"options", o}, {"conn", conn}}; };

  // The key collects the characters that mean something in a URL. In the header they are encoded,
  // a blank becomes %20 and not a plus, é becomes its two UTF-8 bytes, and the slashes stay.
  ok("s3_copy_object", options({{"bucket", "b"}, {"source_key", "a?b+c#d&e=f%g h/é"}, {"dest_key", "to/x+y"}}));
  auto copy = stub.requests().back();
  EXPECT_EQ(copy.header("x-amz-copy-source"), "b/a%3Fb%2Bc%23d%26e%3Df%25g%20h/%C3%A9");
  EXPECT_EQ(copy.target, "/b/to/x%2By");

  ok("s3_create_folder", options({{"bucket", "b"}, {"folder_key", ""}}));
  auto folder = stub.requests().back();
  EXPECT_EQ(folder.method, "PUT");
  // The slash is added to an empty folder key as well, so the key is "/": the second slash ends
  // the bucket and the third is the key.
  EXPECT_EQ(folder.target, "/b//");
  EXPECT_EQ(folder.body, "");
  // Passes both when the header is absent and when it is sent empty.
  EXPECT_FALSE(folder.has_header("content-type") && !folder.header("content-type").empty());

  size_t before = stub.requests().size();
  // The error is that of the delete, although the copy before it succeeded. The copy is not
  // undone: no third request follows.
  EXPECT_EQ(err("s3_move_object", options({{"bucket", "b"}, {"source_key", "keep"}, {"dest_key", "moved"}})),
            "Failed to delete object: AccessDenied: no");
  auto after = stub.requests();
  ASSERT_EQ(after.size(), before + 2);  // the copy, then the refused delete
  // The copy goes first, so a failure between the two steps leaves an extra object and not a lost
  // one.
  EXPECT_EQ(after[before].method, "PUT");
  EXPECT_EQ(after[before + 1].method, "DELETE");

  // The connection is looked up by name, and an unknown name fails like a connection that was
  // never made.
  EXPECT_EQ(err("s3_copy_object",
                {{"options", {{"bucket", "b"}, {"source_key", "s"}, {"dest_key", "d"}}}, {"conn", "unreachable"}}),
            "Not connected to S3. Please connect first.");
  ok("s3_disconnect", {{"conn", conn}});

  // A copy that never reaches the store has neither code nor message.
  auto dead =
      build_s3_service(S3Credentials{"AK", "SK", "", std::nullopt, "http://127.0.0.1:1", std::nullopt, std::nullopt});
  auto s = dead->copy_object("b", "s", "d");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "Failed to copy object: Unknown - No error message available");
}

TEST(S3Objects, PresignedUrlsFetchTheObjectWithinTheirLifetime) {
  S3rver server;
  server.create_bucket("share");
  server.put("share", "docs/été report.txt", "presigned body");
  Json conn = "presign";
  ok("s3_connect", {{"credentials", credentials(server.endpoint())}, {"conn", conn}});
  auto options = [&](Json o) { return Json{{"options", o}, {"conn", conn}}; };

  // No lifetime is given, so the default of 3600 seconds applies.
  std::string url = ok("s3_get_presigned_url", options({{"bucket", "share"}, {"key", "docs/été report.txt"}}));
  EXPECT_NE(url.find("X-Amz-Expires=3600&"), std::string::npos) << url;
  EXPECT_TRUE(url.starts_with(server.endpoint() + "/share/docs/%C3%A9t%C3%A9%20report.txt?X-Amz-Algorithm=")) << url;
  // This client is given the URL and no keys, so what the request needs has to be in the URL
  // itself.
  auto http = fw::http::Client::create();
  ASSERT_TRUE(http.ok());
  fw::http::Request req;
  req.url = *fw::http::Url::parse(url);
  auto fetched = fw::http::fetch(*http, req, 1 << 20, "too large", url);
  ASSERT_TRUE(fetched.ok()) << fetched.message();
  EXPECT_EQ(fetched->head.status, 200);
  EXPECT_EQ(fetched->body, "presigned body");

  // One week is 7 × 24 × 3600 = 604800 seconds, the longest lifetime accepted; 604801 is refused
  // below. No object "k" was stored: signing does not ask whether the object exists.
  std::string week =
      ok("s3_get_presigned_url", options({{"bucket", "share"}, {"key", "k"}, {"expires_in_secs", 604800}}));
  EXPECT_NE(week.find("X-Amz-Expires=604800&"), std::string::npos);
  // Zero is passed on as a lifetime and is not replaced by the default of 3600.
  EXPECT_NE(ok("s3_get_presigned_url", options({{"bucket", "share"}, {"key", "k"}, {"expires_in_secs", 0}}))
                .get<std::string>()
                .find("X-Amz-Expires=0&"),
            std::string::npos);
  EXPECT_EQ(err("s3_get_presigned_url", options({{"bucket", "share"}, {"key", "k"}, {"expires_in_secs", 604801}})),
            "Failed to create presigning config: `expires_in` must be no longer than one week");
  // A request that could not be built says why, with the client's report.
  EXPECT_EQ(err("s3_get_presigned_url", options({{"bucket", "share"}, {"key", ""}})),
            "Failed to generate presigned URL: failed to construct request: the object key cannot be empty "
            "(ConstructionFailure { operation: \"GetObject\", source: [\"the object key cannot be empty\"] })");
  ok("s3_disconnect", {{"conn", conn}});
}

}  // namespace
}  // namespace fw::s3::test
