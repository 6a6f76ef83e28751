/*
 * Accepts loopback connections and lets a request through to the MCP transport once its path and
 * bearer token match. An endpoint is made in two steps: binding gives it a listener, and starting,
 * posted to the io thread, gives it the service, token and limits. From then on each accepted
 * socket becomes a Connection whose requests come back through a callback to the checks here.
 * Listener and connection callbacks hold the endpoint weakly, so neither keeps it alive.
 * Cancelling runs the stop on the io thread too, which is why the shared state has no lock.
 */
#include "mcp/http/endpoint.hpp"

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <vector>

#include "app/io.hpp"
#include "app/loopback_listener.hpp"
#include "base/secret_compare.hpp"
#include "mcp/http/checks.hpp"
#include "mcp/http/streamable_http.hpp"

namespace fw::mcp::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

class McpEndpoint : public std::enable_shared_from_this<McpEndpoint> {
 public:
  explicit McpEndpoint(std::shared_ptr<LoopbackListener> listener) : listener_(std::move(listener)) {}

  uint16_t port() const { return listener_->port(); }

  void start(std::shared_ptr<McpServer> server, std::shared_ptr<const std::string> token, Limits limits) {
    // The port is read back from the listener, so after a bind to port 0 the service still learns
    // the number the system chose. Service, token and limits are set before the listener starts,
    // because the first connection needs them.
    service_ = std::make_shared<StreamableHttpService>(std::move(server), limits, port());
    token_ = std::move(token);
    limits_ = limits;
    listener_->start(
        [weak_self = weak_from_this()](tcp::socket socket) -> std::shared_ptr<LoopbackSession> {
          auto self = weak_self.lock();
          return self ? self->connect(std::move(socket)) : nullptr;
        },
        limits.max_unproven);
  }

  // Closes the listener and every connection, and ends every session. Runs
  // on the io thread.
  void stop() {
    // A second stop does nothing, and connect() and serve_mcp_connection() turn away whatever
    // arrives late.
    if (stopped_) return;
    stopped_ = true;
    listener_->stop();
    // The list is moved out first, so nothing that close() sets off can change the vector being
    // walked.
    auto open = std::move(connections_);
    connections_.clear();
    for (auto& weak : open)
      if (auto connection = weak.lock()) connection->close();
    // The service is null when the stop comes before the start has run.
    if (service_) service_->shutdown();
    service_.reset();
  }

 private:
  std::shared_ptr<Connection> connect(tcp::socket socket) {
    if (stopped_) return nullptr;
    // Expired and closed connections are dropped at each accept, so the list does not grow with
    // every client that ever connected.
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
    connections_.push_back(connection);
    return connection;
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
    // A missing header stays nullopt, distinct from an empty value. The view points into the
    // request, so it must be used before the request is moved on to the service.
    std::optional<std::string_view> authorization;
    if (auto it = request.find(beast_http::field::authorization); it != request.end())
      authorization = std::string_view(it->value().data(), it->value().size());
    if (!bearer_matches(authorization, *token_)) {
      connection->respond(
          make_response(request, beast_http::status::unauthorized, "text/plain", std::string(kUnauthorizedText)));
      return;
    }
    connection->authorised();
    service_->handle(connection, std::move(request));
  }

  std::shared_ptr<LoopbackListener> listener_;
  std::shared_ptr<StreamableHttpService> service_;
  std::shared_ptr<const std::string> token_;
  Limits limits_;
  std::vector<std::weak_ptr<Connection>> connections_;
  bool stopped_ = false;
};

Result<std::shared_ptr<McpEndpoint>> bind_mcp_endpoint(uint16_t port) {
  FW_TRY(auto listener, LoopbackListener::bind({.port = port}, [port](const error_code& error) {
           return "Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message();
         }));
  // The endpoint has to be owned by a shared_ptr, since start() and connect() call
  // weak_from_this().
  return std::make_shared<McpEndpoint>(std::move(listener));
}

uint16_t endpoint_port(const McpEndpoint& endpoint) { return endpoint.port(); }

void start_mcp_endpoint(const std::shared_ptr<McpEndpoint>& endpoint, std::shared_ptr<McpServer> server,
                        std::shared_ptr<const std::string> token,
                        const std::shared_ptr<CancellationToken>& cancellation, Limits limits) {
  auto& io = runtime::io();
  // Queued before the cancel handler is registered, so a stop posted by a cancel from another
  // thread stands behind the start.
  asio::post(io, [endpoint, server = std::move(server), token = std::move(token), limits] {
    endpoint->start(server, token, limits);
  });
  cancellation->on_cancel([endpoint] {
    auto& stop_io = runtime::io();
    // On the io thread a wait would block the very thread that has to run the posted stop, so it
    // is called directly.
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
