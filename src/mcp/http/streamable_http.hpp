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
    bool listened = false;             // has opened a GET stream
    size_t active_requests = 0;
    // The client's last message to the session, or its last answer's end.
    std::chrono::steady_clock::time_point last_used;
    // Has asked for the tools or called one (and found room among the
    // working sessions): past its handshake.
    bool working = false;
  };

  void handle_post(const std::shared_ptr<Connection>& connection, const Request& request);
  void handle_get(const std::shared_ptr<Connection>& connection, const Request& request);
  void handle_delete(const std::shared_ptr<Connection>& connection, const Request& request);

  std::shared_ptr<Session> find_session(const Request& request);
  // The sessions' admission. A token holder may open sessions by the
  // thousand, each an initialize and maybe a ping or an unread event
  // stream; that must neither end a session at work nor lock a new agent
  // out, and once it stops the next agent gets in at once. So sessions are
  // of two kinds, each with a bound of its own:
  // - handshakes, from initialize to the first tools/list or tools/call: a
  //   new one beyond `max_handshakes` ends the handshake unused the longest,
  //   so a flood of initializes only turns its own over, never refused
  //   while a handshake may end;
  // - working sessions, past that call: no new session ends one. A
  //   handshake starts working at that call when there is room, or when a
  //   working session whose client is gone may make room: one with neither
  //   a request running nor an event stream open, whose stream has closed
  //   or which has been silent for `session_idle`; else it stays a
  //   handshake and tries again at its next call.
  // A session with a request running is never ended.
  bool make_room_for_handshake();
  void start_working(Session& session);
  // Ends the session of the kind that may go and was unused the longest;
  // false when none may.
  bool end_one(bool working);
  void end_session(std::map<std::string, std::shared_ptr<Session>>::iterator it);
  void run_request(const std::shared_ptr<Connection>& connection, std::shared_ptr<Session> session, bool stored,
                   nlohmann::ordered_json message);

  std::shared_ptr<McpServer> server_;
  Limits limits_;
  uint16_t port_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  size_t working_ = 0;  // of sessions_
  bool shut_down_ = false;
};

}  // namespace fw::mcp::http
