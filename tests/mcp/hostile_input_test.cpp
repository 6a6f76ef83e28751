// The MCP endpoint against a client that means harm: bytes that are not
// UTF-8, nesting meant to exhaust the stack, pipelined requests, idle
// connections meant to hold every slot, and a request head that never ends.
// Each gets its answer, and the server goes on serving.
#include <gtest/gtest.h>

#include <future>

#include "app/json_reader.hpp"
#include "mcp/http/endpoint.hpp"
#include "mcp/server.hpp"
#include "mcp_test_util.hpp"

namespace fw::mcp {
namespace {

using json = nlohmann::ordered_json;
namespace tu = test_util;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

std::string ping_with_id(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Runs `read` on another thread; a peer that never answers fails the test
// after a generous deadline instead of hanging it.
template <class F>
auto within_deadline(tu::RawClient& client, F read) {
  auto future = std::async(std::launch::async, read);
  if (future.wait_for(fw::test::kWaitDeadline) != std::future_status::ready) {
    boost::system::error_code ignored;
    client.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    ADD_FAILURE() << "no answer within the deadline";
  }
  return future.get();
}

// An endpoint with its own limits, outside the command layer.
class LimitedEndpoint {
 public:
  explicit LimitedEndpoint(http::Limits limits) {
    auto endpoint = http::bind_mcp_endpoint(0);
    EXPECT_TRUE(endpoint.ok());
    port = http::endpoint_port(**endpoint);
    McpConfig config;
    config.groups = {"helpers"};
    http::start_mcp_endpoint(*endpoint, make_mcp_server(nullptr, config),
                             std::make_shared<const std::string>(tu::kToken), cancellation, limits);
  }
  ~LimitedEndpoint() { cancellation->cancel(); }

  std::shared_ptr<CancellationToken> cancellation = std::make_shared<CancellationToken>();
  uint16_t port = 0;
};

TEST(McpHostileInput, BadBodiesGetAParseErrorAndTheConnectionGoesOn) {
  App& app = test::headless_app();
  const uint16_t port = tu::start(app)["port"].get<uint16_t>();
  struct Case {
    const char* what;
    std::string body;
    std::string message;  // part of the error's message
  };
  const Case cases[] = {
      // Plain words and the place, never the parser's tags or the bytes it read.
      {"a byte that is not UTF-8", "{\"x\":\"\xff\"}",
       "Parse error: invalid string: ill-formed UTF-8 byte at line 1, column 7."},
      {"a lone continuation byte in a key", "{\"\x80\":1}",
       "Parse error: invalid string: ill-formed UTF-8 byte, expected string literal at line 1, column 3."},
      {"a missing value on the second line", "{\"a\":1,\n \"b\":}",
       "Parse error: unexpected '}', expected '[', '{', or a literal at line 2, column 6."},
      {"a word that is no literal", "{\"a\":nope}", "Parse error: invalid literal at line 1, column 7."},
      {"text that ends early", "{\"a\":[1,", "Parse error: unexpected end of input, expected '[', '{', or a literal"},
      {"50,000 levels of arrays", nested(50'000), fw::json::too_deep_sentence()},
      {"deep nesting inside the params",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":)" + nested(fw::json::kMaxDepth) + "}}",
       fw::json::too_deep_sentence()},
      {"8 MB of open brackets", std::string(8 * 1024 * 1024 - 1, '['), fw::json::too_deep_sentence()},
  };
  tu::RawClient client(port);
  for (const auto& c : cases) {
    tu::Reply reply = within_deadline(client, [&] { return client.exchange(tu::post(port, c.body)); });
    EXPECT_EQ(reply.status, 400) << c.what;
    json answer = json::parse(reply.body);
    EXPECT_EQ(answer["error"]["code"], -32700) << c.what;
    const std::string message = answer["error"]["message"];
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_EQ(message.find("last read"), std::string::npos) << message;
    tu::Reply ping = within_deadline(client, [&] { return client.exchange(tu::post(port, kPing)); });
    EXPECT_EQ(ping.status, 200) << "after " << c.what;
  }
  tu::stop(app);
}

TEST(McpHostileInput, PipelinedRequestsAreAnsweredInOrder) {
  App& app = test::headless_app();
  const uint16_t port = tu::start(app)["port"].get<uint16_t>();
  tu::RawClient client(port);
  std::string requests;
  for (int id = 1; id <= 5; ++id) requests += tu::post(port, ping_with_id(id));
  // A refusal in the middle keeps its place too.
  requests += tu::post(port, "{not json");
  requests += tu::post(port, ping_with_id(6));
  boost::asio::write(client.socket(), boost::asio::buffer(requests));
  for (int id = 1; id <= 5; ++id) {
    tu::Reply reply = within_deadline(client, [&] { return client.read_reply(); });
    ASSERT_EQ(reply.status, 200) << id;
    EXPECT_EQ(tu::sse_messages(reply.body).at(0)["id"], id);
  }
  EXPECT_EQ(within_deadline(client, [&] { return client.read_reply(); }).status, 400);
  tu::Reply last = within_deadline(client, [&] { return client.read_reply(); });
  EXPECT_EQ(tu::sse_messages(last.body).at(0)["id"], 6);
  tu::stop(app);
}

// Connections that never sent an authorised request give their slots to
// clients that bring the token; a proven connection waiting between its
// requests keeps its slot while unproven ones are left to close.
TEST(McpHostileInput, IdleConnectionsGiveWayToClientsWithTheToken) {
  http::Limits limits;
  limits.max_unproven = 4;
  LimitedEndpoint endpoint(limits);
  tu::RawClient proven(endpoint.port);
  EXPECT_EQ(within_deadline(proven, [&] { return proven.exchange(tu::post(endpoint.port, kPing)); }).status, 200);
  std::vector<Fd> idle = test::idle_connections(endpoint.port, 40);
  // A request with a wrong token proves nothing.
  tu::RawClient wrong(endpoint.port);
  const std::string wrong_token = "wrong-token-0123456789-abcdefghij";
  EXPECT_EQ(
      within_deadline(wrong, [&] { return wrong.exchange(tu::post(endpoint.port, kPing, "", wrong_token)); }).status,
      401);
  for (int i = 0; i < 6; ++i) {
    tu::RawClient client(endpoint.port);
    EXPECT_EQ(within_deadline(client, [&] { return client.exchange(tu::post(endpoint.port, kPing)); }).status, 200)
        << i;
  }
  // Only the newest idle connections may still hold a slot.
  EXPECT_TRUE(test::wait_until([&] { return test::closed_by_server(idle) >= idle.size() - 3; }));
  EXPECT_EQ(within_deadline(proven, [&] { return proven.exchange(tu::post(endpoint.port, kPing)); }).status, 200);
}

// Connections that serve an agent (here two open event streams) take no
// slot of the unproven ones: a new connection is still accepted and served.
TEST(McpHostileInput, AClientIsServedWhileAgentsHoldOpenStreams) {
  http::Limits limits;
  limits.max_unproven = 2;
  LimitedEndpoint endpoint(limits);
  const uint16_t port = endpoint.port;
  auto open_stream = [&](tu::RawClient& client) {
    tu::Reply init = client.exchange(tu::post(port, tu::initialize_body()));
    ASSERT_EQ(init.status, 200);
    boost::asio::write(client.socket(),
                       boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                                           tu::kToken + "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " +
                                           init.headers["mcp-session-id"] + "\r\n\r\n"));
    EXPECT_EQ(client.read_stream_head().status, 200);
  };
  auto first = std::make_unique<tu::RawClient>(port);
  tu::RawClient second(port);
  open_stream(*first);
  open_stream(second);
  tu::RawClient waiting(port);
  boost::asio::write(waiting.socket(), boost::asio::buffer(tu::post(port, kPing)));
  // Served while both streams stay open.
  tu::Reply reply = within_deadline(waiting, [&] { return waiting.read_reply(); });
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(tu::sse_messages(reply.body).at(0)["id"], 1);
}

// One token holder that keeps every session open, each past its handshake
// with its event stream, does not lock others out: a new session ends the
// one idle the longest, whose stream ends and whose id is then unknown.
TEST(McpHostileInput, ANewSessionEndsTheOneIdleLongestWhenAllAreTaken) {
  http::Limits limits;
  limits.max_sessions = 2;
  LimitedEndpoint endpoint(limits);
  const uint16_t port = endpoint.port;
  struct Held {
    std::unique_ptr<tu::RawClient> client = nullptr;
    std::unique_ptr<tu::RawClient> stream = nullptr;
    std::string id;
  };
  auto hold_session = [&] {
    Held held{std::make_unique<tu::RawClient>(port), std::make_unique<tu::RawClient>(port), ""};
    tu::Reply init =
        within_deadline(*held.client, [&] { return held.client->exchange(tu::post(port, tu::initialize_body())); });
    EXPECT_EQ(init.status, 200);
    held.id = init.headers["mcp-session-id"];
    EXPECT_EQ(held.client->exchange(tu::post(port, kPing, "Mcp-Session-Id: " + held.id + "\r\n")).status, 200);
    boost::asio::write(
        held.stream->socket(),
        boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + tu::kToken +
                            "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + held.id + "\r\n\r\n"));
    EXPECT_EQ(within_deadline(*held.stream, [&] { return held.stream->read_stream_head(); }).status, 200);
    return held;
  };
  Held oldest = hold_session();
  Held newer = hold_session();
  // The newer session was used last.
  tu::Reply used = newer.client->exchange(tu::post(port, kPing, "Mcp-Session-Id: " + newer.id + "\r\n"));
  EXPECT_EQ(used.status, 200);

  tu::RawClient third(port);
  tu::Reply init = within_deadline(third, [&] { return third.exchange(tu::post(port, tu::initialize_body())); });
  EXPECT_EQ(init.status, 200) << init.body;
  // The oldest session's stream ends (the last chunk) and its id is gone.
  const std::string rest = within_deadline(*oldest.stream, [&] { return oldest.stream->read_to_end("0\r\n\r\n"); });
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(oldest.client->exchange(tu::post(port, kPing, "Mcp-Session-Id: " + oldest.id + "\r\n")).status, 404);
  EXPECT_EQ(newer.client->exchange(tu::post(port, kPing, "Mcp-Session-Id: " + newer.id + "\r\n")).status, 200);
}

// Which session a new one ends when all are taken: never one still in its
// handshake (initialized, no call yet) within its grace, so that a token
// holder opening sessions by the thousand cannot end a new agent's before
// its first call; first an abandoned handshake, then one idle with no event
// stream, then one only listening on its stream, each the longest unused.
TEST(McpHostileInput, ANewSessionEndsNoneStillShakingHands) {
  enum class Held { Handshake, Called, Listening };
  struct Case {
    const char* what;
    std::chrono::milliseconds grace;
    std::vector<Held> held;  // oldest first
    int ended;               // index into held; -1: the new session is refused
  };
  using std::chrono::milliseconds;
  const milliseconds hour = std::chrono::hours(1);
  const Case cases[] = {
      {"handshakes within their grace stay", hour, {Held::Handshake, Held::Handshake}, -1},
      {"a called one goes before a newer handshake", hour, {Held::Called, Held::Handshake}, 0},
      {"a called one goes before an older handshake", hour, {Held::Handshake, Held::Called}, 1},
      {"an abandoned handshake goes first", milliseconds(0), {Held::Called, Held::Handshake}, 1},
      {"an idle one goes before an older listening one", hour, {Held::Listening, Held::Called}, 1},
      {"the listening one unused the longest", hour, {Held::Listening, Held::Listening}, 0},
  };
  for (const Case& c : cases) {
    http::Limits limits;
    limits.max_sessions = c.held.size();
    limits.handshake_grace = c.grace;
    LimitedEndpoint endpoint(limits);
    const uint16_t port = endpoint.port;
    std::vector<std::string> ids;
    std::vector<std::unique_ptr<tu::RawClient>> streams;
    for (Held held : c.held) {
      tu::RawClient client(port);
      tu::Reply init = within_deadline(client, [&] { return client.exchange(tu::post(port, tu::initialize_body())); });
      ASSERT_EQ(init.status, 200) << c.what;
      const std::string id = init.headers["mcp-session-id"];
      ids.push_back(id);
      if (held != Held::Handshake) {
        EXPECT_EQ(client.exchange(tu::post(port, kPing, "Mcp-Session-Id: " + id + "\r\n")).status, 200) << c.what;
      }
      if (held == Held::Listening) {
        auto& stream = streams.emplace_back(std::make_unique<tu::RawClient>(port));
        boost::asio::write(
            stream->socket(),
            boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + tu::kToken +
                                "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + id + "\r\n\r\n"));
        EXPECT_EQ(within_deadline(*stream, [&] { return stream->read_stream_head(); }).status, 200) << c.what;
      }
    }
    tu::RawClient newcomer(port);
    tu::Reply init =
        within_deadline(newcomer, [&] { return newcomer.exchange(tu::post(port, tu::initialize_body())); });
    EXPECT_EQ(init.status, c.ended < 0 ? 503 : 200) << c.what;
    for (size_t i = 0; i < ids.size(); ++i) {
      // A ping would end a handshake: whether the session is still known is
      // all that is asked here, and a notification answers that as well.
      tu::RawClient client(port);
      const int status = client
                             .exchange(tu::post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                                "Mcp-Session-Id: " + ids[i] + "\r\n"))
                             .status;
      EXPECT_EQ(status, static_cast<int>(i) == c.ended ? 404 : 202) << c.what << ": session " << i;
    }
  }
}

TEST(McpHostileInput, AHeadThatNeverEndsLosesItsSlot) {
  http::Limits limits;
  limits.max_unproven = 1;
  limits.head_timeout = std::chrono::milliseconds(200);
  LimitedEndpoint endpoint(limits);
  tu::RawClient slow(endpoint.port);
  boost::asio::write(slow.socket(), boost::asio::buffer(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  // The server closes the connection once the deadline passed ...
  within_deadline(slow, [&] { return slow.read_to_end(); });
  // ... and the slot serves the next client.
  tu::RawClient next(endpoint.port);
  EXPECT_EQ(within_deadline(next, [&] { return next.exchange(tu::post(endpoint.port, kPing)); }).status, 200);
}

}  // namespace
}  // namespace fw::mcp
