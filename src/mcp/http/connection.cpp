#include "mcp/http/connection.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace fw::mcp::http {

namespace asio = boost::asio;
using boost::system::error_code;

Response make_response(const Request& request, beast_http::status status, std::string_view content_type,
                       std::string body) {
  Response res{status, request.version()};
  res.set(beast_http::field::content_type, to_beast(content_type));
  res.keep_alive(request.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Connection::Connection(asio::ip::tcp::socket socket, Handler handler, const Limits& limits)
    : socket_(std::move(socket)),
      handler_(std::move(handler)),
      limits_(limits),
      read_timer_(socket_.get_executor()),
      keep_alive_timer_(socket_.get_executor()) {}

void Connection::start(std::shared_ptr<ConnectionAdmission::Ticket> ticket) {
  ticket_ = std::move(ticket);
  read_request();
}

void Connection::authorised() {
  if (ticket_) ticket_->authorised();
}

void Connection::read_request() {
  if (closed_) return;
  if (ticket_) ticket_->idle();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.header_limit));
  parser_->body_limit(limits_.body_limit);
  arm_read_timer(limits_.head_timeout);
  beast_http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, size_t) { self->on_header(ec); });
}

void Connection::arm_read_timer(std::chrono::milliseconds timeout) {
  read_timer_.expires_after(timeout);
  read_timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->close();
  });
}

// A client that asks before sending its body (curl does for larger ones) is
// told to go on, rather than left to wait.
void Connection::on_header(error_code ec) {
  if (closed_) return;
  if (ec) {
    on_request(ec);
    return;
  }
  if (parser_->is_done()) {
    on_request(ec);
    return;
  }
  auto expect = parser_->get()[beast_http::field::expect];
  if (expect.size() == 12 && boost::beast::iequals(expect, "100-continue") && parser_->get().version() >= 11)
    queue("HTTP/1.1 100 Continue\r\n\r\n");
  arm_read_timer(limits_.read_timeout);
  beast_http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](error_code read_ec, size_t) { self->on_request(read_ec); });
}

void Connection::on_request(error_code ec) {
  read_timer_.cancel();
  if (closed_) return;
  if (ec) {
    refuse_unreadable(ec);
    return;
  }
  Request request = parser_->release();
  parser_.reset();
  if (ticket_) ticket_->busy();
  keep_alive_request_ = request.keep_alive();
  chunked_ = request.version() >= 11;
  handler_(shared_from_this(), std::move(request));
}

// A request over the limits gets its status before the connection closes;
// anything else unreadable (the peer left, malformed HTTP) just closes.
void Connection::refuse_unreadable(error_code ec) {
  beast_http::status status;
  if (ec == beast_http::error::body_limit) {
    status = beast_http::status::payload_too_large;
  } else if (ec == beast_http::error::header_limit) {
    status = beast_http::status::request_header_fields_too_large;
  } else {
    close();
    return;
  }
  Request stub;
  stub.version(11);
  stub.keep_alive(false);
  Response res = make_response(stub, status, "text/plain", std::string(beast_http::obsolete_reason(status)));
  close_after_write_ = true;
  std::ostringstream os;
  os << res;
  queue(os.str());
}

void Connection::respond(Response response) {
  if (closed_) return;
  if (!keep_alive_request_) response.keep_alive(false);
  std::ostringstream os;
  os << response;
  if (!response.keep_alive()) close_after_write_ = true;
  queue(os.str());
  after_answer();
}

void Connection::open_stream(std::vector<std::pair<std::string, std::string>> headers) {
  if (closed_) return;
  std::string head = chunked_ ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
  head += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (chunked_) {
    head += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive_request_) head += "Connection: close\r\n";
  } else {
    // Without chunks the stream's end is the connection's end.
    head += "Connection: close\r\n";
  }
  head += "\r\n";
  streaming_ = true;
  // Nothing else need hold a connection whose answer is still coming.
  streaming_self_ = shared_from_this();
  queue(std::move(head));
  arm_keep_alive();
  watch_peer();
}

namespace {
std::string chunk(std::string_view data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out.append(data);
  out += "\r\n";
  return out;
}
}  // namespace

void Connection::send_event(std::string_view data) {
  if (closed_ || !streaming_) return;
  std::string event = "event: message\ndata: ";
  event.append(data);
  event += "\n\n";
  queue(chunked_ ? chunk(event) : std::move(event));
}

void Connection::end_stream() {
  if (closed_ || !streaming_) return;
  streaming_ = false;
  stream_dropped_ = nullptr;
  keep_alive_timer_.cancel();
  auto keep = std::move(streaming_self_);
  if (chunked_) {
    queue("0\r\n\r\n");
    if (!keep_alive_request_) close_after_write_ = true;
  } else {
    close_after_write_ = true;
  }
  after_answer();
}

void Connection::arm_keep_alive() {
  keep_alive_timer_.expires_after(limits_.keep_alive);
  keep_alive_timer_.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_ || !self->streaming_) return;
    constexpr std::string_view kComment = ": keep-alive\n\n";
    self->queue(self->chunked_ ? chunk(kComment) : std::string(kComment));
    self->arm_keep_alive();
  });
}

// While a stream is open the peer sends nothing; a readable socket means it
// left (or sent the next request early, which is kept for later). Only a
// wait is pending, never a read, so the next request's read may start at any
// time; a wait that fires after its stream ended does nothing, and one that
// fires during a later stream reads without blocking.
void Connection::watch_peer() {
  if (watching_peer_) return;
  watching_peer_ = true;
  socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    self->watching_peer_ = false;
    if (ec || self->closed_ || !self->streaming_) return;
    error_code read_ec;
    self->socket_.non_blocking(true, read_ec);
    auto space = self->buffer_.prepare(4096);
    size_t n = self->socket_.read_some(space, read_ec);
    if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) {
      self->watch_peer();
      return;
    }
    if (read_ec || n == 0) {
      self->close();
      return;
    }
    self->buffer_.commit(n);
    // Requests sent ahead are kept for after the stream, up to what one
    // request may hold; beyond that the peer waits.
    if (self->buffer_.size() < self->limits_.header_limit + self->limits_.body_limit) self->watch_peer();
  });
}

void Connection::after_answer() {
  if (closed_ || close_after_write_) return;
  read_request();
}

void Connection::queue(std::string bytes) {
  if (closed_) return;
  outbox_.push_back(std::move(bytes));
  if (!writing_) write_next();
}

void Connection::write_next() {
  if (closed_) return;
  if (outbox_.empty()) {
    writing_ = false;
    if (close_after_write_) {
      error_code ignored;
      socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      close();
    }
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(outbox_.front()), [self = shared_from_this()](error_code ec, size_t) {
    if (ec) {
      self->close();
      return;
    }
    self->outbox_.pop_front();
    self->write_next();
  });
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  streaming_ = false;
  auto keep = std::move(streaming_self_);
  read_timer_.cancel();
  keep_alive_timer_.cancel();
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  ticket_.reset();
  auto callbacks = std::move(close_callbacks_);
  close_callbacks_.clear();
  if (auto dropped = std::move(stream_dropped_)) dropped();
  for (auto& callback : callbacks) callback();
}

}  // namespace fw::mcp::http
