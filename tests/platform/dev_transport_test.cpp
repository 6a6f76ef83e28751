// The development transport on loopback: who may connect, what the browser
// gets, and calls, channels and events over the page's socket.
#include "platform/dev/dev_transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/admission.hpp"
#include "app/json_reader.hpp"
#include "app/loopback_request.hpp"
#include "base/secret_memory.hpp"
#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "support/child_memory.hpp"
#include "support/memory_scan.hpp"
#include "support/test_support.hpp"

namespace fw::devtransport {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(DevTransportChecks, HostsOriginsCookiesAndTheRuntimeTag) {
  EXPECT_TRUE(loopback_host_allowed(std::string_view("127.0.0.1:8765"), 8765, LoopbackPort::Own));
  EXPECT_TRUE(loopback_host_allowed(std::string_view("LOCALHOST:8765"), 8765, LoopbackPort::Own));
  for (const char* host : {"127.0.0.1", "127.0.0.1:8766", "evil.example:8765", "127.0.0.1:8765.evil.example", ""})
    EXPECT_FALSE(loopback_host_allowed(std::string_view(host), 8765, LoopbackPort::Own)) << host;
  EXPECT_TRUE(loopback_origin_allowed(std::nullopt, 8765, LoopbackPort::Own));
  EXPECT_TRUE(loopback_origin_allowed("http://127.0.0.1:8765", 8765, LoopbackPort::Own));
  for (const char* origin : {"null", "http://evil.example", "https://127.0.0.1:8765", "http://127.0.0.1:1"})
    EXPECT_FALSE(loopback_origin_allowed(std::string_view(origin), 8765, LoopbackPort::Own)) << origin;
  EXPECT_EQ(cookie_value("a=1; fennowick-dev-9=k; b=2", "fennowick-dev-9"), "k");
  EXPECT_EQ(cookie_value("xfennowick-dev-9=k", "fennowick-dev-9"), std::nullopt);
  EXPECT_EQ(
      with_runtime_tag("<!doctype html><html><HEAD><title>t</title></HEAD></html>"),
      "<!doctype html><html><HEAD><script src=\"/__fennowick__/runtime.js\"></script><title>t</title></HEAD></html>");
  EXPECT_EQ(with_runtime_tag("<!doctype html><p>x"),
            "<!doctype html><script src=\"/__fennowick__/runtime.js\"></script><p>x");
}

std::atomic<int> g_runs{0};
std::atomic<int> g_streamed{0};

// Sends `count` messages and one of bytes on its channel, then answers.
Result<Json> test_stream(Call& call) {
  ++g_runs;
  Channel channel = call.channel("onEvent");
  auto count = call.arg<uint32_t>("count");
  for (uint32_t i = 0; i < count; ++i) channel.send(Json{{"n", i}});
  channel.send_bytes(std::string("\x00\x01\xff", 3));
  ++g_streamed;
  return Json("streamed");
}

Result<Json> test_echo(Call& call) {
  ++g_runs;
  if (const std::string* raw = call.raw_body())
    return Json{{"bytes", raw->size()}, {"header", call.header("x-part").value_or("")}};
  return Json{{"value", call.arg<Json>("value")}};
}

// A channel message and an answer too large for the socket: both parked.
Result<Json> test_large(Call& call) {
  Channel channel = call.channel("onEvent");
  channel.send_bytes(std::string(2 << 20, 'b'));
  return Json(std::string(2 << 20, 'y'));
}

// Takes what it is handed and forgets it, as the vault's answers do.
Result<Json> test_forget(Call& call) {
  ++g_runs;
  call.wipe_arguments();
  return Json(nullptr);
}

constexpr CommandSpec kSpecs[] = {
    {"test_forget", CommandKind::Sync, test_forget},
    {"test_large", CommandKind::Async, test_large},
    {"test_stream", CommandKind::Async, test_stream},
    {"test_echo", CommandKind::Sync, test_echo},
};

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

class DevTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::span<const CommandSpec> tables[] = {kSpecs};
    static const CommandTable table(tables);
    host = std::make_shared<plugins::PluginHost>(app, plugins::Providers{}, plugins::UpdaterSettings{});
    app.add_event_sink(host);
    Config config;
    config.key = key;
    config.table = &table;
    transport = std::make_unique<Transport>(app, host, config);
    auto started = transport->start();
    ASSERT_TRUE(started.ok()) << started.message();
    port = *started;
  }

  std::string authority() const { return "127.0.0.1:" + std::to_string(port); }
  std::string cookie() const { return cookie_name(port) + "=" + key; }

  Reply get(const std::string& target, std::map<std::string, std::string> headers = {},
            http::verb verb = http::verb::get) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, authority());
    for (auto& [k, v] : headers) req.set(k, v);
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    Reply reply{static_cast<int>(res.result_int()), res.body(), {}};
    for (const auto& field : res) reply.headers[std::string(field.name_string())] = std::string(field.value());
    return reply;
  }

  App app;
  std::string key = shell::make_invoke_key();
  std::shared_ptr<plugins::PluginHost> host;
  std::unique_ptr<Transport> transport;
  uint16_t port = 0;
};

TEST_F(DevTransport, EveryRequestNeedsTheKeyAndTheLoopbackHost) {
  EXPECT_EQ(get("/").status, 403);
  EXPECT_EQ(get("/", {{"Cookie", cookie_name(port) + "=" + std::string(64, '0')}}).status, 403);
  EXPECT_EQ(get("/", {{"Cookie", cookie()}, {"Host", "evil.example:" + std::to_string(port)}}).status, 403);
  EXPECT_EQ(get("/__fennowick__/login?token=nope").status, 403);

  Reply login = get("/__fennowick__/login?token=" + key);
  EXPECT_EQ(login.status, 303);
  EXPECT_EQ(login.headers["Location"], "/");
  EXPECT_EQ(login.headers["Set-Cookie"], cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(transport->login_url(), "http://" + authority() + "/__fennowick__/login?token=" + key);

  Reply page = get("/", {{"Cookie", cookie()}, {"Sec-Fetch-Dest", "document"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<script src=\"/__fennowick__/runtime.js\"></script>"), std::string::npos);
  EXPECT_NE(
      page.headers["Content-Security-Policy"].find("script-src 'self' http://" + authority() + " 'wasm-unsafe-eval'"),
      std::string::npos)
      << page.headers["Content-Security-Policy"];
  EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");

  // Frames get no runtime, and the runtime is not served to them.
  Reply frame = get("/", {{"Cookie", cookie()}, {"Sec-Fetch-Dest", "iframe"}});
  EXPECT_EQ(frame.body.find("runtime.js"), std::string::npos);
  EXPECT_EQ(get("/__fennowick__/runtime.js", {{"Cookie", cookie()}, {"Sec-Fetch-Dest", "iframe"}}).status, 403);
  Reply runtime = get("/__fennowick__/runtime.js",
                      {{"Cookie", cookie()}, {"Sec-Fetch-Dest", "script"}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(runtime.status, 200);
  EXPECT_EQ(runtime.body.find(key), std::string::npos) << "the runtime carries the key";
  EXPECT_NE(runtime.body.find("const TRANSPORT = \"socket\""), std::string::npos);
  EXPECT_EQ(get("/", {{"Cookie", cookie()}}, http::verb::post).status, 405);
}

// A page on another port of 127.0.0.1 is the same site, so the browser sends
// the cookie along: what it asks for is refused by its fetch metadata or
// origin.
TEST_F(DevTransport, PagesOfOtherOriginsGetNothing) {
  const std::string other = "http://127.0.0.1:" + std::to_string(port == 1 ? 2 : port - 1);
  const std::map<std::string, std::string> refused[] = {
      {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "script"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "script"}},
      {{"Origin", other}, {"Sec-Fetch-Dest", "script"}},
      {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "document"}},
  };
  for (const auto& extra : refused) {
    for (const char* target : {"/__fennowick__/runtime.js", "/", "/index.html"}) {
      auto headers = extra;
      headers["Cookie"] = cookie();
      EXPECT_EQ(get(target, headers).status, 403) << target << " " << extra.begin()->second;
    }
  }
  // An image is no page: a sandboxed frame of our own (an opaque origin) loads it.
  EXPECT_EQ(
      get("/64x64.png", {{"Cookie", cookie()}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}}).status,
      200);
  for (const char* site : {"same-origin", "none"})
    EXPECT_EQ(get("/", {{"Cookie", cookie()}, {"Sec-Fetch-Site", site}}).status, 200) << site;
  EXPECT_EQ(get("/__fennowick__/login?token=" + key, {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(get("/__fennowick__/login?token=" + key, {{"Sec-Fetch-Site", "none"}}).status, 303);
}

TEST(DevTransportChecks, LoneSurrogatesAreFoundOutsideEscapedBackslashes) {
  EXPECT_EQ(without_lone_surrogates(R"({"a":"\ud83d\ude00 fine"})"), std::nullopt);
  EXPECT_EQ(without_lone_surrogates(R"({"a":"\\ud800"})"), std::nullopt);  // an escaped backslash, then text
  EXPECT_EQ(without_lone_surrogates(R"({"a":"x\ud800y"})"), R"({"a":"x\ufffdy"})");
  EXPECT_EQ(without_lone_surrogates(R"({"a":"\udc00\ud800"})"), R"({"a":"\ufffd\ufffd"})");
  EXPECT_EQ(without_lone_surrogates(R"({"a":"\ud800"})"), R"({"a":"\ufffd"})");
}

class Socket {
 public:
  // `wait_s`: how long a read waits for a frame (0: as long as it takes).
  Socket(uint16_t port, const std::string& cookie, const std::string& origin, time_t wait_s = 10) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.read_message_max(0);
    timeval tv{wait_s, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/__fennowick__/socket");
  }

  // The next frame: text as JSON, binary as {"binary": bytes}.
  Json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    std::string data = beast::buffers_to_string(buffer.data());
    if (ws_.got_text()) return Json::parse(data);
    return Json{{"binary", data}};
  }
  void send_text(const Json& frame) {
    ws_.text(true);
    ws_.write(net::buffer(frame.dump()));
  }
  // Sends no more, reads nothing, and keeps the connection open.
  void stop_sending() { ws_.next_layer().shutdown(tcp::socket::shutdown_send); }
  void send_raw_text(std::string_view text) { send_raw(true, text); }
  // One message of these bytes, written from where they are.
  void send_raw(bool text, std::string_view bytes) {
    ws_.text(text);
    ws_.write(net::buffer(bytes.data(), bytes.size()));
  }
  // One message of `head`, then `bytes` bytes of `fill` repeated, then
  // `tail`, written a piece at a time so that this side never holds it.
  void send_stream(bool text, const std::string& head, const std::string& fill, uint64_t bytes,
                   const std::string& tail) {
    std::string piece;
    while (piece.size() < (1u << 20)) piece += fill;
    piece.resize((1u << 20) / fill.size() * fill.size());
    ws_.text(text);
    ws_.write_some(false, net::buffer(head));
    for (uint64_t sent = 0; sent < bytes;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), bytes - sent));
      ws_.write_some(false, net::buffer(piece.data(), n));
      sent += n;
    }
    ws_.write_some(true, net::buffer(tail));
  }
  void send_binary(const Json& head, const std::string& body) {
    std::string h = head.dump();
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((h.size() >> (24 - 8 * i)) & 0xff);
    frame += h + body;
    ws_.binary(true);
    ws_.write(net::buffer(frame));
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

TEST_F(DevTransport, TheSocketIsOnlyForTheApplicationsOwnPages) {
  const std::string origin = "http://" + authority();
  EXPECT_THROW(Socket(port, "", origin), beast::system_error);
  EXPECT_THROW(Socket(port, cookie(), "http://evil.example"), beast::system_error);
  EXPECT_THROW(Socket(port, cookie(), "http://127.0.0.1:" + std::to_string(port + 1)), beast::system_error);
  EXPECT_THROW(Socket(port, cookie(), ""), beast::system_error);  // no Origin
  Socket ok(port, cookie(), origin);
  EXPECT_TRUE(ok.read().contains("page"));
}

// Connections without the key from any program on this computer, beyond
// the server's slots, are closed oldest first: they hold no descriptors the
// process needs, and the page's socket and requests are served meanwhile.
TEST_F(DevTransport, IdleConnectionsWithoutTheKeyAreClosedBeyondTheSlots) {
  raise_open_file_limit();
  const size_t before = test::open_descriptors();
  constexpr size_t kSlots = ConnectionAdmission::kMaxUnproven;
  std::vector<Fd> idle = test::idle_connections(port, kSlots + 100);
  ASSERT_EQ(idle.size(), kSlots + 100);
  Socket page(port, cookie(), "http://" + authority());
  EXPECT_TRUE(page.read().contains("page"));
  EXPECT_EQ(get("/", {{"Cookie", cookie()}}).status, 200);
  // The server accepted every idle connection before these two, which
  // came after them; of those it holds its slots at most once their grace
  // to send a request is over. This process holds the client ends too.
  EXPECT_TRUE(test::wait_until([&] { return test::closed_by_server(idle) >= idle.size() - kSlots; },
                               "the server to close the idle connections beyond its slots"));
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() <= before + idle.size() + kSlots + 16; },
                               "the server to let go of the idle connections beyond its slots"));
}

TEST_F(DevTransport, CallsChannelsAndEventsTravelOverThePagesSocket) {
  Socket socket(port, cookie(), "http://" + authority());
  ASSERT_TRUE(socket.read().contains("page"));
  ASSERT_EQ(transport->page_count(), 1u);

  socket.send_text({{"id", 1}, {"cmd", "test_stream"}, {"args", {{"onEvent", "__CHANNEL__:5"}, {"count", 3}}}});
  std::vector<Json> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(socket.read());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(frames[i], (Json{{"callback", 5}, {"payload", {{"message", {{"n", i}}}, {"index", i}}}})) << i;
  // Bytes: type 1, the channel, the index, then the bytes.
  EXPECT_EQ(frames[3]["binary"],
            std::string("\x01\x00\x00\x00\x05", 5) + std::string(7, '\0') + "\x03" + std::string("\x00\x01\xff", 3));
  EXPECT_EQ(frames[4], (Json{{"callback", 5}, {"payload", {{"end", true}, {"index", 4}}}}));
  EXPECT_EQ(frames[5], (Json{{"reply", 1}, {"ok", true}, {"value", "streamed"}}));

  socket.send_binary({{"id", 2}, {"cmd", "test_echo"}, {"headers", {{"x-part", "7"}}}}, std::string(1000, 'z'));
  EXPECT_EQ(socket.read(), (Json{{"reply", 2}, {"ok", true}, {"value", {{"bytes", 1000}, {"header", "7"}}}}));

  socket.send_text({{"id", 3}, {"cmd", "no_such_command"}, {"args", Json::object()}});
  EXPECT_EQ(socket.read(), (Json{{"reply", 3}, {"ok", false}, {"value", "Command no_such_command not found"}}));

  socket.send_text({{"id", 4},
                    {"cmd", "plugin:event|listen"},
                    {"args", {{"event", "kv-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 8}}}});
  Json listened = socket.read();
  ASSERT_EQ(listened["ok"], true) << listened;
  app.emit("kv-changed", nlohmann::json{{"key", "events"}});
  EXPECT_EQ(
      socket.read(),
      (Json{{"callback", 8},
            {"payload", {{"event", "kv-changed"}, {"id", listened["value"]}, {"payload", {{"key", "events"}}}}}}));

  socket.send_text({{"id", 5}, {"cmd", "plugin:window|close"}, {"args", Json::object()}});
  EXPECT_EQ(socket.read(),
            (Json{{"reply", 5}, {"ok", false}, {"value", "Command plugin:window|close not allowed by ACL"}}));
}

// A page that leaves while frames are still on their way to it: the frame
// being written outlives the socket's end until its write ends, and the
// transport goes on serving the next page.
TEST_F(DevTransport, APageThatLeavesWhileFramesAreOnTheirWayEndsCleanly) {
  {
    Socket socket(port, cookie(), "http://" + authority());
    ASSERT_TRUE(socket.read().contains("page"));
    // Far more than the two ends' socket buffers hold: the transport's
    // write waits for a reader that never comes.
    const int streamed = g_streamed;
    socket.send_text({{"id", 1}, {"cmd", "test_stream"}, {"args", {{"onEvent", "__CHANNEL__:5"}, {"count", 400000}}}});
    ASSERT_TRUE(test::wait_until([&] { return g_streamed > streamed; }, "the stream to be queued"));
    // The page's end is read as closed while the write still waits.
    socket.stop_sending();
    ASSERT_TRUE(test::wait_until([&] { return transport->page_count() == 0; }, "the page to be gone"));
  }  // now the write fails too
  Socket next(port, cookie(), "http://" + authority());
  ASSERT_TRUE(next.read().contains("page"));
  next.send_text({{"id", 2}, {"cmd", "test_echo"}, {"args", {{"value", 7}}}});
  EXPECT_EQ(next.read(), (Json{{"reply", 2}, {"ok", true}, {"value", {{"value", 7}}}}));
}

TEST_F(DevTransport, LargeMessagesAndAnswersAreFetchedOnceOverHttp) {
  Socket socket(port, cookie(), "http://" + authority());
  ASSERT_TRUE(socket.read().contains("page"));
  socket.send_text({{"id", 1}, {"cmd", "test_large"}, {"args", {{"onEvent", "__CHANNEL__:4"}}}});
  Json message = socket.read();
  Json end = socket.read();
  Json reply = socket.read();
  ASSERT_TRUE(message.contains("fetch")) << message;
  EXPECT_EQ(message["callback"], 4);
  EXPECT_EQ(message["index"], 0);
  EXPECT_EQ(message["kind"], "bytes");
  EXPECT_EQ(end, (Json{{"callback", 4}, {"payload", {{"end", true}, {"index", 1}}}}));
  ASSERT_TRUE(reply.contains("fetch")) << reply;
  EXPECT_EQ(reply["reply"], 1);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["kind"], "json");

  const std::string bytes_at = "/ipc-message/" + std::to_string(message["fetch"].get<uint64_t>());
  EXPECT_EQ(get(bytes_at).status, 403);  // the cookie is needed
  Reply bytes = get(bytes_at, {{"Cookie", cookie()}});
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(bytes.body, std::string(2 << 20, 'b'));
  EXPECT_EQ(get(bytes_at, {{"Cookie", cookie()}}).status, 404);  // once
  Reply answer = get("/ipc-message/" + std::to_string(reply["fetch"].get<uint64_t>()), {{"Cookie", cookie()}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Json::parse(answer.body), std::string(2 << 20, 'y'));
}

TEST_F(DevTransport, AHalfSurrogateAnswersThatCallAndTheSocketGoesOn) {
  Socket socket(port, cookie(), "http://" + authority());
  ASSERT_TRUE(socket.read().contains("page"));
  g_runs = 0;
  socket.send_raw_text(R"({"id":1,"cmd":"test_echo","args":{"value":"a\ud800b"}})");
  EXPECT_EQ(socket.read(), (Json{{"reply", 1},
                                 {"ok", false},
                                 {"value",
                                  "The arguments of test_echo hold text that is not valid Unicode (half of a "
                                  "surrogate pair)."}}));
  EXPECT_EQ(g_runs.load(), 0);
  socket.send_text({{"id", 2}, {"cmd", "test_echo"}, {"args", {{"value", "\xF0\x9F\x98\x80"}}}});
  EXPECT_EQ(socket.read(), (Json{{"reply", 2}, {"ok", true}, {"value", {{"value", "\xF0\x9F\x98\x80"}}}}));
  EXPECT_EQ(transport->page_count(), 1u);
}

// A call may carry a secret (the window's answer to a terminal request, a
// typed password): once its command wiped the arguments, the transport's
// buffers, in use or freed, hold no copy. The frames are built and written
// from secret pages (the client's own masking buffer holds masked bytes
// only). The value sits past the first and before the last 1.5 KiB of the
// frame: the socket library unmasks those into a small buffer of its own,
// which the transport cannot reach.
// A frame shorter than the WebSocket's own read buffer arrives whole in it
// (a window's answer to a terminal `env`, with the value and its mask); a
// longer one passes through it only with its start.
TEST_F(DevTransport, ACallLeavesNoCopyOfItsSecretBehind) {
  test::MaskedSecret secret;
  Socket socket(port, cookie(), "http://" + authority());
  ASSERT_TRUE(socket.read().contains("page"));
  int id = 0;
  for (size_t pad_size : {size_t{0}, size_t{4096}}) {
    const std::string pad(pad_size, 'p');
    auto with_secret = [&](SecretString& out, std::string_view before, std::string_view after) {
      out.reserve(before.size() + after.size() + 2 * pad.size() + 64);
      out += before;
      out += pad;
      std::string value = secret.reveal();
      out += value;
      wipe(value);
      out += pad;
      out += after;
    };
    {
      SecretString frame;
      with_secret(frame, R"({"id":)" + std::to_string(++id) + R"(,"cmd":"test_forget","args":{"request":{"value":")",
                  R"("}}})");
      socket.send_raw(true, frame);
    }
    EXPECT_EQ(socket.read(), (Json{{"reply", id}, {"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(secret.in_process_memory()) << "a text frame, padded by " << pad_size;
    {
      SecretString head;
      with_secret(head,
                  R"({"id":)" + std::to_string(++id) + R"(,"cmd":"test_forget","headers":{"authorization":"Bearer )",
                  R"("}})");
      SecretString frame;
      frame.reserve(head.size() + 4 + 2 * pad.size() + 64);
      for (int i = 0; i < 4; ++i) frame += static_cast<char>((head.size() >> (24 - 8 * i)) & 0xff);
      frame += head;
      with_secret(frame, "", "");  // raw bytes
      socket.send_raw(false, frame);
    }
    EXPECT_EQ(socket.read(), (Json{{"reply", id}, {"ok", true}, {"value", nullptr}}));
    EXPECT_FALSE(secret.in_process_memory()) << "a binary frame, padded by " << pad_size;
  }
}

// The transport alone in a child process (tests/platform/dev_transport_child),
// whose peak memory the tests read.
class TransportChild {
 public:
  TransportChild() {
    const char* build = std::getenv("FENNOWICK_BUILD_DIR");
    const std::string program = std::string(build ? build : ".") + "/tests/platform/dev_transport_child";
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(program.c_str(), program.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::istringstream words(line);
    words >> port >> key;
    EXPECT_NE(port, 0) << program << " printed \"" << line << "\"";
  }
  ~TransportChild() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The child's peak resident memory so far (VmHWM), in KiB.
  uint64_t peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string word;
    while (status >> word)
      if (word == "VmHWM:") {
        uint64_t kib = 0;
        status >> kib;
        return kib;
      }
    ADD_FAILURE() << "no VmHWM for the child";
    return 0;
  }

  uint16_t port = 0;
  std::string key;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// Frames past the limits are answered with their sentence while they arrive:
// the transport keeps none of them whole, so its peak memory hardly moves,
// and the page's socket and its later calls go on. The largest real calls (a
// pasted document past the page editor's limit, an S3 part) still pass.
TEST(DevTransportLimits, FramesPastTheLimitsAreRefusedInBoundedMemory) {
  TransportChild child;
  ASSERT_NE(child.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(child.port);
  Socket socket(child.port, cookie_name(child.port) + "=" + child.key, origin, 0);
  ASSERT_TRUE(socket.read().contains("page"));
  socket.send_text({{"id", 1}, {"cmd", "test_size"}, {"args", {{"value", "warm"}}}});
  ASSERT_EQ(socket.read(), (Json{{"reply", 1}, {"ok", true}, {"value", {{"bytes", 6}}}}));

  auto text_head = [](int id, const std::string& value_start) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"test_size","args":{"value":)" + value_start;
  };
  auto binary_head = [](int id) {
    const std::string head = Json{{"id", id}, {"cmd", "test_size"}, {"headers", Json::object()}}.dump();
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((head.size() >> (24 - 8 * i)) & 0xff);
    return frame + head;
  };
  struct Case {
    const char* what;
    bool text;
    std::string head, fill;
    uint64_t bytes;
    std::string tail, sentence;
    uint64_t kept_mib;  // the most the transport may hold of it
  };
  const std::string larger = "The arguments of test_size are larger than 256 MiB.";
  // Too deep or too many values: refused within the first megabytes. Too
  // large: refused once the limit is passed, having held that much.
  const Case cases[] = {
      {"32 MB of [", true, text_head(2, ""), "[", 32u << 20, "}}", json::too_deep_sentence(), 64},
      {"a flat array of 64 MB", true, text_head(3, "["), "0,", 64u << 20, "0]}}",
       "The arguments of test_size hold more than 2,097,152 values.", 64},
      {"a text past 256 MiB", true, text_head(4, "\""), "a", 257u << 20, "\"}}", larger, 256 + 64},
      {"raw bytes past 256 MiB", false, binary_head(5), "z", 257u << 20, "", larger, 256 + 64},
  };
  const uint64_t before = child.peak_kib();
  int id = 1;
  for (const auto& c : cases) {
    socket.send_stream(c.text, c.head, c.fill, c.bytes, c.tail);
    EXPECT_EQ(socket.read(), (Json{{"reply", ++id}, {"ok", false}, {"value", c.sentence}})) << c.what;
    EXPECT_LT(child.peak_kib() - before, (c.kept_mib * fw::test::kResidentPerByteHeld) << 10)
        << c.what << ": KiB more at the peak";
  }

  socket.send_text({{"id", 6}, {"cmd", "test_size"}, {"args", {{"value", "after"}}}});
  EXPECT_EQ(socket.read(), (Json{{"reply", 6}, {"ok", true}, {"value", {{"bytes", 7}}}}));
  socket.send_stream(true, text_head(7, "\""), "p", 64u << 20, "\"}}");
  EXPECT_EQ(socket.read(), (Json{{"reply", 7}, {"ok", true}, {"value", {{"bytes", (64u << 20) + 2}}}}));
  socket.send_stream(false, binary_head(8), "s", 8u << 20, "");
  EXPECT_EQ(socket.read(), (Json{{"reply", 8}, {"ok", true}, {"value", {{"bytes", 8u << 20}}}}));
}

}  // namespace
}  // namespace fw::devtransport
