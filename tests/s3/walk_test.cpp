// The prefix walk over 20,000 keys in steps chained by the token, against a
// loopback stub that pages ListObjectsV2 as S3 does (read back with awscli),
// and its search, extremes and clamps.
#include <gtest/gtest.h>

#include <regex>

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

// The modified text goes into the XML unchanged, so tests choose its exact format. The size is
// signed because some keys are listed with -1.
struct Key {
  std::string key;
  std::string modified;
  int64_t size;
};

// A bucket of keys served page by page; the token is the index to go on at.
class ListingStub {
 public:
  explicit ListingStub(std::vector<Key> keys)
      : keys_(std::move(keys)),
        server_([this](const ServerRequest& req, ServerConnection& conn) { serve(req, conn); }) {}
  std::string url() const { return server_.url(""); }
  size_t requests() const { return server_.requests().size(); }

 private:
  // Answers one ListObjectsV2 request: reads token, page size and prefix from the raw target,
  // collects matching keys from the token's index on, then reports whether more remain.
  void serve(const ServerRequest& req, ServerConnection& conn) {
    std::smatch m;
    // Without parameters a page starts at the first key and holds 1000 keys, S3's own default.
    size_t start = 0, max = 1000;
    std::string prefix;
    if (std::regex_search(req.target, m, std::regex("continuation-token=(\\d+)"))) start = std::stoul(m[1]);
    if (std::regex_search(req.target, m, std::regex("max-keys=(\\d+)"))) max = std::stoul(m[1]);
    // Only %2F is decoded, so test prefixes must not contain other characters that a client would
    // escape.
    if (std::regex_search(req.target, m, std::regex("prefix=([^&]*)")))
      prefix = std::regex_replace(m[1].str(), std::regex("%2F"), "/");
    // Requests are path-style, so the bucket name opens the target; this one stands for a bucket
    // that does not exist.
    if (req.target.starts_with("/missing")) {
      conn.write(http_response(404, {{"Content-Type", "application/xml"}},
                               "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message>"
                               "</Error>"));
      return;
    }
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name><Prefix>" +
        prefix + "</Prefix>";
    // i is an index over the keys and n counts the matches served. When the page fills, i has
    // already moved past the last served key, so it can serve as the token. For q/ in the second
    // test, four p/ keys are skipped, 1000 keys are served, and i ends at 1004.
    size_t i = start, n = 0;
    for (; i < keys_.size() && n < max; ++i) {
      if (!keys_[i].key.starts_with(prefix)) continue;
      xml += "<Contents><Key>" + keys_[i].key + "</Key><LastModified>" + keys_[i].modified +
             "</LastModified><ETag>\"e\"</ETag><Size>" + std::to_string(keys_[i].size) +
             "</Size><StorageClass>STANDARD</StorageClass></Contents>";
      ++n;
    }
    bool more = false;
    // Look ahead for another match instead of testing i against the end: keys outside the prefix
    // may follow, and a page that is exactly full may still be the last.
    for (size_t j = i; j < keys_.size(); ++j) more = more || keys_[j].key.starts_with(prefix);
    xml += "<KeyCount>" + std::to_string(n) + "</KeyCount><MaxKeys>" + std::to_string(max) + "</MaxKeys>";
    xml +=
        more ? "<IsTruncated>true</IsTruncated><NextContinuationToken>" + std::to_string(i) + "</NextContinuationToken>"
             : "<IsTruncated>false</IsTruncated>";
    conn.write(http_response(200, {{"Content-Type", "application/xml"}}, xml + "</ListBucketResult>"));
  }

  // keys_ must stay declared before server_. Members are built in this order and destroyed in
  // reverse, so the handler, which reads keys_ through this, has the keys for as long as the
  // server exists.
  std::vector<Key> keys_;
  LoopbackServer server_;
};

// Builds 20,001 keys: one folder marker at index 0, then the files, so file n sits at index n + 1.
std::vector<Key> twenty_thousand() {
  std::vector<Key> keys;
  // The marker is dated before all the files, so it would show up as the oldest if the walk did
  // not leave markers out of the extremes.
  keys.push_back({"data/", "2024-01-01T00:00:00.000Z", 0});
  for (int i = 0; i < 20000; ++i) {
    char when[40];
    // Fractions of differing lengths: only parsed instants order these.
    std::snprintf(when, sizeof when, "2024-02-%02dT10:00:00%sZ", 1 + i % 28, i == 7 ? ".5" : "");
    // Sizes cycle through -1, 0, 1, 2, 3, 4, 5; the negative one checks that it does not reduce
    // the byte total.
    keys.push_back({"data/Dir" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".txt", when, i % 7 - 1});
  }
  // Index 9 is file8. As text, ".999Z" sorts before "Z", so comparing strings would not find this
  // key as the newest.
  keys[9].modified = "2024-02-28T10:00:00.999Z";  // the newest: later than every .000 of that day
  keys[5].modified = "2024-01-31T23:59:59.5Z";    // the oldest
  return keys;
}

TEST(S3Walk, TwentyThousandKeysAcrossCalls) {
  ListingStub stub(twenty_thousand());
  auto aws = run_program({"sh", "-c",
                          "AWS_ACCESS_KEY_ID=AK AWS_SECRET_ACCESS_KEY=SK AWS_DEFAULT_REGION=us-east-1 aws "
                          "--endpoint-url " +
                              stub.url() + " s3api list-objects-v2 --bucket b --prefix data/ --max-items 1500"});
  ASSERT_EQ(aws.status, 0) << aws.out;
  // The stub's default page has 1000 keys, so awscli only reaches 1500 by following the
  // continuation token.
  EXPECT_EQ(Json::parse(aws.out)["Contents"].size(), 1500u);

  S3Service service("us-east-1", {}, stub.url(), make_client(stub.url(), "AK", "SK"));
  // The query has outer spaces and capitals, yet must find data/Dir3/file1...: it is trimmed,
  // compared without regard to case, and applied to the part after the prefix. The step is 10,000
  // keys, with at most 50 matches.
  WalkRequest request{"b", "data/", std::string("  DIR3/FILE1 "), std::nullopt, 10000, 50};
  uint64_t scanned = 0, files = 0, bytes = 0, matched = 0, calls = 0;
  std::optional<S3WalkMatch> newest, oldest;
  // Totals and extremes are reported per step, so the caller adds them up and passes the token on
  // until none comes back.
  do {
    auto step = walk_prefix(service, request);
    ASSERT_TRUE(step.ok()) << step.message();
    ++calls;
    scanned += step->scanned;
    files += step->files;
    bytes += step->bytes;
    matched += step->matches.size();
    for (const auto& m : step->matches) EXPECT_TRUE(m.key.starts_with("data/Dir3/file1")) << m.key;
    // The first step's newest is kept, and a later one replaces it only if it is the expected
    // file. oldest is set only when a step reports file4, so it stays empty if none does.
    if (step->newest && (!newest || step->newest->key == "data/Dir8/file8.txt")) newest = step->newest;
    if (step->oldest && step->oldest->key == "data/Dir4/file4.txt") oldest = step->oldest;
    request.token = step->next_token;
  } while (request.token);
  EXPECT_EQ(calls, 3u);  // 10,000 + 10,000 + the last key
  EXPECT_EQ(scanned, 20001u);
  EXPECT_EQ(files, 20000u);
  uint64_t expected_bytes = 0;
  // Negative sizes count as zero, so seven files add 15 bytes. 2857 full cycles give 42,855, and
  // the one file left over has size -1 and adds nothing.
  for (int i = 0; i < 20000; ++i) expected_bytes += std::max(0, i % 7 - 1);
  EXPECT_EQ(bytes, expected_bytes);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->key, "data/Dir8/file8.txt");
  // The walk returns the listed text with its fraction intact, although it orders by the parsed
  // instant.
  EXPECT_EQ(newest->last_modified, "2024-02-28T10:00:00.999Z");
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->last_modified, "2024-01-31T23:59:59.5Z");
  // The first step alone holds 111 matching files (13, 103 to 193, 1003 to 1993), more than the
  // limit of 50, so the exact sum is not checked.
  EXPECT_GT(matched, 0u);
}

TEST(S3Walk, ClampsSearchesAndErrors) {
  std::vector<Key> keys = {{"p/", "2024-01-01T00:00:00Z", 0},
                           {"p/sub/", "2024-01-01T00:00:00Z", 0},
                           {"p/Alpha/x.txt", "2024-03-01T00:00:00Z", 5},
                           {"p/b.txt", "2024-03-01T00:00:00Z", 6}};
  for (int i = 0; i < 1500; ++i) keys.push_back({"q/" + std::to_string(i), "2024-03-01T00:00:00Z", 1});
  ListingStub stub(keys);
  S3Service service("us-east-1", {}, stub.url(), make_client(stub.url(), "AK", "SK"));

  auto one = walk_prefix(service, {"b", "p/", std::string("ALPHA"), std::nullopt, 0, std::nullopt}).value();
  // A step of 0 still reads a page. All four p/ keys are scanned, but the two ending in a slash
  // are not files, which leaves 5 + 6 = 11 bytes.
  EXPECT_EQ(one.scanned, 4u);
  EXPECT_EQ(one.files, 2u);
  EXPECT_EQ(one.bytes, 11u);
  ASSERT_EQ(one.matches.size(), 1u);
  EXPECT_EQ(one.matches[0].key, "p/Alpha/x.txt");
  // Equal times: the first file listed stays newest and oldest.
  EXPECT_EQ(one.newest->key, "p/Alpha/x.txt");
  EXPECT_EQ(one.oldest->key, "p/Alpha/x.txt");
  EXPECT_FALSE(one.next_token);
  // Letters only in the walked prefix match nothing; blank queries search nothing.
  EXPECT_TRUE(
      walk_prefix(service, {"b", "p/", std::string("P/"), std::nullopt, 0, std::nullopt}).value().matches.empty());
  // With a limit of 0, a blank query reports no truncation because no search ran, while "txt" has
  // two hits it cannot return and must say so.
  auto blank = walk_prefix(service, {"b", "p/", std::string("   "), std::nullopt, 0, 0}).value();
  EXPECT_FALSE(blank.matches_truncated);
  auto capped = walk_prefix(service, {"b", "p/", std::string("txt"), std::nullopt, 0, 0}).value();
  EXPECT_TRUE(capped.matches.empty());
  EXPECT_TRUE(capped.matches_truncated);

  auto markers = walk_prefix(service, {"b", "p/sub/", std::nullopt, std::nullopt, 0, std::nullopt}).value();
  EXPECT_EQ(markers.scanned, 1u);
  EXPECT_EQ(markers.files, 0u);
  // The only key here is a folder marker, so there is no file to date and both extremes stay empty
  // despite its timestamp.
  EXPECT_FALSE(markers.newest);
  EXPECT_FALSE(markers.oldest);

  // step 500 reads 1000 keys and hands back the token.
  auto stepped = walk_prefix(service, {"b", "q/", std::nullopt, std::nullopt, 500, std::nullopt}).value();
  EXPECT_EQ(stepped.scanned, 1000u);
  EXPECT_EQ(stepped.requests, 1u);
  ASSERT_TRUE(stepped.next_token);
  // Resuming from the token leaves 1500 - 1000 = 500 keys; the walk ends with the listing, however
  // large the step.
  auto rest = walk_prefix(service, {"b", "q/", std::nullopt, stepped.next_token, 2000000, std::nullopt}).value();
  EXPECT_EQ(rest.scanned, 500u);
  EXPECT_FALSE(rest.next_token);

  // The stub's 404 must surface as a service error that names the bucket and prefix, not as an
  // empty walk.
  auto failed = walk_prefix(service, {"missing", "x/", std::nullopt, std::nullopt, 0, std::nullopt});
  EXPECT_TRUE(failed.message().starts_with("Listing missing/x/ failed: service error")) << failed.message();
}

}  // namespace
}  // namespace fw::s3::test
