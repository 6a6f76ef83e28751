// Our SigV4 signatures and presigned URLs against botocore's, byte for byte,
// for a table of keys, regions, endpoints and addressing styles at a frozen
// clock.
#include <gtest/gtest.h>

#include <set>

#include "s3/client/s3_operations.hpp"
#include "s3/client/sigv4.hpp"
#include "s3/s3_test_support.hpp"

namespace fw::s3::test {
namespace {

using client::S3Client;

// The same moment as kUnix, in the form handed to botocore, while our own code takes kUnix. Change
// both together or no signature will match.
constexpr const char* kTime = "20240501T120000Z";
constexpr int64_t kUnix = 1714564800;  // 2024-05-01T12:00:00Z
// Both sides take the key pair from here. The expected signatures are asked from botocore during
// the run, not stored in this table.
constexpr const char* kAccess = "AKIDEXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

struct Target {
  const char* region;
  const char* endpoint;  // nullptr: AWS
  // What is asked of both sides, not a promise about the URL. For dotted or upper-case bucket
  // names the comparison with botocore decides where the bucket ends up.
  bool virtual_style;
  const char* bucket;
  const char* token;  // nullptr: none
};

// The rows vary one concern at a time or in pairs: regions, a dotted bucket, endpoints with a port
// or a base path, and tokens whose plus, slash, equals sign or blank must be encoded in a
// presigned URL.
const Target kTargets[] = {
    {"eu-west-1", nullptr, true, "my-bucket", nullptr},
    {"us-east-1", nullptr, false, "my-bucket", "FQoGZXIvYXdzEP//////////wEaDE+token/with=chars"},
    {"cn-north-1", nullptr, true, "data-cn", nullptr},
    {"ap-southeast-2", nullptr, true, "my.dotted.bucket", nullptr},
    {"us-east-1", "http://127.0.0.1:9000", false, "local-bucket", nullptr},
    {"us-east-1", "https://minio.example.com/base", true, "my-bucket", "session token"},
    {"eu-central-1", "https://minio.example.com:8443", true, "My_Bucket", nullptr},
    {"us-west-2", "http://minio.example.com", true, "dotted.name", nullptr},
};

// An S3 key is plain text and not a file path, so "a//b", "a/../b" and "./x" must not be tidied
// up. The others test percent-encoding, from reserved characters to UTF-8 of up to four bytes.
const char* const kKeys[] = {
    "plain.txt",
    "a b c",
    "x+y",
    "100%done",
    "été/naïve résumé.pdf",
    "a//b",
    "//leading",
    "trailing/",
    "q?a#b&c=d",
    "~tilde*star'(paren)!",
    "日本語/ファイル",
    "a/../b",
    "./x",
    "semi;colon:at@$",
    "emoji 😀",
};

// Must describe the same setup as case_base, or the two sides sign different things. A null
// endpoint or token leaves that setting empty.
std::shared_ptr<const S3Client> client_for(const Target& t) {
  client::ClientConfig cfg;
  if (t.endpoint) cfg.endpoint.endpoint_url = t.endpoint;
  cfg.endpoint.region = t.region;
  cfg.endpoint.force_path_style = !t.virtual_style;
  cfg.credentials = {kAccess, kSecret, t.token ? std::optional<std::string>(t.token) : std::nullopt};
  return S3Client::create(std::move(cfg));
}

// The fields shared by all cases; the caller adds those of its mode, "presign" or "request". An
// endpoint or token that is null is left out, not sent as null.
Json case_base(const Target& t, const char* mode) {
  Json c = Json::object();
  c["mode"] = mode;
  c["region"] = t.region;
  if (t.endpoint) c["endpoint"] = t.endpoint;
  c["style"] = t.virtual_style ? "virtual" : "path";
  c["access_key"] = kAccess;
  c["secret_key"] = kSecret;
  if (t.token) c["token"] = t.token;
  c["time"] = kTime;
  return c;
}

struct SplitUrl {
  std::string scheme, host, path, query;
};

SplitUrl split(const std::string& url) {
  SplitUrl s;
  size_t p = url.find("://");
  s.scheme = url.substr(0, p);
  size_t h = p + 3;
  size_t slash = url.find('/', h);
  s.host = url.substr(h, slash - h);
  size_t q = url.find('?', slash);
  s.path = url.substr(slash, q == std::string::npos ? std::string::npos : q - slash);
  if (q != std::string::npos) s.query = url.substr(q + 1);
  return s;
}

// Keeps order and encoding, and gives a name without an equals sign an empty value: "a=1&b"
// becomes (a, 1) and (b, "").
client::QueryList query_pairs(const std::string& query) {
  client::QueryList out;
  size_t i = 0;
  while (i < query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string::npos) amp = query.size();
    std::string part = query.substr(i, amp - i);
    size_t eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    i = amp + 1;
  }
  return out;
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The cases are collected first and sent to botocore in one run. Answers are matched by position,
// so cases and mine must grow together.
TEST(SigningGolden, PresignedUrlsMatchBotocore) {
  Json cases = Json::array();
  struct Mine {
    std::string url;
    std::string label;
  };
  std::vector<Mine> mine;
  const uint64_t expiries[] = {3600, 604800, 1};
  size_t n = 0;
  for (const auto& t : kTargets) {
    auto c = client_for(t);
    for (const char* key : kKeys) {
      // Takes the lifetimes in turn: 3600, 604800, 1 and then 3600 again.
      uint64_t expires = expiries[n++ % 3];
      Json k = case_base(t, "presign");
      k["bucket"] = t.bucket;
      k["key"] = key;
      k["expires"] = expires;
      cases.push_back(k);
      auto url = client::presign_get_object(*c, t.bucket, key, expires, kUnix);
      ASSERT_TRUE(url.ok()) << client::sdk_error_chain(url.error());
      mine.push_back(
          {*url, std::string(t.region) + " " + (t.endpoint ? t.endpoint : "aws") + " " + t.bucket + " " + key});
    }
  }
  Json answers = run_botocore(cases);
  // Guards the indexing below.
  ASSERT_EQ(answers.size(), mine.size());
  for (size_t i = 0; i < mine.size(); ++i)
    EXPECT_EQ(mine[i].url, answers[i]["url"].get<std::string>()) << mine[i].label;
}

// Each request botocore's client builds: our signer over the same request
// gives the same Authorization, and our addressing gives the same host and
// path for the same bucket and key.
TEST(SigningGolden, HeaderSignaturesAndAddressesMatchBotocore) {
  struct Op {
    Json case_json;
    // Set for the head_object cases alone; the others compare just the signature.
    std::optional<std::string> key;  // compare our address for this object key
    // Points into kTargets, which lives as long as the program, so copying an Op is harmless.
    const Target* target;
  };
  std::vector<Op> ops;
  for (const auto& t : kTargets) {
    // 15 keys and five further operations give 20 requests per target, 160 for the eight targets.
    for (const char* key : kKeys) {
      Json c = case_base(t, "request");
      c["op"] = "head_object";
      c["params"] = {{"Bucket", t.bucket}, {"Key", key}};
      ops.push_back({c, std::string(key), &t});
    }
    Json list = case_base(t, "request");
    list["op"] = "list_objects_v2";
    list["params"] = {{"Bucket", t.bucket},
                      {"Prefix", "été 2024/a+b%/"},
                      {"Delimiter", "/"},
                      {"MaxKeys", 7},
                      {"ContinuationToken", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="}};
    ops.push_back({list, std::nullopt, &t});
    Json copy = case_base(t, "request");
    copy["op"] = "copy_object";
    copy["params"] = {{"Bucket", t.bucket}, {"Key", "dest/x y"}, {"CopySource", std::string(t.bucket) + "/a b?c"}};
    ops.push_back({copy, std::nullopt, &t});
    // Keys that need escaping in XML. The body itself is not rebuilt on our side; its hash is
    // taken from botocore's header below.
    Json del = case_base(t, "request");
    del["op"] = "delete_objects";
    del["params"] = {{"Bucket", t.bucket},
                     {"Delete", {{"Objects", Json::array({{{"Key", "a&b<c>"}}, {{"Key", "é"}}})}}}};
    ops.push_back({del, std::nullopt, &t});
    Json put = case_base(t, "request");
    put["op"] = "put_object";
    put["params"] = {{"Bucket", t.bucket}, {"Key", "folder/"}, {"Body", "hello  world"}, {"ContentType", "text/plain"}};
    ops.push_back({put, std::nullopt, &t});
    Json buckets = case_base(t, "request");
    buckets["op"] = "list_buckets";
    buckets["params"] = Json::object();
    ops.push_back({buckets, std::nullopt, &t});
  }
  Json cases = Json::array();
  for (const auto& op : ops) cases.push_back(op.case_json);
  Json answers = run_botocore(cases);
  ASSERT_EQ(answers.size(), ops.size());

  for (size_t i = 0; i < ops.size(); ++i) {
    const Json& a = answers[i];
    const Target& t = *ops[i].target;
    std::string label = ops[i].case_json["op"].get<std::string>() + " " + t.region + " " +
                        (t.endpoint ? t.endpoint : "aws") + " " + ops[i].key.value_or("");
    SplitUrl url = split(a["url"].get<std::string>());

    std::string authorization, payload;
    client::HeaderPairs headers;
    for (const auto& h : a["headers"]) {
      std::string name = h[0].get<std::string>();
      // The Authorization header is the expected answer, so it is kept out of the input to our
      // signer.
      if (lower(name) == "authorization")
        authorization = h[1].get<std::string>();
      else
        headers.emplace_back(name, h[1].get<std::string>());
      if (lower(name) == "x-amz-content-sha256") payload = h[1].get<std::string>();
    }
    // Sign what botocore signed: the headers its SignedHeaders names.
    std::string signed_list = authorization.substr(authorization.find("SignedHeaders=") + 14);
    // Cuts at the comma: "host;x-amz-date, Signature=" leaves "host;x-amz-date".
    signed_list = signed_list.substr(0, signed_list.find(','));
    std::set<std::string> signed_names;
    // The last name has no semicolon after it, so its end is the end of the list; pos then moves
    // one past the size and the loop stops.
    for (size_t pos = 0; pos <= signed_list.size();) {
      size_t semi = signed_list.find(';', pos);
      if (semi == std::string::npos) semi = signed_list.size();
      signed_names.insert(signed_list.substr(pos, semi - pos));
      pos = semi + 1;
    }
    // A header signed by one side alone would change the signature, so those that botocore left
    // out are dropped. SignedHeaders holds lower-case names, hence the lowering.
    client::HeaderPairs signed_headers;
    for (const auto& [name, value] : headers)
      if (signed_names.count(lower(name))) signed_headers.emplace_back(name, value);

    // Path and query go in as they stood in botocore's URL, still encoded, so this half tests the
    // signing apart from our own addressing.
    client::CanonicalInput in;
    in.method = a["method"].get<std::string>();
    in.path = url.path;
    in.query = query_pairs(url.query);
    in.host = url.host;
    in.headers = signed_headers;
    in.payload_hash = payload;
    client::SigningKeys keys{kAccess, kSecret, t.token ? std::optional<std::string>(t.token) : std::nullopt};
    EXPECT_EQ(client::authorization_header(in, keys, t.region, "s3", kUnix), authorization) << label;

    // The other half: the raw key goes in, and scheme, host and encoded path must come out as in
    // botocore's URL.
    if (ops[i].key) {
      client::EndpointConfig ep;
      if (t.endpoint) ep.endpoint_url = t.endpoint;
      ep.region = t.region;
      ep.force_path_style = !t.virtual_style;
      auto target = client::resolve_target(ep, std::string(t.bucket), *ops[i].key);
      ASSERT_TRUE(target.ok()) << label;
      EXPECT_EQ(target->scheme, url.scheme) << label;
      EXPECT_EQ(target->host, url.host) << label;
      EXPECT_EQ(target->path, url.path) << label;
    }
  }
}

}  // namespace
}  // namespace fw::s3::test
