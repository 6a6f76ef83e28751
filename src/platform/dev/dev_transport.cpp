#include "platform/dev/dev_transport.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/io.hpp"
#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "app/loopback_listener.hpp"
#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/secret_memory.hpp"
#include "platform/dev/frame_reader.hpp"
#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/security_policy.hpp"
#include "webui/app_config.hpp"
#include "webui/app_context.hpp"

namespace fw::devtransport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kTarget = "fennowick::platform::dev_transport";
constexpr std::string_view kLoginPath = "/__fennowick__/login";
constexpr std::string_view kRuntimePath = "/__fennowick__/runtime.js";
constexpr std::string_view kSocketPath = "/__fennowick__/socket";
constexpr std::string_view kMessagePath = "/ipc-message/";
// Bytes read from the socket at a time.
constexpr size_t kReadPiece = 256 * 1024;
// Larger messages and answers are parked and fetched by the page over HTTP,
// which a browser receives many times faster than a socket's messages.
constexpr size_t kParkBytes = size_t{1} << 20;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string_view> header(const http::request<http::string_body>& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::string query_value(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string fallback_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fennowick</title></head>"
         "<body><div id=\"root\"><h1>Fennowick</h1><p>This build carries no interface.</p></div></body></html>";
}

}  // namespace

std::string with_runtime_tag(std::string html) {
  static const std::string tag = "<script src=\"" + std::string(kRuntimePath) + "\"></script>";
  size_t head = std::string::npos;
  for (size_t i = 0; i + 5 <= html.size(); ++i) {
    if (html[i] == '<' && ascii_iequal(std::string_view(html).substr(i, 5), "<head")) {
      size_t close = html.find('>', i);
      if (close != std::string::npos) head = close + 1;
      break;
    }
  }
  if (head == std::string::npos) {
    // No head: after the doctype, or at the very start.
    size_t doctype = html.find("<!");
    head = doctype == 0 ? html.find('>') + 1 : 0;
  }
  html.insert(head, tag);
  return html;
}

// ---- the server ---------------------------------------------------------------

class WsSession;

struct Transport::Impl : std::enable_shared_from_this<Transport::Impl> {
  App& app;
  std::shared_ptr<plugins::PluginHost> plugins;
  Config config;
  net::io_context& io = runtime::io();
  // Set once by start(); stopped, never replaced.
  std::shared_ptr<LoopbackListener> listener;
  std::atomic<uint16_t> bound{0};
  std::mutex mutex;
  std::map<uint64_t, std::weak_ptr<WsSession>> sessions;
  uint64_t next_page = 1;

  Impl(App& a, std::shared_ptr<plugins::PluginHost> p, Config c)
      : app(a), plugins(std::move(p)), config(std::move(c)) {}

  const CommandTable& table() const { return config.table ? *config.table : command_table(); }

  bool authorised(const http::request<http::string_body>& req) const {
    if (shell::key_matches(config.key, header(req, shell::kKeyHeader))) return true;
    auto cookies = header(req, "Cookie");
    if (!cookies) return false;
    auto value = cookie_value(*cookies, cookie_name(bound));
    return value && shell::key_matches(config.key, std::string_view(*value));
  }

  // The embedded files, decompressed once: a page loads dozens of them.
  std::shared_ptr<const webui::ServedAsset> asset(const std::string& path) {
    {
      std::lock_guard lock(mutex);
      if (auto it = assets.find(path); it != assets.end()) return it->second;
    }
    const webui::AssetTable* table = webui::app_context().assets;
    std::optional<webui::ServedAsset> served = table ? table->serve(path) : std::nullopt;
    if (!served) return nullptr;
    auto shared = std::make_shared<const webui::ServedAsset>(std::move(*served));
    // Kept only under the asset's own name (and the entry page's "/"), so
    // the cache holds at most one copy of each embedded file.
    if (path != "/" && path != shared->key) return shared;
    std::lock_guard lock(mutex);
    return assets.emplace(path, std::move(shared)).first->second;
  }
  std::map<std::string, std::shared_ptr<const webui::ServedAsset>> assets;
  // Large messages waiting for their page to fetch them.
  shell::MessageStore parked;

  void post_main(std::function<void()> work) {
    if (config.post_main) {
      config.post_main(std::move(work));
    } else {
      work();
    }
  }
};

// The socket under a page's WebSocket. The WebSocket reads into a buffer of
// its own, unmasks the payload there and leaves the bytes behind once it has
// handed them on; a page's answer may carry a secret (the window's answer
// to a terminal `env` holds the values and their masks). That buffer is the
// one this layer is asked to read into apart from the session's piece: each
// time it is asked to read into all of it (the WebSocket holds nothing
// unread), its old bytes are overwritten first.
class WipedReadStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  explicit WipedReadStream(tcp::socket socket) : next_(std::move(socket)) {}

  executor_type get_executor() { return next_.get_executor(); }
  beast::tcp_stream& next_layer() { return next_; }
  // The caller's own buffer, which it wipes itself.
  void own_buffer(const char* data, size_t size) { own_ = std::string_view(data, size); }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      char* data = static_cast<char*>(b.data());
      if (b.size() == 0 || (data >= own_.data() && data < own_.data() + own_.size())) continue;
      if (kept_.size() == 0) {
        // The first read is into the whole buffer, which is empty then.
        kept_ = b;
      } else if (b.data() == kept_.data() && b.size() == kept_.size()) {
        wipe_kept();
      }
    }
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }
  // Once no more is read: the WebSocket's buffer, whatever it holds.
  void wipe_kept() {
    if (kept_.size()) wipe_bytes(static_cast<char*>(kept_.data()), kept_.size());
  }

 private:
  beast::tcp_stream next_;
  std::string_view own_;
  net::mutable_buffer kept_;
};

template <class Handler>
void async_teardown(beast::role_type role, WipedReadStream& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

void teardown(beast::role_type role, WipedReadStream& stream, beast::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

// One WebSocket: one page. Its frames go out in the order they were handed
// over, from any thread.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // The ticket is the connection's slot: a page's socket is always busy.
  WsSession(tcp::socket socket, std::shared_ptr<Transport::Impl> server,
            std::shared_ptr<ConnectionAdmission::Ticket> ticket)
      : ws_(std::move(socket)), server_(std::move(server)), ticket_(std::move(ticket)) {
    ws_.next_layer().own_buffer(piece_.data(), piece_.size());
  }
  ~WsSession() {
    for (auto& frame : outbox_) wipe(frame.data);
    ws_.next_layer().wipe_kept();
  }

  void run(http::request<http::string_body> req);
  void send_text(std::string text) { queue(Frame{std::move(text), false}); }
  // Parks a large message for this page to fetch once; answers its number.
  uint64_t park(std::string content_type, std::string bytes) {
    uint64_t n = server_->parked.put(std::move(content_type), std::move(bytes));
    std::lock_guard lock(parked_mutex_);
    parked_.push_back(n);
    return n;
  }
  void send_binary(std::string bytes) { queue(Frame{std::move(bytes), true}); }

  std::shared_ptr<plugins::PageContext> page;
  uint64_t id = 0;

 private:
  struct Frame {
    std::string data;
    bool binary;
  };

  void queue(Frame frame) {
    net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->outbox_.push_back(std::move(frame));
      if (!self->writing_) self->write_next();
    });
  }

  void write_next() {
    if (outbox_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.binary(outbox_.front().binary);
    ws_.async_write(net::buffer(outbox_.front().data), [self = shared_from_this()](beast::error_code ec, size_t) {
      // The frame stayed first in the box while its bytes went out, also
      // when the socket closed meanwhile. An answer may carry a secret.
      wipe(self->outbox_.front().data);
      self->outbox_.pop_front();
      if (ec || self->closed_) {
        self->closed_ = true;
        self->writing_ = false;
        self->drop_unwritten();
        return;
      }
      self->write_next();
    });
  }

  // Reads a frame piece by piece, so that one past a limit is refused while
  // it arrives, in the memory of its first piece.
  void read() {
    ws_.async_read_some(net::buffer(piece_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->close();
      if (!self->in_frame_) {
        self->frame_.begin(!self->ws_.got_text());
        self->in_frame_ = true;
      }
      self->frame_.add(std::string_view(self->piece_.data(), n));
      wipe_bytes(self->piece_.data(), n);
      if (self->ws_.is_message_done()) {
        self->in_frame_ = false;
        self->on_frame();
      }
      self->read();
    });
  }

  void on_frame();
  void close();
  // Frames not yet written (an answer may carry a secret) are overwritten
  // as they are dropped.
  void drop_unwritten() noexcept;

  websocket::stream<WipedReadStream> ws_;
  std::shared_ptr<Transport::Impl> server_;
  std::shared_ptr<ConnectionAdmission::Ticket> ticket_;
  std::vector<char> piece_ = std::vector<char>(kReadPiece);
  FrameReader frame_;
  bool in_frame_ = false;
  std::deque<Frame> outbox_;
  bool writing_ = false;
  bool closed_ = false;
  std::mutex parked_mutex_;
  std::vector<uint64_t> parked_;  // what this page may still fetch
};

// Delivers to the page over its socket.
class SocketSink : public plugins::PageSink {
 public:
  explicit SocketSink(std::weak_ptr<WsSession> session) : session_(std::move(session)) {}
  void message(uint32_t channel, uint64_t index, const Json& message) override {
    callback(channel, Json{{"message", message}, {"index", index}});
  }
  void bytes(uint32_t channel, uint64_t index, std::string_view data) override {
    auto session = session_.lock();
    if (!session) return;
    if (data.size() >= kParkBytes) {
      uint64_t n = session->park("application/octet-stream", std::string(data));
      session->send_text("{\"callback\":" + std::to_string(channel) + ",\"fetch\":" + std::to_string(n) +
                         ",\"index\":" + std::to_string(index) + ",\"kind\":\"bytes\"}");
      return;
    }
    std::string frame(13 + data.size(), '\0');
    frame[0] = 1;
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>((channel >> (24 - 8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) frame[5 + i] = static_cast<char>((index >> (56 - 8 * i)) & 0xff);
    std::copy(data.begin(), data.end(), frame.begin() + 13);
    session->send_binary(std::move(frame));
  }
  void end(uint32_t channel, uint64_t index) override { callback(channel, Json{{"end", true}, {"index", index}}); }
  void callback(uint32_t id, const Json& payload) override {
    auto session = session_.lock();
    if (!session) return;
    std::string text = json_text(payload);
    if (text.size() >= kParkBytes) {
      uint64_t n = session->park("application/json", std::move(text));
      session->send_text("{\"callback\":" + std::to_string(id) + ",\"fetch\":" + std::to_string(n) +
                         ",\"index\":-1,\"kind\":\"json\"}");
      return;
    }
    session->send_text("{\"callback\":" + std::to_string(id) + ",\"payload\":" + text + "}");
  }
  // The payload's text in secret pages, then once in the frame, which is
  // wiped once written.
  void secret_callback(uint32_t id, const Json& payload) override {
    auto session = session_.lock();
    if (!session) return;
    SecretString text = json::secret_dump(payload);
    if (text.size() >= kParkBytes) {
      std::string parked;
      parked.reserve(text.size());
      parked.append(text.data(), text.size());
      uint64_t n = session->park("application/json", std::move(parked));
      session->send_text("{\"callback\":" + std::to_string(id) + ",\"fetch\":" + std::to_string(n) +
                         ",\"index\":-1,\"kind\":\"json\"}");
      return;
    }
    const std::string start = "{\"callback\":" + std::to_string(id) + ",\"payload\":";
    std::string frame;
    frame.reserve(start.size() + text.size() + 1);
    frame += start;
    frame.append(text.data(), text.size());
    frame += '}';
    session->send_text(std::move(frame));
  }

 private:
  std::weak_ptr<WsSession> session_;
};

// Answers one call on the page's socket; a call dropped unanswered still
// gets an answer, so the page's promise does not wait forever.
class SocketResponder : public plugins::BytesResponder {
 public:
  SocketResponder(std::weak_ptr<WsSession> session, uint64_t call) : session_(std::move(session)), call_(call) {}
  ~SocketResponder() override {
    if (!settled_.exchange(true)) send(false, json_text(Json("The command ended without an answer.")));
  }
  void resolve(std::string json) override {
    if (!settled_.exchange(true)) send(true, std::move(json));
  }
  void reject(std::string json) override {
    if (!settled_.exchange(true)) send(false, std::move(json));
  }
  void resolve_bytes(std::string bytes) override {
    if (settled_.exchange(true)) return;
    auto session = session_.lock();
    if (!session) return;
    if (bytes.size() >= kParkBytes) {
      uint64_t n = session->park("application/octet-stream", std::move(bytes));
      session->send_text("{\"reply\":" + std::to_string(call_) + ",\"ok\":true,\"fetch\":" + std::to_string(n) +
                         ",\"kind\":\"bytes\"}");
      return;
    }
    std::string frame(5, '\0');
    frame[0] = 2;
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>((call_ >> (24 - 8 * i)) & 0xff);
    frame += bytes;
    session->send_binary(std::move(frame));
  }

 private:
  void send(bool ok, std::string json) {
    auto session = session_.lock();
    if (!session) return;
    if (json.size() >= kParkBytes) {
      uint64_t n = session->park("application/json", std::move(json));
      session->send_text("{\"reply\":" + std::to_string(call_) + ",\"ok\":" + (ok ? "true" : "false") +
                         ",\"fetch\":" + std::to_string(n) + ",\"kind\":\"json\"}");
      return;
    }
    // One buffer of the frame's size: the answer may carry a secret, and
    // no buffer it outgrows is left behind.
    const std::string start =
        "{\"reply\":" + std::to_string(call_) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
    std::string frame;
    frame.reserve(start.size() + std::max<size_t>(json.size(), 4) + 1);
    frame += start;
    frame += json.empty() ? std::string_view("null") : std::string_view(json);
    frame += '}';
    wipe(json);
    session->send_text(std::move(frame));
  }
  std::weak_ptr<WsSession> session_;
  uint64_t call_;
  std::atomic<bool> settled_{false};
};

void WsSession::run(http::request<http::string_body> req) {
  // No bound here: a frame past the limits is answered and its rest dropped
  // as it is read (see FrameReader).
  ws_.read_message_max(0);
  // Whole messages in one frame each: fragments of 4 KiB cost a large
  // channel message thousands of frame headers and write calls.
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    auto& server = *self->server_;
    {
      std::lock_guard lock(server.mutex);
      self->id = server.next_page++;
      server.sessions[self->id] = self;
    }
    self->page = std::make_shared<plugins::PageContext>(std::string(webui::app_config().window.label), true,
                                                        std::make_shared<SocketSink>(self));
    server.plugins->add_page(self->page);
    self->send_text("{\"page\":" + std::to_string(self->id) + "}");
    self->read();
  });
}

void WsSession::close() {
  if (closed_ && !page) return;
  closed_ = true;
  drop_unwritten();
  auto& server = *server_;
  {
    std::lock_guard lock(server.mutex);
    server.sessions.erase(id);
  }
  {
    std::lock_guard lock(parked_mutex_);
    for (uint64_t n : parked_)
      if (auto entry = server.parked.take(n)) wipe(entry->bytes);
    parked_.clear();
  }
  if (page) {
    server.plugins->remove_page(page.get());
    page->resources().clear();
    page.reset();
  }
}

void WsSession::drop_unwritten() noexcept {
  // A frame being written stays until its write ends: its bytes are the
  // write's buffer, and the write's end takes it out of the box.
  auto from = writing_ && !outbox_.empty() ? std::next(outbox_.begin()) : outbox_.begin();
  for (auto it = from; it != outbox_.end(); ++it) wipe(it->data);
  outbox_.erase(from, outbox_.end());
}

// A frame may carry secret values (a password typed in a page, a vault
// answer): each copy of it here is overwritten before it is freed, and the
// command wipes the arguments it was handed.
void WsSession::on_frame() {
  auto refuse = [this](const char* why) {
    log::warn(kTarget, std::string("closed a page's socket: ") + why);
    beast::error_code ignored;
    ws_.next_layer().next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
  };
  if (frame_.refused()) {
    // Past a limit: only the start of the head is left, enough to answer.
    HeadStart start = head_start(frame_.head_text());
    std::string sentence = start.cmd ? frame_.sentence(*start.cmd) : std::string();
    frame_.drop();
    if (!start.id || !start.cmd) return refuse("a frame past the limits that is not a call");
    return SocketResponder(weak_from_this(), *start.id).reject(json_text(Json(sentence)));
  }
  const bool binary = frame_.binary();
  std::string frame = frame_.take();
  Json head;
  struct Wiped {
    std::string& frame;
    Json& head;
    ~Wiped() {
      wipe_written(frame);
      json::wipe_strings(head);
    }
  } wiped{frame, head};
  std::string_view head_text = frame;
  uint32_t length = 0;
  if (binary) {
    if (frame.size() < 4) return refuse("a short frame");
    length = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
             (uint32_t(uint8_t(frame[2])) << 8) | uint8_t(frame[3]);
    if (frame.size() < 4 + uint64_t{length}) return refuse("a frame shorter than its header");
    head_text = head_text.substr(4, length);
  }
  // Depth, size and the number of values were checked as the frame arrived;
  // a text frame's own object adds one level to the arguments'.
  const size_t depth = binary ? json::kMaxDepth : json::kMaxDepth + 1;
  bool unpaired = false;
  if (auto parsed = json::parse(head_text, depth)) {
    head = std::move(parsed->value);
  } else if (auto repaired = without_lone_surrogates(head_text)) {
    // A JavaScript string may hold half of a surrogate pair, which JSON
    // carries as an escape but no UTF-8 text can: that call alone is
    // answered, the page's other calls go on.
    if (auto again = json::parse(*repaired, depth)) head = std::move(again->value);
    wipe(*repaired);
    unpaired = true;
  }
  if (!head.is_object() || !head.contains("id") || !head["id"].is_number_unsigned() || !head.contains("cmd") ||
      !head["cmd"].is_string())
    return refuse("a frame that is not a call");
  uint64_t call = head["id"].get<uint64_t>();
  std::string cmd = head["cmd"].get<std::string>();
  auto responder = std::make_shared<SocketResponder>(weak_from_this(), call);
  if (unpaired)
    return responder->reject(json_text(
        Json("The arguments of " + cmd + " hold text that is not valid Unicode (half of a surrogate pair).")));
  Result<Invocation> invocation = fail("");
  if (binary) {
    Headers headers;
    if (auto h = head.find("headers"); h != head.end() && h->is_object())
      for (auto it = h->begin(); it != h->end(); ++it)
        if (it->is_string()) headers.emplace_back(it.key(), it->get<std::string>());
    // The raw bytes stay where they arrived: the head is cut off in place.
    frame.erase(0, 4 + uint64_t{length});
    invocation =
        shell::make_invocation(std::move(cmd), "application/octet-stream", std::move(frame), std::move(headers));
  } else {
    // The arguments' text in secret pages, then once in a buffer of its
    // exact size, which the invocation overwrites once it parsed it.
    std::string args = "{}";
    if (auto a = head.find("args"); a != head.end()) {
      SecretString text = json::secret_dump(*a);
      args.assign(text.data(), text.size());
    }
    json::wipe_strings(head);
    head = Json();  // one parsed copy of the arguments at a time
    invocation = shell::make_invocation(std::move(cmd), "application/json", std::move(args), {});
  }
  if (!invocation) return responder->reject(json_text(Json(invocation.message())));
  invocation->responder = responder;
  invocation->channels = page ? page->sink() : nullptr;
  auto server = server_;
  auto page_now = page;
  server->post_main([server, page_now, inv = std::make_shared<Invocation>(std::move(*invocation))]() mutable {
    shell::route_invocation(server->app, std::move(*inv), server->plugins.get(), page_now, server->table());
  });
}

// One HTTP connection: static files, the login and the upgrade to a socket.
class HttpSession : public LoopbackSession, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Transport::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void start(std::shared_ptr<ConnectionAdmission::Ticket> ticket) override {
    ticket_ = std::move(ticket);
    read();
  }

  void close() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    ticket_.reset();
  }

  bool peer_has_spoken() override {
    return fw::peer_has_spoken(stream_.socket(), buffer_.size(), parser_ ? &*parser_ : nullptr);
  }

 private:
  void read() {
    if (ticket_) ticket_->idle();
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      if (self->ticket_) self->ticket_->busy();
      self->on_request(self->parser_->release());
    });
  }

  void respond(http::response<http::string_body> res, bool keep_alive) {
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(res));
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, size_t) {
      if (ec || !shared->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  void plain(const http::request<http::string_body>& req, http::status status, std::string text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    respond(std::move(res), req.keep_alive());
  }

  void on_request(http::request<http::string_body> req) {
    auto& server = *server_;
    const uint16_t port = server.bound;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    auto host = header(req, "Host");
    // Browsers name the port of a server that is not on port 80.
    if (!server.listener->host_allowed(host))
      return plain(req, http::status::forbidden, "This server answers only on its loopback address.");

    // A page of another origin (another port of this address is the same
    // site, so the cookie travels) gets nothing: no document, no script, no
    // socket, no parked message. Images, fonts, styles and media hold no
    // secret, and sandboxed frames of our own pages (an opaque origin) load
    // them.
    const bool passive = passive_destination(header(req, "Sec-Fetch-Dest")) && !path.starts_with(kMessagePath);
    if (!passive &&
        (!fetch_site_allowed(header(req, "Sec-Fetch-Site")) || !server.listener->origin_allowed(header(req, "Origin"))))
      return plain(req, http::status::forbidden, "This server answers only its own pages.");

    if (req.method() == http::verb::get && path == kLoginPath) {
      std::string token = query_value(target, "token");
      if (!shell::key_matches(server.config.key, std::string_view(token)))
        return plain(req, http::status::forbidden, "This login address is not the one Fennowick printed.");
      if (ticket_) ticket_->authorised();
      http::response<http::string_body> res{http::status::see_other, req.version()};
      res.set(http::field::location, "/");
      res.set(http::field::set_cookie,
              cookie_name(port) + "=" + server.config.key + "; Path=/; HttpOnly; SameSite=Strict");
      return respond(std::move(res), req.keep_alive());
    }
    if (!server.authorised(req))
      return plain(req, http::status::forbidden,
                   "Open the login address that Fennowick printed when it started with --dev-transport.");
    if (ticket_) ticket_->authorised();

    if (websocket::is_upgrade(req)) {
      // Browsers always name the page that opens a socket: one without an
      // Origin is not one of ours.
      auto origin = header(req, "Origin");
      if (path != kSocketPath || !origin || !server.listener->origin_allowed(origin))
        return plain(req, http::status::forbidden, "This socket is for the application's own pages.");
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_, std::move(ticket_))->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return plain(req, http::status::method_not_allowed, "Only pages and files are served here.");

    if (path.starts_with(kMessagePath)) {
      uint64_t n = 0;
      std::string_view digits = path.substr(kMessagePath.size());
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      std::optional<shell::MessageStore::Entry> entry;
      if (error == std::errc() && end == digits.data() + digits.size()) entry = server.parked.take(n);
      if (!entry) return plain(req, http::status::not_found, "This message was fetched already, or never parked.");
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, entry->content_type);
      res.body() = std::move(entry->bytes);
      return respond(std::move(res), req.keep_alive());
    }
    auto dest = header(req, "Sec-Fetch-Dest");
    if (path == kRuntimePath) {
      // The runtime is for the application's own top-level pages.
      if (dest && *dest != "script") return plain(req, http::status::forbidden, "Not for this request.");
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      // The runtime carries no key: the socket is authorised by the cookie
      // and its origin when it opens.
      res.body() = shell::page_runtime("", shell::RuntimeTransport::Socket);
      return respond(std::move(res), req.keep_alive());
    }

    auto served = server.asset(std::string(path));
    std::string mime = served ? served->mime : "text/html";
    std::string body = served ? served->bytes : fallback_page();
    http::response<http::string_body> res{http::status::ok, req.version()};
    if (shell::is_html(mime)) {
      res.set("Content-Security-Policy", shell::document_policy("http://127.0.0.1:" + std::to_string(port), path));
      // Only a top-level document gets the runtime; frames get none.
      if (!dest || *dest == "document") body = with_runtime_tag(std::move(body));
    }
    res.set(http::field::content_type, mime);
    res.body() = req.method() == http::verb::head ? std::string() : std::move(body);
    respond(std::move(res), req.keep_alive());
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Transport::Impl> server_;
  std::shared_ptr<ConnectionAdmission::Ticket> ticket_;
};

Transport::Transport(App& app, std::shared_ptr<plugins::PluginHost> plugins, Config config)
    : impl_(std::make_shared<Impl>(app, std::move(plugins), std::move(config))) {}

Transport::~Transport() { stop(); }

Result<uint16_t> Transport::start() {
  const uint16_t wanted = impl_->config.port;
  // Browsers name the port of a server that is not on port 80.
  const LoopbackOptions options{.port = wanted, .form = LoopbackPort::Own};
  FW_TRY(impl_->listener, LoopbackListener::bind(options, [wanted](const beast::error_code& ec) {
           return "The development transport could not listen on 127.0.0.1:" + std::to_string(wanted) + ": " +
                  error_code_text(ec) + ".";
         }));
  impl_->bound = impl_->listener->port();
  impl_->listener->start([weak = std::weak_ptr<Impl>(impl_)](tcp::socket socket) -> std::shared_ptr<LoopbackSession> {
    auto server = weak.lock();
    if (!server) return nullptr;
    return std::make_shared<HttpSession>(std::move(socket), std::move(server));
  });
  return impl_->bound.load();
}

void Transport::stop() {
  if (impl_ && impl_->listener) impl_->listener->stop();
}

uint16_t Transport::port() const { return impl_->bound; }

std::string Transport::login_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->bound.load()) + std::string(kLoginPath) +
         "?token=" + impl_->config.key;
}

size_t Transport::page_count() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(
      std::count_if(impl_->sessions.begin(), impl_->sessions.end(), [](const auto& s) { return !s.second.expired(); }));
}

}  // namespace fw::devtransport
