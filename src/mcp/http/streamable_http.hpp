#pragma once
// The MCP Streamable HTTP transport behind the endpoint's path and token
// checks: the Host and Origin checks, POST of JSON-RPC messages (each request
// answered on an event stream of its own), GET event streams, DELETE of a
// session, and the sessions themselves. Lives on the io_context thread; the
// requests' handling runs on the worker pool.
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/http/connection.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/protocol.hpp"

namespace fw::mcp::http {

inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

class StreamableHttpService : public std::enable_shared_from_this<StreamableHttpService> {
 public:
  // `port` is the endpoint's own, the only one a Host may name.
  StreamableHttpService(std::shared_ptr<McpServer> server, Limits limits, uint16_t port)
      : server_(std::move(server)), limits_(limits), port_(port) {}

  // Serves one request that passed the endpoint's checks.
  void handle(const std::shared_ptr<Connection>& connection, Request&& request);

  // Ends every session; the endpoint closes the connections.
  void shutdown();

  size_t session_count() const { return sessions_.size(); }

 private:
  struct Session {
    std::string id;
    std::shared_ptr<McpSessionHandler> handler;
    std::shared_ptr<SessionData> data = std::make_shared<SessionData>();
    std::weak_ptr<Connection> stream;  // the open GET stream, if any
    size_t active_requests = 0;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
    // Made a call after initialize: past its handshake.
    bool called = false;
  };

  void handle_post(const std::shared_ptr<Connection>& connection, const Request& request);
  void handle_get(const std::shared_ptr<Connection>& connection, const Request& request);
  void handle_delete(const std::shared_ptr<Connection>& connection, const Request& request);

  std::shared_ptr<Session> find_session(const Request& request);
  // Makes room for one more session when all are taken; false when none may
  // be ended. A token holder that opens sessions by the thousand must lock
  // out neither a new agent nor one at work, so the session ended is, in
  // this order: one whose handshake outlasted its grace (abandoned); the one
  // idle the longest among those past their handshake with neither a request
  // running nor an event stream open; the one whose client sent nothing for
  // the longest among those only listening on an event stream. Never a
  // session with a request running, nor one still in its handshake's grace.
  bool make_room();
  void run_request(const std::shared_ptr<Connection>& connection, std::shared_ptr<Session> session, bool stored,
                   nlohmann::ordered_json message);

  std::shared_ptr<McpServer> server_;
  Limits limits_;
  uint16_t port_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool shut_down_ = false;
};

}  // namespace fw::mcp::http
