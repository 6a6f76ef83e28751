#pragma once
// One HTTP/1 connection of the MCP endpoint. Reads requests one after the
// other (persistent connections), hands each to the endpoint's handler, and
// writes either a complete response or an event stream (text/event-stream)
// that stays open until the handler ends it. Lives on the io_context thread:
// every member function must be called there.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/admission.hpp"
#include "app/loopback_listener.hpp"

namespace fw::mcp::http {

namespace beast_http = boost::beast::http;
using Request = beast_http::request<beast_http::string_body>;
using Response = beast_http::response<beast_http::string_body>;

// Beast (Boost 1.74) speaks boost::string_view; these cross over.
inline std::string_view to_std(boost::beast::string_view s) { return {s.data(), s.size()}; }
inline boost::beast::string_view to_beast(std::string_view s) { return {s.data(), s.size()}; }

// Bounds that keep one client from taking the process's memory or sockets.
struct Limits {
  size_t header_limit = 16 * 1024;
  size_t body_limit = 8 * 1024 * 1024;
  // Connections that have not yet shown the token, held at once; beyond
  // that a new one takes the slot of the oldest (ConnectionAdmission).
  size_t max_unproven = ConnectionAdmission::kMaxUnproven;
  // Working sessions (those that have asked for the tools or called one),
  // held at once; a new session never ends one of them.
  size_t max_sessions = 64;
  // Sessions between their initialize and their first tools/list or
  // tools/call, held at once; beyond that a new one ends the one among them
  // unused the longest.
  size_t max_handshakes = 1024;
  // How long a working session that never opened an event stream, with no
  // request running, must have been silent before a session that starts
  // working may take its place (its client is gone); one whose stream has
  // closed may give way at once.
  std::chrono::milliseconds session_idle = std::chrono::minutes(10);
  // A comment line on every open event stream at this interval.
  std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
  // Time allowed for a request head to arrive, counted from the connection's
  // start or the previous answer: an idle connection holds a slot no longer.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // Time allowed for a request's body to arrive after its head.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
};

// A plain response: status, Content-Type and body.
Response make_response(const Request& request, beast_http::status status, std::string_view content_type,
                       std::string body);

class Connection : public LoopbackSession, public std::enable_shared_from_this<Connection> {
 public:
  using Handler = std::function<void(const std::shared_ptr<Connection>&, Request&&)>;

  Connection(boost::asio::ip::tcp::socket socket, Handler handler, const Limits& limits);

  // Starts reading; the ticket is the connection's slot, given up when it
  // closes.
  void start(std::shared_ptr<ConnectionAdmission::Ticket> ticket) override;

  // The current request carried the right token: the connection is proven.
  void authorised();

  // Answers the current request; the connection then reads the next one
  // (or closes, when the request asked for that).
  void respond(Response response);

  // Answers the current request with an event stream; `headers` are added
  // to the status line's headers.
  void open_stream(std::vector<std::pair<std::string, std::string>> headers);
  // Sends one message event (one JSON text on one line).
  void send_event(std::string_view data);
  // Finishes the stream; the connection then reads the next request.
  void end_stream();
  bool streaming() const { return streaming_; }

  // Drops the connection at once, mid-request or mid-stream.
  void close() override;
  bool peer_has_spoken() override {
    return fw::peer_has_spoken(socket_, buffer_.size(), parser_ ? &*parser_ : nullptr);
  }
  bool is_open() const { return !closed_; }

  // Called once when the connection closes, for whatever reason.
  void on_close(std::function<void()> callback) { close_callbacks_.push_back(std::move(callback)); }

  // Called once if the connection closes while the current event stream is
  // open: the request it answers was abandoned. Forgotten when the stream
  // ends.
  void on_stream_dropped(std::function<void()> callback) { stream_dropped_ = std::move(callback); }

 private:
  void read_request();
  void arm_read_timer(std::chrono::milliseconds timeout);
  void on_header(boost::system::error_code ec);
  void on_request(boost::system::error_code ec);
  void refuse_unreadable(boost::system::error_code ec);
  void queue(std::string bytes);
  void write_next();
  void after_answer();
  void arm_keep_alive();
  void watch_peer();

  boost::asio::ip::tcp::socket socket_;
  Handler handler_;
  Limits limits_;
  boost::beast::flat_buffer buffer_;
  std::optional<beast_http::request_parser<beast_http::string_body>> parser_;
  boost::asio::steady_timer read_timer_;
  boost::asio::steady_timer keep_alive_timer_;

  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool closed_ = false;
  bool close_after_write_ = false;
  // The current request's answer is an open event stream.
  bool streaming_ = false;
  bool chunked_ = true;
  bool keep_alive_request_ = true;
  bool watching_peer_ = false;
  // Held while an event stream is open.
  std::shared_ptr<Connection> streaming_self_;
  std::vector<std::function<void()>> close_callbacks_;
  std::function<void()> stream_dropped_;
  std::shared_ptr<ConnectionAdmission::Ticket> ticket_;
};

}  // namespace fw::mcp::http
