/*
 * Routes checked requests by HTTP method and keeps the MCP sessions they belong to. A POSTed
 * request opens an event stream on the io thread, runs its handler on a worker, and posts the
 * notifications and the answer back to the io thread. The session map, the counters and the
 * connections are touched on the io thread alone, so they need no lock. Running work holds the
 * service and its session strongly but the connection weakly, so a session may leave the map, or a
 * client may go, while a handler is still running.
 */
#include "mcp/http/streamable_http.hpp"

#include <boost/asio/post.hpp>
#include <optional>

#include "app/helpers.hpp"
#include "app/io.hpp"
#include "app/json_reader.hpp"
#include "app/loopback_request.hpp"
#include "app/runtime.hpp"
#include "mcp/http/checks.hpp"
#include "mcp/http/message.hpp"
#include "vault/secure_random.hpp"

namespace fw::mcp::http {

using nlohmann::ordered_json;
using Status = beast_http::status;

namespace {

std::string new_session_id() {
  unsigned char bytes[16];
  vault::fill_random(bytes, sizeof bytes);
  return hex_string(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Response text_response(const Request& request, Status status, std::string_view body) {
  return make_response(request, status, "text/plain", std::string(body));
}

// Exactly one of result and error is written, depending on what the outcome holds, and the error's
// data appears only when there is some.
std::string response_text(const ordered_json& id, const RpcOutcome& outcome) {
  ordered_json out;
  out["jsonrpc"] = "2.0";
  out["id"] = ordered_json(id);
  if (const auto* result = std::get_if<ordered_json>(&outcome)) {
    out["result"] = *result;
  } else {
    const auto& error = std::get<RpcError>(outcome);
    ordered_json e;
    e["code"] = error.code;
    e["message"] = error.message;
    if (error.data) e["data"] = *error.data;
    out["error"] = std::move(e);
  }
  // Text that is not UTF-8 goes out as U+FFFD rather than failing the answer.
  return json::safe_dump(out);
}

// A field sent twice gives nullopt just as a missing one does, so the caller never has to choose
// between two values.
std::optional<std::string_view> single_header(const Request& request, std::string_view name) {
  auto range = request.equal_range(to_beast(name));
  if (range.first == range.second) return std::nullopt;
  auto next = range.first;
  if (++next != range.second) return std::nullopt;
  return std::string_view(range.first->value().data(), range.first->value().size());
}

}  // namespace

void StreamableHttpService::handle(const std::shared_ptr<Connection>& connection, Request&& request) {
  // Only this machine's own names and this server's port: a page that
  // rebinds its domain to 127.0.0.1 still sends its own Host.
  if (!loopback_host_allowed(single_header(request, "Host"), port_)) {
    connection->respond(text_response(request, Status::forbidden, kHostRefusedText));
    return;
  }
  // Browsers send Origin; the agents this endpoint serves do not. Any value,
  // the empty one included, is refused.
  if (request.find(beast_http::field::origin) != request.end()) {
    connection->respond(text_response(request, Status::forbidden, kOriginRefusedText));
    return;
  }
  switch (request.method()) {
    case beast_http::verb::post:
      handle_post(connection, request);
      return;
    case beast_http::verb::get:
      handle_get(connection, request);
      return;
    case beast_http::verb::delete_:
      handle_delete(connection, request);
      return;
    default: {
      Response res = text_response(request, Status::method_not_allowed, "Method Not Allowed");
      res.set(beast_http::field::allow, "GET, POST, DELETE");
      connection->respond(std::move(res));
    }
  }
}

// Gives null both for a missing header and for an unknown id. Callers that answer the two
// differently look for the header first.
std::shared_ptr<StreamableHttpService::Session> StreamableHttpService::find_session(const Request& request) {
  auto header = request.find(to_beast(kSessionHeader));
  if (header == request.end()) return nullptr;
  auto it = sessions_.find(std::string(header->value()));
  return it == sessions_.end() ? nullptr : it->second;
}

void StreamableHttpService::handle_post(const std::shared_ptr<Connection>& connection, const Request& request) {
  auto read = read_post(request);
  if (auto* refusal = std::get_if<PostRefusal>(&read)) {
    connection->respond(make_response(request, refusal->status, refusal->content_type, std::move(refusal->body)));
    return;
  }
  auto& [message, kind] = std::get<PostedMessage>(read);
  const bool has_session_header = request.find(to_beast(kSessionHeader)) != request.end();

  // The kind is tested first because it guarantees a string method; indexing a response, which may
  // have none, would insert a null member. A session header sent along with initialize is ignored,
  // and a new session is made.
  if (kind == MessageKind::Request && message["method"] == "initialize") {
    if (!make_room_for_handshake()) {
      connection->respond(
          text_response(request, Status::service_unavailable, "Service Unavailable: too many MCP sessions"));
      return;
    }
    auto handler = new_session_handler(server_);
    if (!handler) {
      connection->respond(text_response(request, Status::internal_server_error, handler.message()));
      return;
    }
    auto session = std::make_shared<Session>();
    session->id = new_session_id();
    session->handler = std::move(*handler);
    // Set before the session enters the map, since a default time point would make it look unused
    // the longest.
    session->last_used = std::chrono::steady_clock::now();
    sessions_[session->id] = session;
    run_request(connection, std::move(session), true, std::move(message));
    return;
  }

  std::shared_ptr<Session> session;
  // An id that is not found is refused whatever the kind of message; only a message without the
  // header goes on with no session.
  if (has_session_header) {
    session = find_session(request);
    if (!session) {
      connection->respond(text_response(request, Status::not_found, "Not Found: Session not found"));
      return;
    }
    session->last_used = std::chrono::steady_clock::now();
  }
  if (kind != MessageKind::Request) {
    // A cancellation reaches the session's running request; other
    // notifications and answers change nothing here.
    if (session && kind == MessageKind::Notification) handle_mcp_notification(*session->data, message);
    connection->respond(make_response(request, Status::accepted, "text/plain", ""));
    return;
  }
  if (session) {
    const auto& method = message["method"];
    // The result is not checked, as the call runs whether or not the session found room among the
    // working ones.
    if (!session->working && (method == "tools/list" || method == "tools/call")) start_working(*session);
    run_request(connection, std::move(session), true, std::move(message));
    return;
  }
  // A request outside any session is answered in a session of its own that
  // ends with it: it was never initialized, so it must carry its metadata.
  auto handler = new_session_handler(server_);
  if (!handler) {
    connection->respond(text_response(request, Status::internal_server_error, handler.message()));
    return;
  }
  // This session never enters sessions_, so it counts against no limit and no later request can
  // find it. The worker's captures alone keep it alive until the answer is out.
  auto transient = std::make_shared<Session>();
  transient->handler = std::move(*handler);
  run_request(connection, std::move(transient), false, std::move(message));
}

// Opens the stream, registers the request for cancellation, then hands it to a worker. `stored`
// tells whether the session is in the map, and so whether its id goes out in the response headers.
void StreamableHttpService::run_request(const std::shared_ptr<Connection>& connection, std::shared_ptr<Session> session,
                                        bool stored, ordered_json message) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (stored) headers.emplace_back(std::string(kSessionHeader), session->id);
  connection->open_stream(std::move(headers));
  // Raised before the worker starts, so end_one() cannot pick the session meanwhile. Each path
  // below lowers it once, on the io thread.
  ++session->active_requests;

  // The client abandons the request by closing its stream's connection or
  // by naming it in notifications/cancelled; no answer goes out then.
  auto abandoned = std::make_shared<CancellationToken>();
  connection->on_stream_dropped([abandoned] { abandoned->cancel(); });
  // Tracked before the spawn, so a cancellation that arrives right after this request already
  // finds it.
  track_request(*session->data, message["id"], abandoned);

  auto self = shared_from_this();
  std::weak_ptr<Connection> weak_connection = connection;
  // Copied because the message is moved into the worker's lambda, while the branch for a refused
  // thread still needs the id.
  const ordered_json id = message["id"];
  const bool started = runtime::spawn([self, session, weak_connection, abandoned, message = std::move(message)] {
    RequestContext context;
    context.abandoned = abandoned;
    // Missing params become null and reach the handler that way; the progress token is looked up
    // only in an object.
    const ordered_json params = message.value("params", ordered_json());
    if (params.is_object()) {
      auto meta = params.find("_meta");
      if (meta != params.end() && meta->is_object() && meta->contains("progressToken"))
        context.progress_token = (*meta)["progressToken"];
    }
    // Called while the handler runs, on the worker. The text is built there and only the sending
    // is posted, and since the answer is posted after the handler returns, notifications are
    // queued ahead of it.
    context.notify = [weak_connection](const ordered_json& notification) {
      ordered_json out;
      out["jsonrpc"] = "2.0";
      out["method"] = notification.value("method", "");
      if (notification.contains("params")) out["params"] = notification["params"];
      std::string text = json::safe_dump(out);
      boost::asio::post(runtime::io(), [weak_connection, text = std::move(text)] {
        if (auto open = weak_connection.lock()) open->send_event(text);
      });
    };
    // Both members are known to exist and the method to be a string, because classify() let the
    // message through as a request; the const message here could not be indexed by a missing key.
    RpcOutcome outcome = session->handler->handle_mcp_request(
        *session->data, message["method"].get_ref<const std::string&>(), params, context);
    untrack_request(*session->data, message["id"], abandoned.get());
    // An empty text stands for an abandoned request: the stream is then ended without an answer. A
    // real answer is never empty, being a JSON object.
    std::string text = abandoned->cancelled() ? std::string() : response_text(message["id"], outcome);
    boost::asio::post(runtime::io(), [self, session, weak_connection, text = std::move(text)] {
      --session->active_requests;
      // Idle time counts from the end of the answer, so a long call does not leave its session
      // looking stale.
      session->last_used = std::chrono::steady_clock::now();
      if (auto open = weak_connection.lock()) {
        if (!text.empty()) open->send_event(text);
        open->end_stream();
      }
    });
  });
  // No worker runs, so the tracking and the count are undone here. The stream is already open, so
  // the failure goes out as a JSON-RPC error event instead of an HTTP status.
  if (!started) {
    untrack_request(*session->data, id, abandoned.get());
    --session->active_requests;
    connection->send_event(response_text(id, RpcError{kInternalError, runtime::thread_refused_text(), std::nullopt}));
    connection->end_stream();
  }
}

void StreamableHttpService::handle_get(const std::shared_ptr<Connection>& connection, const Request& request) {
  if (!accepts(to_std(request[beast_http::field::accept]), "text/event-stream")) {
    connection->respond(
        text_response(request, Status::not_acceptable, "Not Acceptable: Client must accept text/event-stream"));
    return;
  }
  if (request.find(to_beast(kSessionHeader)) == request.end()) {
    connection->respond(text_response(request, Status::bad_request, "Bad Request: Mcp-Session-Id header is required"));
    return;
  }
  auto session = find_session(request);
  if (!session) {
    connection->respond(text_response(request, Status::not_found, "Not Found: Session not found"));
    return;
  }
  // A stream that has closed or ended does not count, so a client that lost its stream can open
  // another.
  if (auto open = session->stream.lock(); open && open->is_open() && open->streaming()) {
    connection->respond(
        text_response(request, Status::conflict, "Conflict: Only one standalone event stream is allowed per session"));
    return;
  }
  session->last_used = std::chrono::steady_clock::now();
  session->stream = connection;
  // Stays true after the stream closes, which lets end_one() take a closed stream as a sign that
  // the client has gone.
  session->listened = true;
  connection->open_stream({{std::string(kSessionHeader), session->id}});
}

void StreamableHttpService::handle_delete(const std::shared_ptr<Connection>& connection, const Request& request) {
  if (request.find(to_beast(kSessionHeader)) == request.end()) {
    connection->respond(text_response(request, Status::bad_request, "Bad Request: Mcp-Session-Id header is required"));
    return;
  }
  auto session = find_session(request);
  if (!session) {
    connection->respond(text_response(request, Status::not_found, "Not Found: Session not found"));
    return;
  }
  // Requests still running hold the session themselves, so they can finish although its id is no
  // longer found.
  end_session(sessions_.find(session->id));
  connection->respond(make_response(request, Status::ok, "text/plain", ""));
}

// Handshakes are the stored sessions that are not working: 10 sessions with 4 working make 6. With
// max_handshakes at 6 one of them must end before the newcomer is stored, and the call fails when
// each has a request running.
bool StreamableHttpService::make_room_for_handshake() {
  if (shut_down_) return false;
  if (sessions_.size() - working_ < limits_.max_handshakes) return true;
  return end_one(false);
}

void StreamableHttpService::start_working(Session& session) {
  // This session is not yet marked working, so end_one(true) cannot choose it. Ending another
  // lowers working_ by one, which keeps the count within max_sessions after the increment.
  if (working_ >= limits_.max_sessions && !end_one(true)) return;
  session.working = true;
  ++working_;
}

bool StreamableHttpService::end_one(bool working) {
  const auto now = std::chrono::steady_clock::now();
  // When the session may be ended: the time it was last used, else nullopt.
  auto may_end = [&](const Session& s) -> std::optional<std::chrono::steady_clock::time_point> {
    if (s.working != working) return std::nullopt;
    if (s.active_requests > 0) return std::nullopt;
    // A handshake is protected only by a running request; an open event stream does not save it. A
    // working session is kept while its stream is open, and one that never opened a stream is kept
    // until it has been idle long enough. With session_idle at 60 seconds, one last used 50
    // seconds ago stays, but may go at once if it had a stream that has since closed.
    if (working) {
      auto stream = s.stream.lock();
      if (stream && stream->is_open() && stream->streaming()) return std::nullopt;
      if (!s.listened && now - s.last_used < limits_.session_idle) return std::nullopt;
    }
    return s.last_used;
  };
  auto victim = sessions_.end();
  std::optional<std::chrono::steady_clock::time_point> victim_used;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const auto used = may_end(*it->second);
    // The oldest last use wins; on a tie the session met first in the map's order is kept as the
    // choice.
    if (used && (!victim_used || *used < *victim_used)) {
      victim = it;
      victim_used = used;
    }
  }
  if (victim == sessions_.end()) return false;
  end_session(victim);
  return true;
}

void StreamableHttpService::end_session(std::map<std::string, std::shared_ptr<Session>>::iterator it) {
  if (it == sessions_.end()) return;
  // Moved out before the erase, which invalidates the iterator, because the count and the stream
  // are still to be settled. working_ has to follow each removal, or the subtraction in
  // make_room_for_handshake() would be wrong.
  auto ended = std::move(it->second);
  sessions_.erase(it);
  if (ended->working) --working_;
  if (auto stream = ended->stream.lock()) stream->end_stream();
}

void StreamableHttpService::shutdown() {
  // Makes every later initialize fail. Workers still running keep their own references, so their
  // closing posts find the service and session alive after the map is cleared.
  shut_down_ = true;
  sessions_.clear();
  working_ = 0;
}

}  // namespace fw::mcp::http
