// The S3 client against loopback stubs: the retry policy, the five kinds of
// failure and their texts (never a secret in them), the requests it puts on
// the wire (checked by botocore), requests it refuses to send, and the AWS
// configuration subset (profiles, CA bundle, proxy, static keys).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>

#include "http/support/loopback_server.hpp"
#include "s3/client/aws_config.hpp"
#include "s3/client/retry.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_service.hpp"
#include "s3/s3_test_support.hpp"
#include "support/test_support.hpp"

namespace fw::s3::test {
namespace {

using client::ErrorKind;
using fw::test::http_response;
using fw::test::LoopbackServer;
using fw::test::ServerConnection;
using fw::test::ServerRequest;

constexpr const char* kXml = "application/xml";

// Builds an S3 error body. The arguments go in unescaped, so they must already be valid XML text;
// `extra` may hold whole elements, which the secrets test uses to echo request headers back.
std::string error_xml(std::string_view code, std::string_view message, std::string_view extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + std::string(code) + "</Code><Message>" +
         std::string(message) + "</Message>" + std::string(extra) + "<RequestId>REQ123</RequestId></Error>";
}

// Wraps `inner` unescaped in a listing of bucket "b". An empty `inner` gives a valid listing with
// no objects, the plain success answer of these stubs.
std::string list_result(std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>" +
         std::string(inner) + "</ListBucketResult>";
}

// Lets a short-lived server pick a free port and then gives the port up, so that connecting to it
// is refused at once and no fixed port number is needed.
uint16_t closed_port() {
  LoopbackServer s([](const ServerRequest&, ServerConnection&) {});
  return s.port();  // nothing listens once the server is gone
}

// Runs the same listing against scripted answers and checks two things apart: the final outcome,
// and how many requests reached the server. The second shows whether a retry took place, which the
// result alone cannot tell.
TEST(S3ClientRetry, TransientAnswersAreRetriedAndOthersAreNot) {
  struct Case {
    const char* name;
    // Answers in the order they are given. The list must not be empty, and its last entry repeats
    // if more requests come than it has answers.
    std::vector<std::pair<int, std::string>> answers;  // status, code
    uint32_t max_attempts;
    bool ok;
    // Requests that must arrive in total, the first attempt included.
    size_t requests;
  };
  const Case cases[] = {
      {"503 SlowDown twice then 200", {{503, "SlowDown"}, {503, "SlowDown"}, {200, ""}}, 3, true, 3},
      {"500 InternalError then 200", {{500, "InternalError"}, {200, ""}}, 3, true, 2},
      {"400 RequestTimeout then 200", {{400, "RequestTimeout"}, {200, ""}}, 3, true, 2},
      {"throttling beyond the attempts", {{503, "SlowDown"}, {503, "SlowDown"}, {503, "SlowDown"}}, 3, false, 3},
      {"max_attempts 1 tries once", {{503, "SlowDown"}, {200, ""}}, 1, false, 1},
      {"404 is final", {{404, "NoSuchBucket"}, {200, ""}}, 3, false, 1},
      {"403 is final", {{403, "AccessDenied"}, {200, ""}}, 3, false, 1},
  };
  for (const auto& c : cases) {
    std::atomic<size_t> n{0};
    LoopbackServer server([&](const ServerRequest&, ServerConnection& conn) {
      // The index stops at the last answer, so an attempt too many is still answered and shows up
      // in the request count. With two answers, requests 0, 1 and 2 get answers 0, 1 and 1.
      size_t i = std::min(n++, c.answers.size() - 1);
      auto [status, code] = c.answers[i];
      if (status == 200)
        conn.write(http_response(200, {{"Content-Type", kXml}}, list_result("")));
      else
        conn.write(http_response(status, {{"Content-Type", kXml}}, error_xml(code, "try later")));
    });
    client::ClientConfig cfg;
    cfg.endpoint.endpoint_url = server.url("");
    cfg.endpoint.region = "us-east-1";
    cfg.endpoint.force_path_style = true;
    cfg.credentials = {"AK", "SK", std::nullopt};
    cfg.retry.max_attempts = c.max_attempts;
    // Keeps the pauses between attempts short, so the cases with two retries do not slow the test
    // down.
    cfg.retry.initial_backoff = std::chrono::milliseconds(5);
    auto cl = client::S3Client::create(cfg);
    auto r = client::list_objects_v2(*cl, {.bucket = "b"});
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // Running out of attempts does not change the kind: the caller sees the service's own error,
    // not a separate one about retries.
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, ErrorKind::Service) << c.name;
    }
  }
}

// Nothing listens on the port, so each attempt fails before any answer exists. The first attempt
// is free and the two retries each cost kRetryCost. Since no attempt succeeds, the quota stays
// lower by twice that amount.
TEST(S3ClientRetry, ConnectionFailuresAreRetriedAsDispatchFailures) {
  auto cl = make_client("http://127.0.0.1:" + std::to_string(closed_port()), "AK", "SK");
  auto r = client::list_objects_v2(*cl, {.bucket = "b"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Dispatch);
  EXPECT_TRUE(r.error().transient);
  EXPECT_EQ(client::classify_for_retry(r.error()), client::RetryClass::Transient);
  // Three attempts took three retry tokens' worth and none came back.
  EXPECT_EQ(cl->retry_quota().available(), client::RetryQuota::kCapacity - 2 * client::RetryQuota::kRetryCost);
}

// The jitter is passed in as a number, which makes the results exact. At jitter 0.5 the first
// three waits are 500, 1000 and 2000, so the base doubles from 1000 with each attempt.
TEST(S3ClientRetry, BackoffIsJitteredExponentialAndCapped) {
  client::RetryConfig cfg;
  EXPECT_EQ(client::retry_backoff(cfg, 1, 0.5).count(), 500);
  EXPECT_EQ(client::retry_backoff(cfg, 2, 0.5).count(), 1000);
  EXPECT_EQ(client::retry_backoff(cfg, 3, 0.5).count(), 2000);
  // The cap applies after the jitter. Attempt 12 gives 1000 * 2048 * 0.99, far above the limit,
  // and is cut to 20000; capping first would give 0.99 * 20000 = 19800.
  EXPECT_EQ(client::retry_backoff(cfg, 12, 0.99).count(), 20000);
  // Jitter may be zero, and then the retry follows without a wait.
  EXPECT_EQ(client::retry_backoff(cfg, 1, 0.0).count(), 0);

  client::RetryQuota quota;
  int taken = 0;
  while (quota.acquire(client::RetryQuota::kTimeoutRetryCost)) ++taken;
  // A full quota pays for 50 timeout retries. What is left is less than even the cost of an
  // ordinary retry, so that one is refused too, until a refund of the same size makes room for
  // exactly such a retry.
  EXPECT_EQ(taken, 50);
  EXPECT_FALSE(quota.acquire(client::RetryQuota::kRetryCost));
  quota.refund(client::RetryQuota::kRetryCost);
  EXPECT_TRUE(quota.acquire(client::RetryQuota::kRetryCost));
}

TEST(S3ClientRetry, AbortEndsTheWaitBetweenAttempts) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write(http_response(503, {{"Content-Type", kXml}}, error_xml("SlowDown", "slow")));
  });
  client::ClientConfig cfg;
  cfg.endpoint.endpoint_url = server.url("");
  cfg.endpoint.region = "us-east-1";
  cfg.endpoint.force_path_style = true;
  // The pause before the retry is longer than the test's deadline: only the
  // abort, raised once the first answer came, ends it in time.
  cfg.retry.initial_backoff = 2 * fw::test::kWaitDeadline;
  // The upper limit is raised together with the first pause, otherwise it could cut the pause
  // short and the abort would no longer be what ends the call.
  cfg.retry.max_backoff = 2 * fw::test::kWaitDeadline;
  auto cl = client::S3Client::create(cfg);
  std::atomic<bool> abort{false};
  // Raises the flag only after the stub has recorded a request, so the abort cannot come before
  // the first attempt and pass the test without a retry being due.
  std::thread stopper([&] {
    fw::test::wait_until([&] { return !server.requests().empty(); }, "the first request");
    abort = true;
  });
  // The request is built by hand because the abort flag travels in the options of send().
  // HeadBucket is enough here, since the stub answers 503 to whatever arrives.
  client::S3Request req;
  req.operation = "HeadBucket";
  req.method = "HEAD";
  req.bucket = "b";
  auto start = std::chrono::steady_clock::now();
  auto r = cl->send(req, {.abort = &abort});
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, fw::test::kWaitDeadline);
}

// The bucket name selects the failure. The client uses path-style addresses, so the bucket is the
// first part of the target and the stub branches on it; a name it does not know gets the ordinary
// 404.
TEST(S3ClientErrors, KindsAndTextsOfEachFailure) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target.starts_with("/notxml"))
      conn.write(http_response(200, {{"Content-Type", kXml}}, "this is not xml"));
    else if (req.target.starts_with("/badsize"))
      conn.write(http_response(200, {{"Content-Type", kXml}},
                               list_result("<Contents><Key>k</Key><Size>ten</Size></Contents>")));
    else if (req.target.starts_with("/nocode"))
      conn.write(http_response(418, {}, "teapot"));
    else if (req.target.starts_with("/emptycode"))
      conn.write(http_response(400, {}, "<Error><Code></Code><Message>odd</Message></Error>"));
    else if (req.target.starts_with("/copy"))
      conn.write(http_response(200, {{"Content-Type", kXml}},
                               error_xml("InternalError", "We encountered an internal error.")));
    else
      conn.write(http_response(404, {{"Content-Type", kXml}},
                               error_xml("NoSuchBucket", "The specified bucket does not exist")));
  });
  auto cl = make_client(server.url(""), "AK", "SK");

  auto missing = client::list_objects_v2(*cl, {.bucket = "missing"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().phrase(), "service error");
  // For a service error the message is code and text joined by ": ". The kind's phrase is left out
  // here and appears only in the chain below.
  EXPECT_EQ(client::sdk_error_message(missing.error()), "NoSuchBucket: The specified bucket does not exist");
  auto code_text = client::sdk_error_code_text(missing.error());
  EXPECT_EQ(code_text.code, "NoSuchBucket");
  EXPECT_EQ(code_text.text, "NoSuchBucket: The specified bucket does not exist");
  // The id comes from the RequestId element that error_xml puts into every body.
  EXPECT_EQ(missing.error().request_id, "REQ123");
  // The chain is the long form: the phrase, then the message, then the debug form of the error in
  // parentheses. Only the start and end are fixed here, so fields may be added to the debug part.
  std::string chain = client::sdk_error_chain(missing.error());
  EXPECT_TRUE(chain.starts_with("service error: NoSuchBucket: The specified bucket does not exist (ServiceError {"))
      << chain;
  EXPECT_TRUE(chain.ends_with("})")) << chain;

  auto no_code = client::list_objects_v2(*cl, {.bucket = "nocode"});
  ASSERT_FALSE(no_code.ok());
  // The body "teapot" holds no error document, so the message falls back to the HTTP status line
  // and the code stays unset.
  EXPECT_EQ(client::sdk_error_message(no_code.error()), "HTTP 418 I'm a teapot");
  EXPECT_FALSE(client::sdk_error_code_text(no_code.error()).code);

  auto empty_code = client::list_objects_v2(*cl, {.bucket = "emptycode"});
  ASSERT_FALSE(empty_code.ok());
  // An empty Code element is not the same as a missing one. The code is present but empty, so the
  // message is still joined from both parts and begins with the colon, with no fallback to the
  // status line.
  EXPECT_EQ(client::sdk_error_message(empty_code.error()), ": odd");
  EXPECT_EQ(client::sdk_error_code_text(empty_code.error()).code, "");

  // A 200 whose body cannot be parsed is a response error, and must not pass for an empty listing.
  auto not_xml = client::list_objects_v2(*cl, {.bucket = "notxml"});
  ASSERT_FALSE(not_xml.ok());
  EXPECT_EQ(not_xml.error().phrase(), "response error");
  EXPECT_TRUE(
      client::sdk_error_message(not_xml.error()).starts_with("response error: the answer is not well-formed XML ("));

  // This body is well-formed XML, but the size "ten" is no number. The whole listing fails; the
  // entry is neither skipped nor given a size of zero.
  auto bad_size = client::list_objects_v2(*cl, {.bucket = "badsize"});
  ASSERT_FALSE(bad_size.ok());
  EXPECT_EQ(bad_size.error().phrase(), "response error");

  // A copy that fails after its 200 head is a failure, not a success.
  auto copy = client::copy_object(*cl, "copy", "copy/src", "dest");
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().kind, ErrorKind::Service);
  EXPECT_EQ(copy.error().code, "InternalError");

  auto refused = client::list_objects_v2(*make_client("http://127.0.0.1:" + std::to_string(closed_port()), "AK", "SK"),
                                         {.bucket = "b"});
  ASSERT_FALSE(refused.ok());
  // A dispatch failure has no code or body from a service, so its message starts with the phrase
  // and carries the debug form in parentheses.
  std::string refused_text = client::sdk_error_message(refused.error());
  EXPECT_TRUE(refused_text.starts_with("dispatch failure: ")) << refused_text;
  EXPECT_NE(refused_text.find("(DispatchFailure {"), std::string::npos) << refused_text;
}

// Whatever the service echoes back, and however a request fails, no text
// made of the failure holds the secret key, the session token or a signature.
TEST(S3ClientErrors, NoTextCarriesSecretsOrSignatures) {
  const std::string secret = "SECRETKEY/abc+def";
  const std::string token = "SESSIONTOKEN-xyz";
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    // S3 answers a signature mismatch by repeating what was signed. The stub goes further and
    // returns the full authorization header and the session token, so any text that copies the raw
    // body would be caught.
    std::string echoed = "<StringToSign>AWS4-HMAC-SHA256 " + req.header("authorization") +
                         "</StringToSign><CanonicalRequest>x-amz-security-token:" + req.header("x-amz-security-token") +
                         "</CanonicalRequest><SignatureProvided>" + req.header("authorization") +
                         "</SignatureProvided>";
    conn.write(http_response(
        403, {{"Content-Type", kXml}},
        error_xml("SignatureDoesNotMatch", "The request signature we calculated does not match", echoed)));
  });
  // Collects errors that arise in different ways: two answers from the echoing stub, for a listing
  // and a delete, and one connection that is refused before anything is sent.
  std::vector<client::S3Error> errors;
  auto cl = make_client(server.url(""), "AKID", secret, token);
  auto r1 = client::list_objects_v2(*cl, {.bucket = "b"});
  ASSERT_FALSE(r1.ok());
  errors.push_back(r1.error());
  auto r2 = client::head_bucket(
      *make_client("http://127.0.0.1:" + std::to_string(closed_port()), "AKID", secret, token), "b");
  ASSERT_FALSE(r2.ok());
  errors.push_back(r2.error());
  // A key with a ".." segment is sent like any other, so this call also ends in the stub's 403,
  // this time through the delete operation.
  auto r3 = client::delete_object(*cl, "b", "a/../b");
  ASSERT_FALSE(r3.ok());
  errors.push_back(r3.error());
  for (const auto& e : errors) {
    // All three ways of turning an error into text are searched, as each one could carry the
    // response body on its own.
    for (const std::string& text : {client::sdk_error_message(e), client::sdk_error_chain(e), e.debug()}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find(token), std::string::npos) << text;
      // These two names mark parts of the authorization header. Finding either means the header
      // was copied, even if the secret itself is not in it.
      EXPECT_EQ(text.find("Signature="), std::string::npos) << text;
      EXPECT_EQ(text.find("Credential="), std::string::npos) << text;
    }
  }
}

// Every request our client puts on the wire, signed with a session token, is
// signed exactly as botocore signs the same request; every x-amz-* header
// sent is among the signed ones.
TEST(S3ClientWire, RequestsOnTheWireCarryBotocoreSignatures) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    // Tells a bucket listing from an object listing. With virtual hosts both have a target of "/"
    // or "/?...", so the host must be looked at too; with path style the bucket name in the target
    // is enough.
    bool service =
        !req.header("host").starts_with("bucket-one.") && (req.target == "/" || req.target.starts_with("/?"));
    if (req.method == "GET" && service)
      conn.write(http_response(
          200, {{"Content-Type", kXml}},
          "<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name><CreationDate>2019-12-16T23:48:18.000Z</"
          "CreationDate></Bucket></Buckets></ListAllMyBucketsResult>"));
    else if (req.method == "GET")
      conn.write(http_response(200, {{"Content-Type", kXml}}, list_result("")));
    else if (req.method == "POST")
      conn.write(http_response(200, {{"Content-Type", kXml}}, "<DeleteResult></DeleteResult>"));
    else if (req.method == "PUT" && req.has_header("x-amz-copy-source"))
      conn.write(
          http_response(200, {{"Content-Type", kXml}}, "<CopyObjectResult><ETag>\"x\"</ETag></CopyObjectResult>"));
    else
      conn.write(http_response(req.method == "DELETE" ? 204 : 200, {}, ""));
  });
  // The token holds "/", "+" and "=", characters that a wrong encoding step would change, which
  // would then show as a different signature.
  const std::string token = "IQoJb3JpZ2luX2VjE//token+with/slashes=";
  // Both address styles run the same calls, because the bucket moves between host and path and
  // both of these are part of what is signed.
  for (bool path_style : {true, false}) {
    // Virtual-host requests go to bucket-one.localhost, which resolves to the
    // loopback address.
    std::string endpoint = path_style ? server.url("") : "http://localhost:" + std::to_string(server.port());
    auto cl = make_client(endpoint, "AKIDWIRE", "wire/secret+key", token, "eu-west-3", path_style);
    ASSERT_TRUE(client::list_buckets(*cl, std::nullopt, std::nullopt).ok());
    // The continuation token needs percent-encoding in the query string, and the signature covers
    // the encoded form, so client and botocore must encode it alike.
    ASSERT_TRUE(client::list_buckets(*cl, 1000, "tok/en==").ok());
    ASSERT_TRUE(client::head_bucket(*cl, "bucket-one").ok());
    // The prefix mixes accented letters, a space, "+", "%" and "/", each with its own trap in
    // query encoding: a space must become %20 and not "+", for instance.
    ASSERT_TRUE(client::list_objects_v2(*cl, {.bucket = "bucket-one",
                                              .delimiter = "/",
                                              .prefix = "été 2024/a+b%/",
                                              .max_keys = -1,
                                              .continuation_token = "1ue/Gcx+LP=="})
                    .ok());
    ASSERT_TRUE(client::delete_objects(*cl, "bucket-one", {{"a&b<c>\"d\"", {}}, {"tab\there", {}}, {"é/ü", {}}}).ok());
    // The header value has two spaces in a row. Signing folds such runs into one space, so this
    // shows whether the client does the same as botocore. The empty body with a key ending in "/"
    // is how a folder is stored.
    ASSERT_TRUE(
        client::put_object(*cl, "bucket-one", "folder/", "", {{"Content-Type", "text/plain;  charset=utf-8"}}).ok());
    // The copy source is passed already percent-encoded, while the destination key is plain and is
    // encoded by the client.
    ASSERT_TRUE(client::copy_object(*cl, "bucket-one", "bucket-one/a%20b%3Fc", "dest key+%").ok());
    ASSERT_TRUE(client::delete_object(*cl, "bucket-one", "x y/z~").ok());
  }
  auto requests = server.requests();
  // Eight calls in each of the two styles make 16. A larger number would mean that a request was
  // repeated.
  ASSERT_EQ(requests.size(), 16u);
  Json cases = Json::array();
  for (const auto& r : requests) {
    std::string auth = r.header("authorization");
    // 14 is the length of "SignedHeaders=". The rest, up to the next comma, is a list of
    // lower-case names separated by semicolons.
    std::string list = auth.substr(auth.find("SignedHeaders=") + 14);
    // A semicolon on both ends lets each name be searched as ";name;", so that a name cannot match
    // inside a longer one.
    list = ";" + list.substr(0, list.find(',')) + ";";
    Json headers = Json::array();
    for (const auto& [name, value] : r.headers) {
      std::string lname = name;
      // The cast matters: passing a negative char to std::tolower is undefined behaviour.
      for (char& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lname.starts_with("x-amz-")) {
        EXPECT_NE(list.find(";" + lname + ";"), std::string::npos) << lname;
      }
      // The host reaches botocore through the URL, and the authorization header is the very value
      // to be compared.
      if (lname == "host" || lname == "authorization") continue;
      // Only headers the client signed are handed over. Others would join botocore's list of
      // signed headers and change the signature.
      if (list.find(";" + lname + ";") != std::string::npos) headers.push_back({name, value});
    }
    // JSON text must be valid UTF-8, so the body travels as hex, two digits a byte: the letter "a"
    // (0x61) becomes "61".
    std::string body_hex;
    for (unsigned char c : r.body) {
      static constexpr char hex[] = "0123456789abcdef";
      body_hex += hex[c >> 4];
      body_hex += hex[c & 15];
    }
    // The URL is rebuilt from the host and target as received, so the check covers the wire form
    // and not what the client meant to send. The time is the request's own, since the signature
    // depends on it; region and keys must match those given to make_client above.
    cases.push_back({{"mode", "verify"},
                     {"method", r.method},
                     {"url", "http://" + r.header("host") + r.target},
                     {"headers", headers},
                     {"body_hex", body_hex},
                     {"region", "eu-west-3"},
                     {"access_key", "AKIDWIRE"},
                     {"secret_key", "wire/secret+key"},
                     {"token", token},
                     {"time", r.header("x-amz-date")}});
  }
  Json answers = run_botocore(cases);
  ASSERT_EQ(answers.size(), requests.size());
  // Answers are matched to requests by position. The whole header is compared, so the scope and
  // the list of signed headers must agree as well as the signature.
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].header("authorization"), answers[i]["authorization"].get<std::string>())
        << requests[i].method << " " << requests[i].target;
  // DeleteObjects carries its checksum and the escaped keys.
  const ServerRequest* del = nullptr;
  // There is one POST per address style and the loop does not stop at the first, so this keeps the
  // later one. Both carry the same keys.
  for (const auto& r : requests)
    if (r.method == "POST") del = &r;
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->header("content-md5"), client::content_md5(del->body));
  EXPECT_NE(del->body.find("<Key>a&amp;b&lt;c&gt;&quot;d&quot;</Key>"), std::string::npos) << del->body;
  // The tab is written as a character reference and not as a raw tab.
  EXPECT_NE(del->body.find("<Key>tab&#9;here</Key>"), std::string::npos) << del->body;
}

// Keys with "." and ".." segments name objects of their own: they go out
// exactly as signed, never rewritten into another object's path.
TEST(S3ClientWire, DotSegmentKeysAreSentVerbatim) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(204, {}, "")); });
  auto cl = make_client(server.url(""), "AK", "SK");
  // Each key is paired with its expected raw target. In the last pair the key itself contains
  // "%2E", whose percent sign is encoded in turn: "%" becomes "%25", giving "%252E". Left as it
  // is, it would be read as a dot and name another object.
  const std::pair<const char*, const char*> cases[] = {
      {"a/../b", "/bucket/a/../b"},
      {"../b", "/bucket/../b"},
      {"a/./b", "/bucket/a/./b"},
      {"a/.", "/bucket/a/."},
      {"a/%2E%2E/b..", "/bucket/a/%252E%252E/b.."},
  };
  for (const auto& [key, target] : cases) {
    auto r = client::delete_object(*cl, "bucket", key);
    EXPECT_TRUE(r.ok()) << key;
  }
  auto got = server.requests();
  // Must hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].target, cases[i].second) << cases[i].first;
}

// The stub answers 204 to anything, so a request that did go out would look like a success. The
// Construction kind and the empty request list together show that the client stopped it
// beforehand.
TEST(S3ClientWire, RequestsThatCannotBeBuiltAreNotSent) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(204, {}, "")); });
  auto cl = make_client(server.url(""), "AK", "SK");
  // Without a key the path would name the bucket itself, so a delete meant for an object must be
  // refused here.
  auto empty_key = client::delete_object(*cl, "bucket", "");
  ASSERT_FALSE(empty_key.ok());
  EXPECT_EQ(empty_key.error().kind, ErrorKind::Construction);
  auto empty_bucket = client::delete_object(*cl, "", "key");
  ASSERT_FALSE(empty_bucket.ok());
  EXPECT_EQ(empty_bucket.error().kind, ErrorKind::Construction);
  // A line break in a header value would end the header and start a second one, so the value is
  // refused as a whole, not trimmed.
  auto bad_header = client::put_object(*cl, "bucket", "k", "", {{"x-amz-meta-a", "line\r\nX-Injected: 1"}});
  ASSERT_FALSE(bad_header.ok());
  EXPECT_EQ(bad_header.error().kind, ErrorKind::Construction);
  EXPECT_TRUE(server.requests().empty());
}

TEST(S3ClientWire, UserMetadataIsCheckedBeforeItBecomesAHeader) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
  };
  // Names may use letters, digits and marks such as "_", "." and "-", but no space, colon or
  // accented letter, and may not be empty. Values are freer: tabs and non-ASCII text pass, while
  // line breaks and other control characters do not. Each failing row breaks one rule only.
  const Case cases[] = {
      {"author", "Jane Doe", true},
      {"x_y.z-1", "tab\tok", true},
      {"naïve", "v", false},
      {"two words", "v", false},
      {"", "v", false},
      {"colon:", "v", false},
      {"ok", "line\nbreak", false},
      {"ok", "carriage\rreturn", false},
      {"ok", "nul\x01", false},
      {"ok", "unicode é ok", true},
  };
  for (const auto& c : cases) {
    auto s = client::check_user_metadata(c.name, c.value);
    EXPECT_EQ(s.ok(), c.ok) << c.name << " = " << c.value;
    // A refusal must come with a text that can be shown to the user.
    if (!s.ok()) {
      EXPECT_FALSE(s.message().empty());
    }
  }
}

// The sample text puts the awkward forms side by side: an inline comment, a nested block, and two
// sections that could both be taken for "work".
TEST(AwsConfig, ProfilesAreReadFromTheConfigFileText) {
  const std::string text =
      "# comment\n"
      "[default]\n"
      "max_attempts = 5\n"
      "retry_mode=adaptive ; inline comment\n"
      "s3 =\n"
      "  addressing_style = path\n"
      "[profile work]\n"
      "ca_bundle = ~/certs/corp.pem\n"
      "max_attempts = 7\n"
      "[work]\n"
      "max_attempts = 9\n";
  auto d = client::parse_profile(text, "default");
  EXPECT_EQ(d["max_attempts"], "5");
  EXPECT_EQ(d["retry_mode"], "adaptive");
  // Indented lines belong to the setting above them, here `s3`, and must not turn up as settings
  // of the profile.
  EXPECT_EQ(d.count("addressing_style"), 0u);
  auto w = client::parse_profile(text, "work");
  // A named profile is read from "[profile work]". The bare "[work]" section that follows must not
  // override it, or the result would be 9.
  EXPECT_EQ(w["max_attempts"], "7");
  // The parser returns the path as written and leaves "~" unexpanded.
  EXPECT_EQ(w["ca_bundle"], "~/certs/corp.pem");
  EXPECT_TRUE(client::parse_profile(text, "absent").empty());
}

// Sets and clears environment variables for one test and puts the earlier
// values back afterwards.
class EnvGuard {
 public:
  // Clears these variables first, so that a proxy or AWS profile set on the machine running the
  // tests cannot change their results.
  EnvGuard() {
    for (const char* n : {"AWS_CA_BUNDLE", "AWS_MAX_ATTEMPTS", "AWS_RETRY_MODE", "AWS_PROFILE", "AWS_CONFIG_FILE",
                          "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
      clear(n);
  }
  // Restores in reverse, because a variable may have been saved several times and its oldest value
  // is the one to end with. If AWS_MAX_ATTEMPTS was 4, then cleared, set to 2 and set to "zero",
  // the saved list is 4, unset, 2; going backwards gives 2, unset, 4.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void clear(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }

 private:
  // Must run before the variable is changed. The value is copied into a string, because the
  // pointer from getenv may no longer be valid after the next setenv or unsetenv.
  void save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Name and earlier value, in the order of the changes. No value means the variable was not set,
  // which differs from being set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AwsConfig, EnvironmentWinsOverTheProfile) {
  auto dir = fw::test::fresh_dir("aws");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before anything reads it.
  std::ofstream(dir / "config") << "[profile p]\nmax_attempts = 6\nretry_mode = standard\nca_bundle = /x.pem\n";
  EnvGuard env;
  env.set("AWS_CONFIG_FILE", (dir / "config").string());
  env.set("AWS_PROFILE", "p");
  // With only the file and profile name set, the values can come from nowhere but the profile.
  // This shows that the profile is read at all, before the environment overrides it.
  auto from_profile = client::load_aws_config("https");
  EXPECT_EQ(from_profile.retry.max_attempts, 6u);
  EXPECT_EQ(from_profile.ca_bundle, "/x.pem");
  env.set("AWS_MAX_ATTEMPTS", "2");
  env.set("AWS_RETRY_MODE", "adaptive");
  env.set("AWS_CA_BUNDLE", "/y.pem");
  env.set("HTTPS_PROXY", "http://proxy.example:3128");
  env.set("NO_PROXY", "localhost");
  auto from_env = client::load_aws_config("https");
  EXPECT_EQ(from_env.retry.max_attempts, 2u);
  EXPECT_EQ(from_env.retry.mode, client::RetryMode::Adaptive);
  EXPECT_EQ(from_env.ca_bundle, "/y.pem");
  EXPECT_EQ(from_env.proxy, "http://proxy.example:3128");
  EXPECT_EQ(from_env.no_proxy, "localhost");
  // The argument is the scheme of the endpoint and selects the proxy variable. HTTPS_PROXY does
  // not apply to "http", and the guard has cleared HTTP_PROXY.
  EXPECT_FALSE(client::load_aws_config("http").proxy);
  // A value that is not a number is ignored, and the profile's 6 counts again, not a built-in
  // default.
  env.set("AWS_MAX_ATTEMPTS", "zero");
  EXPECT_EQ(client::load_aws_config("https").retry.max_attempts, 6u);
}

// The keys the user gave are the keys of the connection, whatever the
// environment and the AWS files say.
TEST(AwsConfig, StaticKeysAreNeverReplacedByAmbientCredentials) {
  auto dir = fw::test::fresh_dir("aws-creds");
  std::ofstream(dir / "credentials") << "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n";
  EnvGuard env;
  // The guard's constructor does not clear this variable or the three below, but set() saves each
  // one first, so they are restored too.
  env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string());
  env.set("AWS_ACCESS_KEY_ID", "ENVKEY");
  env.set("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
  env.set("AWS_SESSION_TOKEN", "ENVTOKEN");
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write(
        http_response(200, {{"Content-Type", kXml}}, "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>"));
  });
  S3Credentials creds{"USERKEY", "USERSECRET", "", std::nullopt, server.url(""), std::nullopt, std::nullopt};
  auto service = build_s3_service(creds);
  ASSERT_TRUE(service->list_buckets().ok());
  auto req = server.requests().at(0);
  // The "/" after the key id ends it, so a longer key that merely starts the same would not match.
  EXPECT_NE(req.header("authorization").find("Credential=USERKEY/"), std::string::npos);
  // The user gave no session token. Taking the one from the environment would pair it with keys it
  // was not issued for.
  EXPECT_FALSE(req.has_header("x-amz-security-token"));
}

TEST(AwsConfig, CaBundleIsTrustedAndABadOneIsNeverBypassed) {
  const auto& pki = fw::test::test_pki();
  // The server shows a certificate issued by the test's own authority, which the client has no
  // reason to accept until it is given the bundle.
  LoopbackServer server(
      [](const ServerRequest&, ServerConnection& conn) {
        conn.write(http_response(200, {{"Content-Type", kXml}},
                                 "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>"));
      },
      fw::test::TlsFiles{pki.server_cert, pki.server_key, {}});
  S3Credentials creds{"AK", "SK", "", std::nullopt, server.url(""), std::nullopt, std::nullopt};
  EnvGuard env;
  {
    // Without the bundle the certificate is refused, once: no retries.
    auto untrusted = build_s3_service(creds)->list_buckets();
    ASSERT_FALSE(untrusted.ok());
    // rfind with position 0 looks only at the start of the text, so this is a prefix check.
    EXPECT_EQ(untrusted.message().rfind("Failed to list buckets: dispatch failure", 0), 0u) << untrusted.message();
  }
  // A refused certificate would be refused again, so unlike a refused connection it is not
  // retried, and one connection is all the server sees.
  EXPECT_EQ(server.connections(), 1);
  // A new service is built after each change of the variable, so the call under test does not
  // depend on one made with the earlier setting.
  env.set("AWS_CA_BUNDLE", pki.ca_cert.string());
  EXPECT_TRUE(build_s3_service(creds)->list_buckets().ok());
  // A bundle that cannot be read must stop the call. Falling back to the default authorities would
  // hide the wrong setting from the user.
  env.set("AWS_CA_BUNDLE", (fw::test::home() / "missing.pem").string());
  // Calls the client directly, because its error has a kind and a chain to check. The temporary
  // service lives until the end of the full expression, so its client is still there during the
  // call.
  auto missing = client::list_buckets(build_s3_service(creds)->client(), std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::Construction);
  EXPECT_NE(client::sdk_error_chain(missing.error()).find("cannot use the CA bundle"), std::string::npos);
}

// The stub is plain HTTP, so HTTP_PROXY is the variable that applies. The guard has also cleared
// NO_PROXY, which could otherwise exempt the loopback address and let requests pass the proxy by.
TEST(AwsConfig, ProxyFromTheEnvironmentCarriesTheRequests) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write(
        http_response(200, {{"Content-Type", kXml}}, "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>"));
  });
  fw::test::LoopbackProxy proxy;
  EnvGuard env;
  env.set("HTTP_PROXY", proxy.url());
  S3Credentials creds{"AK", "SK", "", std::nullopt, server.url(""), std::nullopt, std::nullopt};
  ASSERT_TRUE(build_s3_service(creds)->list_buckets().ok());
  // Also protects the index in the next check, which needs at least one entry.
  ASSERT_EQ(proxy.seen().size(), 1u);
  // A request to an HTTP proxy names the full URL in its first line, not just the path, which
  // proves it was addressed to the proxy.
  EXPECT_TRUE(proxy.seen()[0].starts_with("GET http://127.0.0.1:")) << proxy.seen()[0];

  // A proxy setting that cannot be parsed makes the request fail before it is sent. Going out
  // directly instead would bypass a proxy the user asked for.
  env.set("HTTP_PROXY", "::not a proxy::");
  auto bad = client::list_buckets(build_s3_service(creds)->client(), std::nullopt, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::Construction);
}

}  // namespace
}  // namespace fw::s3::test
