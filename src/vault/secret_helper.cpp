#include "vault/secret_helper.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "app/cancellation.hpp"
#include "app/io.hpp"
#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "app/loopback_listener.hpp"
#include "app/paths.hpp"
#include "app/runtime.hpp"
#include "base/os_error.hpp"
#include "base/secret_compare.hpp"
#include "vault/base64.hpp"
#include "vault/cli_link.hpp"
#include "vault/helper_files.hpp"
#include "vault/helper_http.hpp"
#include "vault/secure_random.hpp"
#include "vault/terminal_request.hpp"

namespace fw::vault {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kTarget = "fennowick::vault::secret_helper";

// Bounds of the server: the time a request's head may take to arrive (from
// the connection's start or the previous answer), and the time for its body
// and for writing an answer. Slots are given by ConnectionAdmission.
constexpr std::chrono::seconds kHeadTimeout{10};
constexpr std::chrono::seconds kReadTimeout{60};

// One connection: reads a request's header, checks it, reads its body,
// hands the JSON to the request handler on a worker thread and writes the
// answer. Everything but the handler runs on the io_context.
class Session : public LoopbackSession, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, App& app, std::shared_ptr<const std::string> token,
          std::shared_ptr<const LoopbackListener> listener)
      : stream_(std::move(socket)), app_(app), token_(std::move(token)), listener_(std::move(listener)) {}

  void start(std::shared_ptr<ConnectionAdmission::Ticket> ticket) override {
    ticket_ = std::move(ticket);
    read_header();
  }

  // What the connection read may have been a secret (a value to save).
  ~Session() { wipe_read_buffer(); }

  // Ends the connection at once, whatever it is doing.
  void close() override {
    if (closed_) return;
    closed_ = true;
    if (abandoned_) abandoned_->cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
    ticket_.reset();
  }

  bool peer_has_spoken() override {
    return body_.has_value() || fw::peer_has_spoken(stream_.socket(), buffer_.size(), header_ ? &*header_ : nullptr);
  }

 private:
  void read_header() {
    if (closed_) return;
    if (ticket_) ticket_->idle();
    header_.emplace();
    // The length is judged only once path and token passed.
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    body_.reset();
    stream_.expires_after(kHeadTimeout);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  static std::optional<std::string_view> field(const http::request_header<>& h, http::field name) {
    auto it = h.find(name);
    if (it == h.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
  }

  void on_header(beast::error_code ec) {
    if (ec || closed_) return close();
    if (ticket_) ticket_->busy();
    const auto& h = header_->get();
    version_ = h.version();
    if (!helper_path_ok(std::string_view(h.target().data(), h.target().size())))
      return respond(http::status::not_found, refusal("Not found."), false);
    if (!listener_->host_allowed(field(h, http::field::host)) ||
        !listener_->origin_allowed(field(h, http::field::origin)))
      return respond(http::status::forbidden, refusal("Only programs on this computer may use terminal access."),
                     false);
    if (!bearer_matches(field(h, http::field::authorization), *token_))
      return respond(http::status::unauthorized, refusal("Wrong token."), false);
    if (auto length = header_->content_length(); length && *length > kHelperBodyLimit)
      return respond(http::status::payload_too_large, refusal("Request too large."), false);
    body_.emplace(std::move(*header_));
    body_->body_limit(kHelperBodyLimit);
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code body_ec, size_t) { self->on_body(body_ec); });
  }

  void on_body(beast::error_code ec) {
    if (closed_) return;
    if (ec == beast::error::timeout) return close();
    if (ec) return respond(http::status::payload_too_large, refusal("Request too large."), false);
    // A whole request with the right token: the connection is proven, and
    // the handler may wait for the user as long as it needs.
    if (ticket_) ticket_->authorised();
    stream_.expires_never();
    const bool keep_alive = body_->get().keep_alive();
    auto doc = json::parse(body_->get().body());
    wipe(body_->get().body());
    wipe_read_buffer();
    if (!doc) {
      // A syntax error is a description with its place; other refusals
      // (nesting too deep) are sentences of their own.
      std::string reason = doc.message();
      if (!reason.ends_with('.')) reason = "The request is not valid JSON: " + reason + ".";
      return respond(http::status::bad_request, refusal(reason), keep_alive);
    }
    auto value = std::make_shared<Json>(std::move(doc->value));
    // A client that leaves while its request waits (for the user, most
    // often) abandons it: what the window shows for it is withdrawn and
    // nothing is done.
    abandoned_ = std::make_shared<CancellationToken>();
    watch_peer();
    const bool started = runtime::spawn([self = shared_from_this(), value, keep_alive, abandoned = abandoned_] {
      Result<Json> answer = [&] {
        CallCancellationScope scope(abandoned.get());
        return handle_terminal_request(*value, self->app_);
      }();
      json::wipe_strings(*value);
      Json body = answer ? std::move(*answer) : refusal(answer.message());
      asio::post(self->stream_.get_executor(), [self, body = std::move(body), keep_alive]() mutable {
        self->abandoned_.reset();
        self->respond(http::status::ok, std::move(body), keep_alive);
      });
    });
    if (!started) {
      abandoned_.reset();
      respond(http::status::ok, refusal(runtime::thread_refused_text()), keep_alive);
    }
  }

  // While a request is served the client sends nothing: a readable socket
  // that holds no byte means it closed (a byte is the next request, read
  // after the answer).
  void watch_peer() {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->abandoned_) return;
      char byte;
      const ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return self->watch_peer();
      self->abandoned_->cancel();
      self->close();
    });
  }

  static Json refusal(const std::string& sentence) {
    Json j;
    j["error"] = sentence;
    return j;
  }

  // Clears the bytes read so far (the reader keeps none it still needs
  // once a request's body was read).
  void wipe_read_buffer() noexcept {
    buffer_.consume(buffer_.size());
    auto whole = buffer_.prepare(buffer_.capacity());
    wipe_bytes(whole.data(), whole.size());
  }

  // Writes the JSON answer, which may carry secret values: its text is
  // written in secret pages and the value is wiped. The connection stays
  // open only for a request that was read whole and asked for it.
  void respond(http::status status, Json body, bool keep_alive) {
    if (closed_) return;
    using SecretBody = http::basic_string_body<char, std::char_traits<char>, SecretAllocator<char>>;
    auto res = std::make_shared<http::response<SecretBody>>(status, version_);
    res->set(http::field::content_type, "application/json");
    res->keep_alive(keep_alive);
    res->body() = json::secret_dump(body);
    json::wipe_strings(body);
    res->prepare_payload();
    stream_.expires_after(kReadTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) mutable {
      // The answer is cleared before the client can see the connection end.
      const bool stay_open = !ec && res->keep_alive();
      res.reset();
      if (!stay_open) return self->close();
      self->read_header();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  unsigned version_ = 11;
  App& app_;
  std::shared_ptr<const std::string> token_;
  std::shared_ptr<const LoopbackListener> listener_;
  std::shared_ptr<ConnectionAdmission::Ticket> ticket_;
  // The token of the request being served, if any.
  std::shared_ptr<CancellationToken> abandoned_;
  bool closed_ = false;
};

// The listener's failure in the system's words (Boost's own wording for
// errors of its other kinds stays out of it) and what to do about it.
std::string cannot_listen(const beast::error_code& ec) {
  const bool system =
      ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category();
  return "Cannot listen on 127.0.0.1: " + (system ? errno_text(ec.value()) : std::string("the system refused a port")) +
         ". Close some programs or restart Fennowick, then turn terminal access on again.";
}

}  // namespace

TerminalAccess::~TerminalAccess() { stop(); }

bool TerminalAccess::running() const {
  std::lock_guard lock(mutex_);
  return listener_ != nullptr;
}

Status TerminalAccess::listen(App& app) {
  FW_TRY(fs::path data_dir, paths::data_dir());
  std::lock_guard start(start_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (listener_) return {};
  }
  FW_TRY(std::shared_ptr<LoopbackListener> listener, LoopbackListener::bind({}, cannot_listen));
  const uint16_t port = listener->port();
  auto token = std::make_shared<const std::string>(base64url_encode(random_bytes(32)));
  Info info{port, *token, static_cast<uint32_t>(::getpid())};
  // Never started, the listener closes as it goes.
  FW_TRY_STATUS(write_private_file(data_dir / kHelperFile, info_json(info)));
  log::info(kTarget, "Secret Vault terminal helper listening on 127.0.0.1:" + std::to_string(port));
  listener->start([&app, token, weak = std::weak_ptr<const LoopbackListener>(listener)](
                      tcp::socket socket) -> std::shared_ptr<LoopbackSession> {
    auto owner = weak.lock();
    if (!owner) return nullptr;
    return std::make_shared<Session>(std::move(socket), app, token, std::move(owner));
  });
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  data_dir_ = std::move(data_dir);
  return {};
}

void TerminalAccess::stop() {
  std::shared_ptr<LoopbackListener> listener;
  fs::path data_dir;
  {
    // A start under way finishes first. The lock is not held while the
    // listener closes, which waits for the io thread: a stop on that thread
    // (at a signal) must not wait for this one.
    std::lock_guard start(start_mutex_);
    std::lock_guard lock(mutex_);
    listener = std::move(listener_);
    listener_ = nullptr;
    data_dir = std::move(data_dir_);
  }
  if (!listener) return;
  // Connections already accepted finish on their own.
  listener->stop();
  // The file of a server started since names another port.
  if (auto info = read_helper_file(data_dir);
      info && info->pid == static_cast<uint32_t>(::getpid()) && info->port == listener->port())
    remove_helper_file_if_same(data_dir, *info);
}

Status secret_helper_start(App& app) {
  FW_TRY(fs::path data_dir, paths::data_dir());
  if (auto stale = read_helper_file(data_dir)) {
    if (stale->pid == static_cast<uint32_t>(::getpid()) ||
        !loopback_port_answers(stale->port, std::chrono::milliseconds(300)))
      remove_helper_file_if_same(data_dir, *stale);
  }
  ::unlink((data_dir / kHelperTemp).c_str());
  std::error_code ec;
  auto marker = fs::symlink_status(data_dir / kMarkerFile, ec);
  if (ec || marker.type() == fs::file_type::not_found) {
    // The user's own link to this executable asks for the terminal client,
    // so access is turned on as the switch in the window would.
    if (!cli_link_is_current()) return {};
    FW_TRY_STATUS(write_private_file(data_dir / kMarkerFile, ""));
  }
  return app.state().get<TerminalAccess>().listen(app);
}

Status set_terminal_access(App& app, bool on) {
  FW_TRY(fs::path data_dir, paths::data_dir());
  if (on) {
    FW_TRY_STATUS(write_private_file(data_dir / kMarkerFile, ""));
    return app.state().get<TerminalAccess>().listen(app);
  }
  ::unlink((data_dir / kMarkerFile).c_str());
  app.state().get<TerminalAccess>().stop();
  return {};
}

}  // namespace fw::vault
