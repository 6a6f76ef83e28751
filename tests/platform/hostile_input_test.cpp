// The development transport against a page that means harm: nesting meant to
// exhaust the stack, bytes that are not UTF-8, and NUL characters in the
// names that reach the system. Each call gets its sentence and the transport
// goes on serving.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "platform/dev/dev_transport.hpp"
#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "support/test_support.hpp"

namespace fw::devtransport {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One page's socket, sending frames as they are given.
class PageSocket {
 public:
  // Connects, upgrades and consumes the transport's first frame, which must hold "page". That
  // leaves the next read() free to return the reply to the first call sent.
  PageSocket(uint16_t port, const std::string& cookie) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval tv{30, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // Must be set before handshake(), since the decorator edits the upgrade request while it is
    // built. The lambda copies cookie and origin, so it doesn't depend on the constructor's
    // locals.
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& req) {
      req.set(beast::http::field::cookie, cookie);
      req.set(beast::http::field::origin, origin);
    }));
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/__fennowick__/socket");
    EXPECT_TRUE(read().contains("page"));
  }

  // Blocks for one whole message. A closed connection surfaces as beast::system_error, which the
  // second test relies on.
  Json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  void send(const std::string& frame, bool text = true) {
    ws_.text(text);
    ws_.write(net::buffer(frame));
  }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

class HostileDevTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<plugins::PluginHost>(app, plugins::Providers{}, plugins::UpdaterSettings{});
    app.add_event_sink(host);
    Config config;
    // The same key goes into the cookie and into each call frame, so all three agree.
    config.key = key;
    transport = std::make_unique<Transport>(app, host, config);
    auto started = transport->start();
    // A fatal failure here ends SetUp before *started is read, and gtest then skips the test body.
    ASSERT_TRUE(started.ok()) << started.message();
    port = *started;
  }

  // Valid only once SetUp has stored the port, because the cookie's name is derived from it.
  std::string cookie() const { return cookie_name(port) + "=" + key; }
  std::string call_frame(int id, const std::string& cmd, const std::string& args) const {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","key":")" + key + R"(","args":)" + args + "}";
  }

  App& app = test::headless_app();
  std::string key = shell::make_invoke_key();
  std::shared_ptr<plugins::PluginHost> host;
  std::unique_ptr<Transport> transport;
  uint16_t port = 0;
};

// Balanced, so depth is the only thing wrong with it: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(HostileDevTransport, EveryAttackGetsItsSentence) {
  const std::string no_nul = "expected a path, host or name without NUL characters";
  const std::filesystem::path library = test::fresh_dir("hostile-notes");
  std::filesystem::create_directories(library / "notes");
  // The temporary stream closes at the end of this statement, so the content is written before any
  // call runs.
  std::ofstream(library / "notes" / "keep.md") << "kept";
  // dump() adds the quotes and escapes, so root is spliced into args without quotes of its own.
  const std::string root = Json(library.string()).dump();
  struct Case {
    const char* what;
    std::string cmd;
    std::string args;
    bool ok;
    std::string answer;  // a part of the answer
  };
  const Case cases[] = {
      {"50,000 levels of arrays", "hash_text", R"({"text":"a","algorithms":)" + nested(50'000) + "}", false,
       json::too_deep_sentence()},
      {"one level past the cap", "hash_text",
       R"({"text":"a","algorithms":)" + std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']') + "}",
       false, json::too_deep_sentence()},
      {"a NUL in a path", "hash_file", R"({"path":"/tmp/keep.md\u0000.txt","algorithms":[{"sha256":null}]})", false,
       "invalid args `path` for command `hash_file`: invalid value: string \"/tmp/keep.md\\0.txt\", " + no_nul},
      {"a NUL in a host", "test_tcp_connection", R"({"host":"127.0.0.1\u0000evil","port":9})", false,
       "invalid args `host` for command `test_tcp_connection`: invalid value: string \"127.0.0.1\\0evil\", " + no_nul},
      {"a NUL in a note's name", "notes_write",
       R"({"root":)" + root + R"(,"section":"notes","path":"keep.md\u0000.txt","content":"over"})", false,
       "invalid args `path` for command `notes_write`: invalid value: string \"keep.md\\0.txt\", " + no_nul},
      {"a NUL in free text", "hash_text", R"({"text":"a\u0000b","algorithms":[{"crc32":null}]})", true, ""},
  };
  // One socket serves all the cases, so each reply also shows that the refusal before it left the
  // connection open.
  PageSocket socket(port, cookie());
  int id = 0;
  for (const auto& c : cases) {
    socket.send(call_frame(++id, c.cmd, c.args));
    Json reply = socket.read();
    EXPECT_EQ(reply["reply"], id) << c.what;
    EXPECT_EQ(reply["ok"], c.ok) << c.what << ": " << reply;
    // Only refusals have their value compared, as a substring; a successful case leaves answer
    // empty.
    if (!c.ok) {
      EXPECT_NE(reply["value"].get<std::string>().find(c.answer), std::string::npos) << c.what << reply;
    }
  }
  // A name cut at its NUL would be "keep.md", and notes_write would have replaced the content with
  // "over".
  std::ifstream kept(library / "notes" / "keep.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// A frame that is no call closes that page's socket only; the next page is
// served.
TEST_F(HostileDevTransport, AFrameThatIsNoCallClosesOnlyItsSocket) {
  // The explicit length is needed because the literal begins with NUL, where a plain C string
  // would end. The 14 bytes include the literal's own terminator.
  const std::string frames[] = {
      std::string("\x00\x00\x00\x0a{\"x\":\"\xff\"}", 14),  // a binary head that is not UTF-8
      std::string(8 * 1024 * 1024, '['),
  };
  for (size_t i = 0; i < std::size(frames); ++i) {
    {
      // The inner scope destroys the hostile socket before the next page connects.
      PageSocket hostile(port, cookie());
      // Frame 0 goes out as binary, frame 1 as text.
      hostile.send(frames[i], i != 0);
      EXPECT_THROW(hostile.read(), beast::system_error) << i;
    }
    PageSocket next(port, cookie());
    next.send(call_frame(1, "hash_text", R"({"text":"a","algorithms":[{"crc32":null}]})"));
    EXPECT_EQ(next.read()["ok"], true) << i;
  }
}

}  // namespace
}  // namespace fw::devtransport
