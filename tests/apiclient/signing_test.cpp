// AWS-signed `api_send` exchanges checked by an independent signer: a
// loopback server (sigv4_peer.py) recomputes each signature with botocore.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "http/support/loopback_server.hpp"
#include "s3/client/sigv4.hpp"
#include "support/test_support.hpp"

// Three tests run `api_send` through the app's command dispatch and judge it by what a local
// server received or by the error that came back. A Python child process gets the same key id,
// secret and token that `keys` puts into a request, so both sides sign from equal inputs. `send`
// folds the command's result and its channel messages into one `Reply`, whose JSON body carries
// the peer's verdict. The redirect test uses in-process servers instead, and the last test expects
// a refusal before anything is sent.
extern char** environ;

namespace fw::apiclient {
namespace {

constexpr const char* kKeyId = "AKIDFENNOWICKTEST";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// Its `/`, `+`, `=` and `&` would change under a stray URL encoding or decoding; the redirect test
// compares the received header with this exact text.
constexpr const char* kToken = "session/token+with=odd&bytes";

// The peer, started for the whole suite and stopped at its end.
class Peer {
 public:
  // A failure on the way leaves `port_` at 0, which the signature test checks before it builds a
  // request.
  Peer() {
    int out[2];
    if (::pipe(out) != 0) return;
    const char* src = std::getenv("FENNOWICK_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/apiclient/sigv4_peer.py";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end it inherited is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args = {const_cast<char*>("/usr/bin/python3"),
                               script.data(),
                               const_cast<char*>(kKeyId),
                               const_cast<char*>(kSecret),
                               const_cast<char*>(kToken),
                               nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified, so a failure sets it
    // back to -1 for the destructor.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    // The parent then closes its own write end; while it held that, a child that died before
    // printing would leave `fgets` waiting for an end of file that never comes.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line says where it listens; it comes however long the start takes.
    FILE* in = ::fdopen(out[0], "r");
    char line[64] = {};
    if (in && std::fgets(line, sizeof line, in)) std::sscanf(line, "PORT %d", &port_);
    if (in) std::fclose(in);
  }
  // The check matters: `kill` with -1 would signal every process this user may signal. `waitpid`
  // reaps the child so no zombie stays.
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Built at the first call, so a run of only the other two tests starts no Python process.
Peer& peer() {
  static Peer p;
  return p;
}

// `ok` tells whether the command succeeded, not the HTTP exchange: a 403 or 307 arrives with `ok`
// true. When it is false, only `error` is filled.
struct Reply {
  bool ok = false;
  int status = 0;
  Json body;
  std::string error;
};

Reply send(const Json& request) {
  Json args = {{"id", "signed"}, {"request", request}, {"onEvent", "__CHANNEL__:7"}};
  auto out = test::invoke(test::headless_app(), "api_send", args.dump(), true);
  Reply r;
  r.ok = out.ok;
  if (!out.ok) {
    // A string is taken without `dump`, whose added quotes would break the exact comparison with
    // the expected sentences.
    r.error = out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
    return r;
  }
  std::string text;
  for (const auto& m : out.messages) {
    if (m.end) continue;
    if (m.message.value("type", "") == "head") r.status = m.message["status"];
    if (m.message.value("type", "") == "chunk") text += m.message["text"].get<std::string>();
  }
  // Parsed only after all chunks are joined, since one may end in the middle of the JSON. With
  // `false`, text that is not JSON, such as the 307's empty body, gives a discarded value instead
  // of an exception.
  r.body = Json::parse(text, nullptr, false);
  return r;
}

Json keys(const std::string& service, const std::string& region = "eu-west-1", bool token = true) {
  return {{"accessKeyId", kKeyId},
          {"secretAccessKey", kSecret},
          {"sessionToken", token ? kToken : ""},
          {"region", region},
          {"service", service}};
}

TEST(ApiSigning, PeerRecomputesTheSignature) {
  ASSERT_GT(peer().port(), 0) << "the signing peer did not start";
  const std::filesystem::path upload = test::fresh_dir("signing") / "payload.bin";
  // The explicit length keeps the leading NUL: 1 + 1 + 6 + 1 = 9 bytes, and 14 with "head:" before
  // them. The literal is split because `\x01` would otherwise take the `b` as a hex digit. The
  // temporary stream closes at the end of the statement, so the file is complete before it is
  // sent.
  std::ofstream(upload, std::ios::binary) << std::string(
      "\0\x01"
      "binary\xff",
      9);

  struct Case {
    const char* what;
    Json request;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"a service whose path is encoded twice, with a query out of order and a header of many blanks",
       {{"method", "POST"},
        {"url", peer().url("/stage/a%20b/it%C3%A9m?z=last&a=first%2Fslash&empty=")},
        {"headers", Json::array({Json::array({"X-Custom", "  spaced    value  "}),
                                 Json::array({"Content-Type", "application/json"})})},
        {"body", R"({"x":1})"},
        {"aws", keys("execute-api")}},
       "/stage/a%20b/it%C3%A9m?z=last&a=first%2Fslash&empty=",
       R"({"x":1})"},
      {"S3 with a body joined from text and a file, no session token",
       {{"method", "PUT"},
        {"url", peer().url("/bucket/key.bin")},
        {"headers", Json::array()},
        {"bodyParts",
         Json::array({{{"kind", "text"}, {"text", "head:"}}, {{"kind", "file"}, {"path", upload.string()}}})},
        {"aws", keys("s3", "us-east-1", false)}},
       "/bucket/key.bin",
       std::string("head:\0\x01"
                   "binary\xff",
                   14)},
      {"a GET whose own Authorization and X-Amz-Date headers are replaced",
       {{"method", "GET"},
        {"url", peer().url("/")},
        {"headers", Json::array({Json::array({"authorization", "Bearer stale"}), Json::array({"X-Amz-Date", "1999"})})},
        {"aws", keys("sts", "ap-southeast-2")}},
       "/",
       ""},
  };
  for (const auto& c : cases) {
    Reply r = send(c.request);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
    EXPECT_EQ(r.status, 200) << c.what << ": " << r.body.dump();
    EXPECT_EQ(r.body.value("verdict", ""), "signature matches") << c.what << ": " << r.body.dump();
    EXPECT_EQ(r.body.value("path", ""), c.path) << c.what;
    // The default of -1 tells a missing field from the GET's true length of 0.
    EXPECT_EQ(r.body.value("bodyLength", -1), static_cast<int>(c.body.size())) << c.what;
    EXPECT_EQ(r.body.value("bodySha256", ""), s3::client::sha256_hex(c.body)) << c.what;
  }

  // The peer is not a rubber stamp: a wrong secret is caught.
  Json wrong = {{"method", "GET"}, {"url", peer().url("/")}, {"headers", Json::array()}, {"aws", keys("s3")}};
  // The rest stays as the peer knows it, so only the secret can make the signatures differ.
  wrong["aws"]["secretAccessKey"] = "not-the-secret";
  Reply r = send(wrong);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body.value("verdict", ""), "signature does not match");
}

TEST(ApiSigning, ASignedRequestFollowsNoRedirect) {
  test::LoopbackServer elsewhere([](const test::ServerRequest&, test::ServerConnection& conn) {
    conn.write(test::http_response(200, {}, "reached"));
  });
  // Its handler refers to `elsewhere`, which is declared first and so outlives it.
  test::LoopbackServer first([&](const test::ServerRequest&, test::ServerConnection& conn) {
    conn.write(test::http_response(307, {{"Location", elsewhere.url("/next")}}, ""));
  });
  Json request = {{"method", "GET"}, {"url", first.url("/")}, {"headers", Json::array()}, {"aws", keys("s3")}};
  Reply r = send(request);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 307);
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].header("x-amz-security-token"), kToken);
}

TEST(ApiSigning, MissingKeysOrScopeAreSaid) {
  struct Case {
    const char* field;
    const char* value;
    const char* sentence;
  };
  const Case cases[] = {
      {"accessKeyId", " ", "AWS signing needs an access key id and a secret access key."},
      {"secretAccessKey", "", "AWS signing needs an access key id and a secret access key."},
      {"region", "eu west", "AWS signing needs a region such as us-east-1."},
      {"service", "", "AWS signing needs a service such as s3 or execute-api."},
  };
  for (const auto& c : cases) {
    // Nothing listens there: the check comes before any connection.
    Json request = {{"method", "GET"}, {"url", "http://127.0.0.1:9/"}, {"headers", Json::array()}, {"aws", keys("s3")}};
    // One field is spoiled in an otherwise complete set, so the sentence must come from that
    // field.
    request["aws"][c.field] = c.value;
    Reply r = send(request);
    EXPECT_FALSE(r.ok) << c.field;
    EXPECT_EQ(r.error, c.sentence) << c.field;
  }
}

}  // namespace
}  // namespace fw::apiclient
