// The MCP endpoint over raw HTTP: the path, token, Host and Origin checks
// with their exact statuses and bodies, the Streamable HTTP transport
// (sessions, event streams, DELETE) and the bounds on what a client may send.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "mcp/http/checks.hpp"
#include "mcp/http/endpoint.hpp"
#include "mcp_test_util.hpp"

namespace fw::mcp {
namespace {

using json = nlohmann::ordered_json;
namespace tu = test_util;

// Each test sends hand-written request text through tu::RawClient and compares status, headers and
// body with literal values. Tests on the Endpoint fixture reach the server through the app's start
// and stop commands, while EndpointLimits builds one directly so that it can shrink the limits.
// Session tests begin with initialize, take the id from the mcp-session-id reply header and send
// it back on later requests until DELETE. The four texts here are compared whole with the reply
// body, so rewording a refusal in the server means changing it here too.
const std::string kNotFound = "Not found. The MCP endpoint is /mcp; send the token as Authorization: Bearer.";
const std::string kUnauthorized = "Missing or wrong bearer token. Copy it from Fennowick \u25B8 MCP Server.";
const std::string kBadHost = "Forbidden: Host header is not allowed";
const std::string kBadOrigin = "Forbidden: Origin header is not allowed";

// Starts a server before each test and stops it afterwards, so no test depends on sessions left by
// another. The port is 0 until SetUp has run.
class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    json status = tu::start(app);
    // The server is asked for port 0 and the system picks one, so the real number is known only
    // from the returned status.
    port = status["port"].get<uint16_t>();
  }
  // Also runs after a test that has already stopped the server itself; tu::stop ignores the
  // outcome of the command.
  void TearDown() override { tu::stop(app); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Opens a session with initialize; answers its id.
  std::string open_session(tu::RawClient& client) {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. If the header is missing, the id comes back as an empty string.
    auto reply = client.exchange(tu::post(port, tu::initialize_body()));
    EXPECT_EQ(reply.status, 200);
    return reply.headers["mcp-session-id"];
  }

  App& app = test::headless_app();
  uint16_t port = 0;
};

TEST_F(Endpoint, RefusalsHaveTheirStatusAndText) {
  const std::string body = tu::initialize_body();
  // Holds the last header, the blank line that ends the headers, and the body, so it must come
  // last in a request. A header appended after it would be read as body.
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string accept = "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  const std::string auth = "Authorization: Bearer " + tu::kToken + "\r\n";
  // Puts a case's own headers before the usual Accept, Content-Type and body. Cases that vary
  // those two headers or send no body spell out their request instead.
  auto with = [&](const std::string& first_line, const std::string& headers) {
    return first_line + "\r\n" + headers + accept + length;
  };
  std::string token = tu::kToken;
  std::string changed_first = token, changed_last = token;
  // The altered tokens keep the right length and differ in one byte at either end, so neither a
  // length check nor a partial comparison would be enough to refuse them.
  changed_first[0] = 'X';
  changed_last.back() = 'X';

  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;  // empty: not checked
  };
  const std::string h = "Host: " + host() + "\r\n";
  const std::string own_port = std::to_string(port);
  // Stays within the valid range: port 65535 plus one would give 65536, and the case would then
  // test a malformed port rather than a different one.
  const std::string other_port = std::to_string(port == 65535 ? 1 : port + 1);
  // Some cases break two rules at once and so fix the order of the checks. The root path without a
  // token gets 404, so the path is judged before the token. The preflight has no token, an Origin
  // and the method OPTIONS, yet gets 401, so the token is judged before both the method and the
  // Origin.
  const std::vector<Case> cases = {
      {"trailing slash", with("POST /mcp/ HTTP/1.1", h + auth), 404, kNotFound},
      {"capital path", with("POST /MCP HTTP/1.1", h + auth), 404, kNotFound},
      {"root without token", "GET / HTTP/1.1\r\n" + h + "\r\n", 404, kNotFound},
      {"no Authorization", with("POST /mcp HTTP/1.1", h), 401, kUnauthorized},
      {"lower-case scheme", with("POST /mcp HTTP/1.1", h + "Authorization: bearer " + token + "\r\n"), 401,
       kUnauthorized},
      {"other scheme", with("POST /mcp HTTP/1.1", h + "Authorization: Token " + token + "\r\n"), 401, kUnauthorized},
      {"two spaces", with("POST /mcp HTTP/1.1", h + "Authorization: Bearer  " + token + "\r\n"), 401, kUnauthorized},
      {"byte missing", with("POST /mcp HTTP/1.1", h + "Authorization: Bearer " + token.substr(1) + "\r\n"), 401,
       kUnauthorized},
      {"byte extra", with("POST /mcp HTTP/1.1", h + "Authorization: Bearer " + token + "x\r\n"), 401, kUnauthorized},
      {"first byte changed", with("POST /mcp HTTP/1.1", h + "Authorization: Bearer " + changed_first + "\r\n"), 401,
       kUnauthorized},
      {"last byte changed", with("POST /mcp HTTP/1.1", h + "Authorization: Bearer " + changed_last + "\r\n"), 401,
       kUnauthorized},
      {"first of two headers wrong",
       with("POST /mcp HTTP/1.1", h + "Authorization: Bearer nope\r\nAuthorization: Bearer " + token + "\r\n"), 401,
       kUnauthorized},
      {"browser preflight", "OPTIONS /mcp HTTP/1.1\r\n" + h + "Origin: http://evil.example\r\n\r\n", 401,
       kUnauthorized},
      {"other method", "PUT /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 0\r\n\r\n", 405, "Method Not Allowed"},
      {"foreign Host", with("POST /mcp HTTP/1.1", "Host: evil.example\r\n" + auth), 403, kBadHost},
      {"loopback look-alike", with("POST /mcp HTTP/1.1", "Host: 127.0.0.1.evil.example\r\n" + auth), 403, kBadHost},
      {"bad port", with("POST /mcp HTTP/1.1", "Host: localhost:99999\r\n" + auth), 403, kBadHost},
      {"no Host", with("POST /mcp HTTP/1.1", auth), 403, kBadHost},
      {"two Hosts", with("POST /mcp HTTP/1.1", h + "Host: evil.example\r\n" + auth), 403, kBadHost},
      {"foreign Host on GET",
       "GET /mcp HTTP/1.1\r\nHost: evil.example\r\n" + auth + "Accept: text/event-stream\r\n\r\n", 403, kBadHost},
      {"foreign Host on DELETE", "DELETE /mcp HTTP/1.1\r\nHost: evil.example\r\n" + auth + "\r\n", 403, kBadHost},
      {"an Origin", with("POST /mcp HTTP/1.1", h + auth + "Origin: http://127.0.0.1\r\n"), 403, kBadOrigin},
      {"an empty Origin", with("POST /mcp HTTP/1.1", h + auth + "Origin:\r\n"), 403, kBadOrigin},
      {"Origin null", with("POST /mcp HTTP/1.1", h + auth + "Origin: null\r\n"), 403, kBadOrigin},
      {"Origin on GET", "GET /mcp HTTP/1.1\r\n" + h + auth + "Origin: http://localhost\r\n\r\n", 403, kBadOrigin},
      {"Origin on DELETE", "DELETE /mcp HTTP/1.1\r\n" + h + auth + "Origin: http://localhost\r\n\r\n", 403, kBadOrigin},
      {"no event streams accepted",
       "POST /mcp HTTP/1.1\r\n" + h + auth + "Accept: application/json\r\nContent-Type: application/json\r\n" + length,
       406, ""},
      {"not JSON content",
       "POST /mcp HTTP/1.1\r\n" + h + auth +
           "Accept: application/json, text/event-stream\r\nContent-Type: text/plain\r\n" + length,
       415, ""},
      {"initialize with a stale session id", with("POST /mcp HTTP/1.1", h + auth + "Mcp-Session-Id: nope\r\n"), 200,
       ""},
      {"GET without session", "GET /mcp HTTP/1.1\r\n" + h + auth + "Accept: text/event-stream\r\n\r\n", 400, ""},
      {"DELETE unknown session", "DELETE /mcp HTTP/1.1\r\n" + h + auth + "Mcp-Session-Id: nope\r\n\r\n", 404, ""},
      {"another port", with("POST /mcp HTTP/1.1", "Host: localhost:" + other_port + "\r\n" + auth), 403, kBadHost},
      {"accepted with localhost", with("POST /mcp HTTP/1.1", "Host: LocalHost:" + own_port + "\r\n" + auth), 200, ""},
      {"accepted with [::1]", with("POST /mcp HTTP/1.1", "Host: [::1]:" + own_port + "\r\n" + auth), 200, ""},
      {"query string ignored", with("POST /mcp?client=x HTTP/1.1", h + auth), 200, ""},
      {"HTTP/1.0", with("POST /mcp HTTP/1.0", h + auth), 200, ""},
  };
  for (const auto& c : cases) {
    // A new connection for each case, so the result doesn't depend on whether the server keeps a
    // connection open after a refusal.
    tu::RawClient client(port);
    tu::Reply reply = client.exchange(c.request);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // Refusals with a known text must be plain text and carry no www-authenticate header, the 401
    // ones included. Header names are looked up in lower case because RawClient stores them that
    // way.
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.what;
      EXPECT_EQ(reply.headers["content-type"], "text/plain") << c.what;
      EXPECT_EQ(reply.headers.count("www-authenticate"), 0u) << c.what;
    }
  }
}

// Good and bad requests alternate on one connection. A token accepted once doesn't cover the next
// request, and a 401 or 404 must leave the connection usable, or the following exchange would
// throw.
TEST_F(Endpoint, ChecksRunOnEveryRequestOfAConnection) {
  tu::RawClient client(port);
  EXPECT_EQ(client.exchange(tu::post(port, tu::initialize_body())).status, 200);
  EXPECT_EQ(client.exchange(tu::post(port, tu::initialize_body(), "", "wrong-token-wrong-token-wrong")).status, 401);
  EXPECT_EQ(client.exchange("GET /nope HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").status, 404);
  EXPECT_EQ(client.exchange(tu::post(port, tu::initialize_body())).status, 200);
  // A client that waits for leave to send its body is told to go on.
  EXPECT_EQ(client.exchange(tu::post(port, tu::initialize_body(), "Expect: 100-continue\r\n")).status, 100);
  // The body already went out together with the headers, so only the final reply is left to read.
  // Bytes of it that arrived with the 100 are kept in the client's buffer.
  EXPECT_EQ(client.read_reply().status, 200);
}

TEST_F(Endpoint, SessionsLiveFromInitializeToDelete) {
  tu::RawClient client(port);
  // Asks for a version other than the default of initialize_body, so the check below shows that
  // the server answers with the requested one.
  tu::Reply init = client.exchange(tu::post(port, tu::initialize_body("2025-06-18")));
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.headers["content-type"], "text/event-stream");
  const std::string session = init.headers["mcp-session-id"];
  // Fatal, since everything below depends on a usable id.
  ASSERT_EQ(session.size(), 32u);
  auto messages = tu::sse_messages(init.body);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(messages[0]["result"]["serverInfo"]["name"], "fennowick");

  // Ends with its own line break, so it fits both into the extra headers of tu::post and into the
  // requests written out below, where one more line break closes the headers.
  const std::string with_session = "Mcp-Session-Id: " + session + "\r\n";
  // A notification has no id and so gets no JSON-RPC answer, only the 202 status.
  tu::Reply initialized =
      client.exchange(tu::post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", with_session));
  EXPECT_EQ(initialized.status, 202);

  // Uses a string id where initialize used a number; it must come back unchanged as "c1".
  tu::Reply call = client.exchange(tu::post(
      port,
      R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"cidr_info","arguments":{"cidr":"10.0.0.0/30"}}})",
      with_session));
  ASSERT_EQ(call.status, 200);
  auto answer = tu::sse_messages(call.body);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["id"], "c1");
  EXPECT_EQ(answer[0]["result"]["isError"], false);
  // The tool's result is JSON inside a text field, hence the second parse. A /30 holds 4
  // addresses; without the network and broadcast addresses, 2 usable hosts remain.
  EXPECT_EQ(json::parse(answer[0]["result"]["content"][0]["text"].get<std::string>())["usable_hosts"], 2);

  // One standalone stream per session.
  tu::RawClient listener(port);
  const std::string get = "GET /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + tu::kToken +
                          "\r\nAccept: text/event-stream\r\n" + with_session + "\r\n";
  // Written directly instead of through exchange, which reads a whole response and would block on
  // a stream that stays open. Only the head is read here, and the stream occupies this connection
  // from now on.
  boost::asio::write(listener.socket(), boost::asio::buffer(get));
  tu::Reply stream = listener.read_stream_head();
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.headers["content-type"], "text/event-stream");
  tu::RawClient second(port);
  // The same request on another connection is refused while the first stream is open.
  EXPECT_EQ(second.exchange(get).status, 409);

  // DELETE ends the session and its stream.
  tu::Reply deleted = client.exchange("DELETE /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                                      tu::kToken + "\r\n" + with_session + "\r\n");
  EXPECT_EQ(deleted.status, 200);
  // The stream ends with its last chunk; the connection may serve more.
  EXPECT_NE(listener.read_to_end("0\r\n\r\n").find("0\r\n\r\n"), std::string::npos);
  // The session id alone causes this 404: a ping that names no session is served, as
  // MalformedMessagesAreRefused shows.
  tu::Reply gone = client.exchange(tu::post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", with_session));
  EXPECT_EQ(gone.status, 404);
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer allocator's count of the bytes in live blocks.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The memory the process holds: its resident pages, or under AddressSanitizer
// the bytes of its live blocks, since freed blocks stay resident in the
// quarantine (up to 256 MiB) and would hide what the sessions keep.
size_t held_bytes() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  // The first two fields of statm are the total and the resident size, counted in pages, so the
  // second is multiplied by the page size to give bytes.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// A session keeps a bounded part of what the client says about itself:
// megabytes of client information cost the session nothing, and a deleted
// session leaves nothing behind.
TEST_F(Endpoint, SessionsKeepABoundedPartOfTheClientInformation) {
  // Used twice in each initialize, as an unknown capability and as the client title, so one
  // request carries about 4 MiB.
  const std::string filler(2 * 1024 * 1024, 'x');
  auto initialize = [&](int i) {
    return json{{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", "2025-11-25"},
                  {"capabilities", {{"roots", json::object()}, {"x-notes", filler}}},
                  {"clientInfo", {{"name", "agent-" + std::to_string(i)}, {"version", "1"}, {"title", filler}}}}}}
        .dump();
  };
  // The connection closes on return, so the later measurements cover what the sessions hold, not
  // open clients. at(0) throws if the reply has no message.
  auto open = [&](int i) {
    tu::RawClient client(port);
    tu::Reply reply = client.exchange(tu::post(port, initialize(i)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(tu::sse_messages(reply.body).at(0)["result"]["serverInfo"]["name"], "fennowick");
    return reply.headers["mcp-session-id"];
  };
  // The allocator's first use of blocks this large is not the sessions'.
  for (int i = 0; i < 3; ++i) open(i);
  // The baseline includes the three warm-up sessions, which are never deleted and so count equally
  // in the later readings.
  const size_t before = held_bytes();
  std::vector<std::string> sessions;
  for (int i = 0; i < 50; ++i) sessions.push_back(open(i));
  const size_t held = held_bytes();
  // 50 sessions keeping their 4 MB each would be 200 MB.
  EXPECT_LT(held, before + 40 * 1024 * 1024) << "before " << before << ", with 50 sessions " << held;
  for (const auto& id : sessions) {
    tu::RawClient client(port);
    EXPECT_EQ(client
                  .exchange("DELETE /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + tu::kToken +
                            "\r\nMcp-Session-Id: " + id + "\r\n\r\n")
                  .status,
              200);
  }
  // Compared with the same margin and not with the baseline itself, because an allocator may keep
  // freed pages resident.
  EXPECT_LT(held_bytes(), before + 40 * 1024 * 1024);
  tu::RawClient client(port);
  // Memory alone wouldn't prove the deletion, so a deleted id is also tried and must be unknown.
  EXPECT_EQ(client
                .exchange(tu::post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
                                   "Mcp-Session-Id: " + sessions[0] + "\r\n"))
                .status,
            404);
}

TEST_F(Endpoint, MalformedMessagesAreRefused) {
  tu::RawClient client(port);
  struct Case {
    const char* body;
    int status;
    int code;
  };
  // Text that isn't JSON gives the parse error -32700. Valid JSON that isn't an acceptable request
  // gives -32600: a batch array, a missing jsonrpc member, or an object as id.
  const Case cases[] = {
      {"{not json", 400, -32700},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400, -32600},
      {R"({"id":1,"method":"ping"})", 400, -32600},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, -32600},
  };
  for (const auto& c : cases) {
    tu::Reply reply = client.exchange(tu::post(port, c.body));
    EXPECT_EQ(reply.status, c.status) << c.body;
    // These errors arrive as a bare JSON body, not as an event stream, so they are parsed without
    // sse_messages.
    EXPECT_EQ(json::parse(reply.body)["error"]["code"], c.code) << c.body;
  }
  // A request outside any session is served, but opens none.
  tu::Reply ping = client.exchange(tu::post(port, R"({"jsonrpc":"2.0","id":7,"method":"ping"})"));
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.headers.count("mcp-session-id"), 0u);
  EXPECT_EQ(tu::sse_messages(ping.body)[0]["result"], nlohmann::json::object());
}

TEST_F(Endpoint, StopDropsOpenStreamsAndTheListener) {
  tu::RawClient client(port);
  const std::string session = open_session(client);
  tu::RawClient listener(port);
  boost::asio::write(
      listener.socket(),
      boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + tu::kToken +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n"));
  EXPECT_EQ(listener.read_stream_head().status, 200);
  tu::stop(app);
  listener.read_to_end();  // returns because the server dropped the stream
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // The overload with an error code reports a refused connection in ec. RawClient can't be used
  // for this because its constructor would throw.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec);
}

TEST_F(Endpoint, AnEmptyOrUnpresentableTokenNeverMatches) {
  // A token with a byte outside visible ASCII starts, but no request can
  // present it.
  const std::string odd = "caf\xC3\xA9-token-0123456789-abcdef";
  // Starts again on the app that SetUp already started, with the default token overridden. The
  // port must come from this status, not from the fixture's member.
  json status = tu::start(app, {"helpers"}, {{"token", odd}});
  ASSERT_EQ(status["running"], true);
  tu::RawClient client(status["port"].get<uint16_t>());
  // The request carries exactly the configured bytes and is still refused.
  EXPECT_EQ(client.exchange(tu::post(status["port"].get<uint16_t>(), tu::initialize_body(), "", odd)).status, 401);
}

// The bounds, on a server started with small limits.
TEST(EndpointLimits, BoundsBodiesHeadersSessionsAndKeepsStreamsAlive) {
  // Binding comes before starting, so the system-chosen port can be read while the limits and
  // server are still being set up.
  auto endpoint = http::bind_mcp_endpoint(0);
  ASSERT_TRUE(endpoint.ok());
  const uint16_t port = http::endpoint_port(**endpoint);
  McpConfig config;
  config.groups = {"helpers"};
  auto cancellation = std::make_shared<CancellationToken>();
  http::Limits limits;
  limits.body_limit = 4096;
  limits.header_limit = 2048;
  limits.max_handshakes = 2;
  // Short enough for the stream check at the end to see a keep-alive almost at once.
  limits.keep_alive = std::chrono::milliseconds(50);
  http::start_mcp_endpoint(*endpoint, make_mcp_server(nullptr, config), std::make_shared<const std::string>(tu::kToken),
                           cancellation, limits);

  {
    tu::RawClient client(port);
    std::string big(5000, ' ');
    // The padding is whitespace, which leaves the JSON valid, so only the size can cause the
    // refusal: 5000 spaces already exceed the 4096-byte limit.
    EXPECT_EQ(client.exchange(tu::post(port, tu::initialize_body() + big)).status, 413);
  }
  {
    tu::RawClient client(port);
    EXPECT_EQ(
        client.exchange(tu::post(port, tu::initialize_body(), "X-Filler: " + std::string(3000, 'a') + "\r\n")).status,
        431);
  }
  // Tells whether a session still exists: 200 if it does, 404 if it has been pushed out. Each call
  // also counts as a use of that session.
  auto ping_in = [&](const std::string& session) {
    tu::RawClient client(port);
    return client
        .exchange(tu::post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "Mcp-Session-Id: " + session + "\r\n"))
        .status;
  };
  // Two handshakes fit; a third pushes out the one unused the longest (a
  // ping leaves a session a handshake).
  std::vector<std::string> sessions;
  // Session 0 is opened and pinged, then session 1, so 0 is the one idle longest when the third
  // initialize exceeds the limit of 2. Session 2 isn't pinged in the loop. No client sends
  // notifications/initialized, so all of them remain handshakes.
  for (int i = 0; i < 3; ++i) {
    tu::RawClient client(port);
    auto reply = client.exchange(tu::post(port, tu::initialize_body()));
    ASSERT_EQ(reply.status, 200);
    sessions.push_back(reply.headers["mcp-session-id"]);
    if (i < 2) {
      ASSERT_EQ(ping_in(sessions.back()), 200);
    }
  }
  EXPECT_EQ(ping_in(sessions[0]), 404);
  EXPECT_EQ(ping_in(sessions[1]), 200);
  EXPECT_EQ(ping_in(sessions[2]), 200);

  // An open stream carries keep-alive comments; sessions with one stay.
  tu::RawClient listener(port);
  // This Host has no port, which is accepted too; only a port that differs from the server's own
  // is refused.
  boost::asio::write(
      listener.socket(),
      boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + tu::kToken +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sessions[1] + "\r\n\r\n"));
  EXPECT_EQ(listener.read_stream_head().status, 200);
  // The stream stays open until a keep-alive comes (or the server ends it).
  std::string streamed = listener.read_to_end(": keep-alive\n\n");
  // No fixture stops this server, so the test ends it through the token it passed at the start.
  cancellation->cancel();
  // read_to_end also returns when the server closes the stream, so the marker must be looked for
  // to tell the two apart.
  EXPECT_NE(streamed.find(": keep-alive\n\n"), std::string::npos) << streamed;
}

}  // namespace
}  // namespace fw::mcp
