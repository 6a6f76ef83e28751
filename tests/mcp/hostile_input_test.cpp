// The MCP endpoint against a client that means harm: bytes that are not
// UTF-8, nesting meant to exhaust the stack, pipelined requests, idle
// connections meant to hold every slot, and a request head that never ends.
// Each gets its answer, and the server goes on serving.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <future>

#include "app/json_reader.hpp"
#include "fake_window.hpp"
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

McpConfig helpers_config() {
  McpConfig config;
  config.groups = {"helpers"};
  return config;
}

// An endpoint with its own limits, outside the command layer; its tools
// reach the window through `app` when one is given.
class LimitedEndpoint {
 public:
  explicit LimitedEndpoint(http::Limits limits, App* app = nullptr, McpConfig config = helpers_config()) {
    auto endpoint = http::bind_mcp_endpoint(0);
    EXPECT_TRUE(endpoint.ok());
    port = http::endpoint_port(**endpoint);
    http::start_mcp_endpoint(*endpoint, make_mcp_server(app, std::move(config)),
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

// One token holder that keeps every handshake it may open, each pinged and
// with its event stream, does not lock others out: a new session ends the
// one unused the longest, whose stream ends and whose id is then unknown.
TEST(McpHostileInput, ANewSessionEndsTheHandshakeUnusedLongestWhenAllAreTaken) {
  http::Limits limits;
  limits.max_handshakes = 2;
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

// Which session a new one ends when all of its kind are taken. Handshakes
// (initialize, maybe a ping, no tools/list or tools/call yet) give way to a
// new initialize, the one unused the longest first; working sessions never
// do, and give way to a session that starts working only when silent past
// the idle limit with no event stream open; a session with a call running
// never ends.
TEST(McpHostileInput, ANewSessionEndsOnlyWhatMayGo) {
  // How each held session was used, oldest first.
  enum class Held { Handshake, Pinged, Working, Listening, Left, Calling };
  struct Case {
    const char* what;
    size_t handshakes, working;
    std::chrono::milliseconds idle;
    std::vector<Held> held;
    bool newcomer_works;  // the newcomer lists the tools after its initialize
    int status;           // the newcomer's initialize
    int ended;            // index into held; -1: none
  };
  using std::chrono::milliseconds;
  const milliseconds hour = std::chrono::hours(1), none(0);
  const Case cases[] = {
      {"a ping leaves a handshake, the oldest goes", 2, 1, hour, {Held::Pinged, Held::Handshake}, false, 200, 0},
      {"the handshake used last stays", 2, 1, hour, {Held::Handshake, Held::Pinged}, false, 200, 0},
      {"working sessions stay, a handshake goes",
       1,
       2,
       hour,
       {Held::Working, Held::Listening, Held::Handshake},
       false,
       200,
       2},
      {"with only working sessions, a new one still gets in",
       1,
       2,
       hour,
       {Held::Working, Held::Working},
       false,
       200,
       -1},
      {"a handshake with a call running stays", 1, 1, hour, {Held::Working, Held::Calling}, false, 503, -1},
      {"a working session silent past the limit makes room", 4, 1, none, {Held::Working}, true, 200, 0},
      {"one silent for less stays", 4, 1, hour, {Held::Working}, true, 200, -1},
      {"one listening on its stream stays", 4, 1, none, {Held::Listening}, true, 200, -1},
      {"one whose stream closed makes room at once", 4, 1, hour, {Held::Left}, true, 200, 0},
      {"one with a call running stays", 4, 1, none, {Held::Calling}, true, 200, -1},
  };
  const auto notes = test::fresh_dir("mcp_session_admission");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::WindowedApp w;  // nobody answers an approval until the case ends
    McpConfig config;
    config.groups = {"helpers", "workspace"};
    config.notes_root = notes.string();
    http::Limits limits;
    limits.max_handshakes = c.handshakes;
    limits.max_sessions = c.working;
    limits.session_idle = c.idle;
    LimitedEndpoint endpoint(limits, &w.app, config);
    const uint16_t port = endpoint.port;
    auto in_session = [](const std::string& id) { return "Mcp-Session-Id: " + id + "\r\n"; };
    const std::string list_tools = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
    std::vector<std::string> ids;
    std::vector<std::unique_ptr<tu::RawClient>> open;  // streams and calls held
    size_t calling = 0;
    for (Held held : c.held) {
      tu::RawClient client(port);
      tu::Reply init = within_deadline(client, [&] { return client.exchange(tu::post(port, tu::initialize_body())); });
      ASSERT_EQ(init.status, 200);
      const std::string id = init.headers["mcp-session-id"];
      ids.push_back(id);
      if (held == Held::Pinged) {
        EXPECT_EQ(client.exchange(tu::post(port, kPing, in_session(id))).status, 200);
      } else if (held == Held::Working || held == Held::Listening || held == Held::Left) {
        EXPECT_EQ(client.exchange(tu::post(port, list_tools, in_session(id))).status, 200);
      }
      if (held == Held::Listening || held == Held::Left) {
        auto& stream = open.emplace_back(std::make_unique<tu::RawClient>(port));
        boost::asio::write(stream->socket(), boost::asio::buffer("GET /mcp HTTP/1.1\r\nHost: localhost\r\n"
                                                                 "Authorization: Bearer " +
                                                                 tu::kToken + "\r\nAccept: text/event-stream\r\n" +
                                                                 in_session(id) + "\r\n"));
        EXPECT_EQ(within_deadline(*stream, [&] { return stream->read_stream_head(); }).status, 200);
        // Its client leaves: the server sees the close before the
        // newcomer's initialize is even answered.
        if (held == Held::Left) stream->socket().close();
      } else if (held == Held::Calling) {
        // Waits for its approval until the case ends.
        auto& call = open.emplace_back(std::make_unique<tu::RawClient>(port));
        boost::asio::write(
            call->socket(),
            boost::asio::buffer(tu::post(
                port,
                R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"notes_append","arguments":{"path":"Held.md","text":"held"}}})",
                in_session(id))));
        EXPECT_EQ(within_deadline(*call, [&] { return call->read_stream_head(); }).status, 200);
        ASSERT_EQ(w.window->wait_for("mcp-approval", ++calling).payload.value("tool", ""), "notes_append");
      }
    }
    tu::RawClient newcomer(port);
    tu::Reply init =
        within_deadline(newcomer, [&] { return newcomer.exchange(tu::post(port, tu::initialize_body())); });
    EXPECT_EQ(init.status, c.status) << init.body;
    if (c.newcomer_works && init.status == 200) {
      EXPECT_EQ(newcomer.exchange(tu::post(port, list_tools, in_session(init.headers["mcp-session-id"]))).status, 200);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      // Whether the session is still known, and nothing more: a
      // notification changes neither its kind nor its place.
      tu::RawClient client(port);
      const int status =
          client
              .exchange(tu::post(port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", in_session(ids[i])))
              .status;
      EXPECT_EQ(status, static_cast<int>(i) == c.ended ? 404 : 202) << "session " << i;
    }
    for (const auto& shown : w.window->events("mcp-approval"))
      w.window->respond("mcp_approval_respond", {{"id", shown.payload["id"]}, {"allow", false}});
  }
}

// A burst of a token holder's connections, accepted before any of their
// requests is read, keeps its slots beside connections that never send a
// word, however many of those come after it: the silent ones give way, and
// every request of the burst is answered once it is complete.
TEST(McpHostileInput, ConnectionsThatSentSomethingOutlastSilentOnes) {
  constexpr size_t kSlots = 8, kBurst = 6;
  http::Limits limits;
  limits.max_unproven = kSlots;
  LimitedEndpoint endpoint(limits);
  const std::string request = tu::post(endpoint.port, kPing);
  const size_t first_line = request.find("\r\n") + 2;
  std::vector<std::unique_ptr<tu::RawClient>> burst;
  for (size_t i = 0; i < kBurst; ++i) {
    burst.push_back(std::make_unique<tu::RawClient>(endpoint.port));
    boost::asio::write(burst.back()->socket(), boost::asio::buffer(request.substr(0, first_line)));
  }
  // Each first line has reached the server's end of its connection.
  ASSERT_TRUE(test::wait_until([&] {
    return std::ranges::all_of(burst, [](const auto& client) {
      int unacknowledged = -1;
      return ::ioctl(client->socket().native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    });
  }));
  auto burst_closed = [&] {
    std::vector<pollfd> polls;
    for (const auto& client : burst) polls.push_back({client->socket().native_handle(), POLLIN | POLLRDHUP, 0});
    if (::poll(polls.data(), polls.size(), 0) < 0) return polls.size();
    return static_cast<size_t>(std::ranges::count_if(polls, [](const pollfd& p) { return p.revents != 0; }));
  };
  std::vector<Fd> silent = test::idle_connections(endpoint.port, 2 * kSlots);
  ASSERT_EQ(silent.size(), 2 * kSlots);
  // As many connections as came beyond the slots are closed, whichever.
  ASSERT_TRUE(test::wait_until(
      [&] { return test::closed_by_server(silent) + burst_closed() >= kBurst + silent.size() - kSlots; }));
  EXPECT_EQ(burst_closed(), 0u);
  for (size_t i = 0; i < burst.size(); ++i) {
    auto& client = *burst[i];
    boost::asio::write(client.socket(), boost::asio::buffer(request.substr(first_line)));
    EXPECT_EQ(within_deadline(client, [&] { return client.read_reply(); }).status, 200) << "connection " << i;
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
