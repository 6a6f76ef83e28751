#include "mcp/http/endpoint.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <vector>

#include "app/io.hpp"
#include "mcp/http/checks.hpp"
#include "mcp/http/streamable_http.hpp"

namespace fw::mcp::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

class McpEndpoint : public std::enable_shared_from_this<McpEndpoint> {
 public:
  explicit McpEndpoint(tcp::acceptor acceptor, uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port), retry_timer_(runtime::io()) {}

  uint16_t port() const { return port_; }

  void start(std::shared_ptr<McpServer> server, std::shared_ptr<const std::string> token, Limits limits) {
    service_ = std::make_shared<StreamableHttpService>(std::move(server), limits, port_);
    token_ = std::move(token);
    limits_ = limits;
    admission_ = std::make_unique<ConnectionAdmission>(limits.max_unproven);
    accept();
  }

  // Closes the listener and every connection, and ends every session. Runs
  // on the io thread.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    auto open = std::move(connections_);
    connections_.clear();
    for (auto& weak : open)
      if (auto connection = weak.lock()) connection->close();
    if (service_) service_->shutdown();
    service_.reset();
  }

 private:
  // Accepts at once while there is room, which is missing only while every
  // slot the process may give is busy serving.
  void accept() {
    if (stopped_) return;
    if (!admission_->has_room()) {
      admission_->when_room([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->accept();
      });
      return;
    }
    acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (self->stopped_) return;
      if (ec) {
        // A lasting failure (out of file handles) must not spin the loop.
        self->retry_timer_.expires_after(std::chrono::milliseconds(100));
        self->retry_timer_.async_wait([self](error_code wait_ec) {
          if (!wait_ec) self->accept();
        });
        return;
      }
      self->admit(std::move(socket));
      self->accept();
    });
  }

  void admit(tcp::socket socket) {
    std::erase_if(connections_, [](const std::weak_ptr<Connection>& weak) {
      auto connection = weak.lock();
      return !connection || !connection->is_open();
    });
    std::weak_ptr<McpEndpoint> weak_self = weak_from_this();
    auto connection = std::make_shared<Connection>(
        std::move(socket),
        [weak_self](const std::shared_ptr<Connection>& served, Request&& request) {
          if (auto self = weak_self.lock()) self->serve_mcp_connection(served, std::move(request));
        },
        limits_);
    std::weak_ptr<Connection> weak_connection = connection;
    auto ticket = admission_->admit([weak_connection] {
      if (auto victim = weak_connection.lock()) victim->close();
    });
    connections_.push_back(connection);
    connection->start(std::move(ticket));
  }

  // The path first (whatever the token), then the bearer token; only then
  // does the transport see the request.
  void serve_mcp_connection(const std::shared_ptr<Connection>& connection, Request&& request) {
    if (stopped_ || !service_) {
      connection->close();
      return;
    }
    if (target_path(to_std(request.target())) != kEndpointPath) {
      connection->respond(
          make_response(request, beast_http::status::not_found, "text/plain", std::string(kNotFoundText)));
      return;
    }
    std::optional<std::string_view> authorization;
    if (auto it = request.find(beast_http::field::authorization); it != request.end())
      authorization = std::string_view(it->value().data(), it->value().size());
    if (!authorization_matches(authorization, *token_)) {
      connection->respond(
          make_response(request, beast_http::status::unauthorized, "text/plain", std::string(kUnauthorizedText)));
      return;
    }
    connection->authorised();
    service_->handle(connection, std::move(request));
  }

  tcp::acceptor acceptor_;
  uint16_t port_;
  asio::steady_timer retry_timer_;
  std::shared_ptr<StreamableHttpService> service_;
  std::shared_ptr<const std::string> token_;
  Limits limits_;
  std::unique_ptr<ConnectionAdmission> admission_;
  std::vector<std::weak_ptr<Connection>> connections_;
  bool stopped_ = false;
};

Result<std::shared_ptr<McpEndpoint>> bind_mcp_endpoint(uint16_t port) {
  auto& io = runtime::io();
  tcp::acceptor acceptor(io);
  error_code ec;
  const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
  auto cannot_listen = [&](const error_code& error) {
    return fail("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  };
  acceptor.open(where.protocol(), ec);
  if (ec) return cannot_listen(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return cannot_listen(ec);
  acceptor.bind(where, ec);
  if (ec) return cannot_listen(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return cannot_listen(ec);
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return std::make_shared<McpEndpoint>(std::move(acceptor), local.port());
}

uint16_t endpoint_port(const McpEndpoint& endpoint) { return endpoint.port(); }

void start_mcp_endpoint(const std::shared_ptr<McpEndpoint>& endpoint, std::shared_ptr<McpServer> server,
                        std::shared_ptr<const std::string> token,
                        const std::shared_ptr<CancellationToken>& cancellation, Limits limits) {
  auto& io = runtime::io();
  asio::post(io, [endpoint, server = std::move(server), token = std::move(token), limits] {
    endpoint->start(server, token, limits);
  });
  cancellation->on_cancel([endpoint] {
    auto& stop_io = runtime::io();
    if (stop_io.get_executor().running_in_this_thread()) {
      endpoint->stop();
      return;
    }
    // Wait for the listener to close, so the port is free and nothing more
    // is accepted when cancel() returns. The wait is long enough for an io
    // thread held up on a loaded machine, and bounded only so that a caller
    // the io thread itself waits for cannot hang the program.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(stop_io, [endpoint, done] {
      endpoint->stop();
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(30));
  });
}

}  // namespace fw::mcp::http
