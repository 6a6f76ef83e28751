#include "mcp/http/streamable_http.hpp"

#include <boost/asio/post.hpp>

#include "app/io.hpp"
#include "app/json_reader.hpp"
#include "app/runtime.hpp"
#include "mcp/http/checks.hpp"
#include "mcp/random.hpp"

namespace fw::mcp::http {

using nlohmann::ordered_json;
using Status = beast_http::status;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kInternalError = -32603;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type value, without parameters, lower case.
std::string media_type(std::string_view value) { return lower_ascii(trim_spaces(value.substr(0, value.find(';')))); }

std::string new_session_id() {
  unsigned char bytes[16];
  os_random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

Response text_response(const Request& request, Status status, std::string_view body) {
  return make_response(request, status, "text/plain", std::string(body));
}

Response rpc_error_response(const Request& request, int code, std::string message) {
  ordered_json body;
  body["jsonrpc"] = "2.0";
  body["id"] = nullptr;
  body["error"] = {{"code", code}, {"message", std::move(message)}};
  return make_response(request, Status::bad_request, "application/json", json::safe_dump(body));
}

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

enum class MessageKind { Request, Notification, Response, Invalid };

MessageKind classify(const ordered_json& message) {
  if (!message.is_object()) return MessageKind::Invalid;
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return MessageKind::Invalid;
  auto method = message.find("method");
  auto id = message.find("id");
  bool id_ok = id != message.end() && (id->is_string() || id->is_number_integer());
  if (method != message.end()) {
    if (!method->is_string()) return MessageKind::Invalid;
    if (id == message.end()) return MessageKind::Notification;
    return id_ok ? MessageKind::Request : MessageKind::Invalid;
  }
  if (id_ok && (message.contains("result") || message.contains("error"))) return MessageKind::Response;
  return MessageKind::Invalid;
}

std::optional<std::string_view> single_header(const Request& request, std::string_view name) {
  auto range = request.equal_range(to_beast(name));
  if (range.first == range.second) return std::nullopt;
  auto next = range.first;
  if (++next != range.second) return std::nullopt;
  return std::string_view(range.first->value().data(), range.first->value().size());
}

}  // namespace

bool accepts(std::string_view accept_header, std::string_view wanted) {
  std::string want = lower_ascii(wanted);
  std::string_view family = std::string_view(want).substr(0, want.find('/'));
  size_t start = 0;
  while (start <= accept_header.size()) {
    size_t comma = accept_header.find(',', start);
    std::string_view item =
        accept_header.substr(start, comma == std::string_view::npos ? accept_header.size() - start : comma - start);
    std::string type = media_type(item);
    if (type == want || type == "*/*" || type == std::string(family) + "/*") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

void StreamableHttpService::handle(const std::shared_ptr<Connection>& connection, Request&& request) {
  // Only this machine's own names: a page that rebinds its domain to
  // 127.0.0.1 still sends its own Host.
  auto host = single_header(request, "Host");
  if (!host || !is_loopback_host(*host)) {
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

std::shared_ptr<StreamableHttpService::Session> StreamableHttpService::find_session(const Request& request) {
  auto header = request.find(to_beast(kSessionHeader));
  if (header == request.end()) return nullptr;
  auto it = sessions_.find(std::string(header->value()));
  return it == sessions_.end() ? nullptr : it->second;
}

void StreamableHttpService::handle_post(const std::shared_ptr<Connection>& connection, const Request& request) {
  std::string_view accept = to_std(request[beast_http::field::accept]);
  if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream")) {
    connection->respond(text_response(request, Status::not_acceptable,
                                      "Not Acceptable: Client must accept both application/json and "
                                      "text/event-stream"));
    return;
  }
  if (media_type(to_std(request[beast_http::field::content_type])) != "application/json") {
    connection->respond(text_response(request, Status::unsupported_media_type,
                                      "Unsupported Media Type: Content-Type must be application/json"));
    return;
  }
  // Depth is bounded before anything walks the message; the parser's text
  // may quote the body's bytes, which the answer writes as U+FFFD where they
  // are not UTF-8.
  auto parsed = json::parse(request.body());
  if (!parsed) {
    connection->respond(rpc_error_response(request, kParseError, "Parse error: " + parsed.message()));
    return;
  }
  ordered_json message = std::move(parsed->value);
  if (message.is_array()) {
    connection->respond(rpc_error_response(request, kInvalidRequest, "Invalid Request: batches are not supported"));
    return;
  }
  MessageKind kind = classify(message);
  if (kind == MessageKind::Invalid) {
    connection->respond(rpc_error_response(request, kInvalidRequest, "Invalid Request"));
    return;
  }
  const bool has_session_header = request.find(to_beast(kSessionHeader)) != request.end();

  if (kind == MessageKind::Request && message["method"] == "initialize") {
    if (!make_room()) {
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
    session->last_used = std::chrono::steady_clock::now();
    sessions_[session->id] = session;
    run_request(connection, std::move(session), true, std::move(message));
    return;
  }

  std::shared_ptr<Session> session;
  if (has_session_header) {
    session = find_session(request);
    if (!session) {
      connection->respond(text_response(request, Status::not_found, "Not Found: Session not found"));
      return;
    }
    session->last_used = std::chrono::steady_clock::now();
  }
  if (kind != MessageKind::Request) {
    // Notifications and answers change nothing here.
    connection->respond(make_response(request, Status::accepted, "text/plain", ""));
    return;
  }
  if (session) {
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
  auto transient = std::make_shared<Session>();
  transient->handler = std::move(*handler);
  run_request(connection, std::move(transient), false, std::move(message));
}

void StreamableHttpService::run_request(const std::shared_ptr<Connection>& connection, std::shared_ptr<Session> session,
                                        bool stored, ordered_json message) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (stored) headers.emplace_back(std::string(kSessionHeader), session->id);
  connection->open_stream(std::move(headers));
  ++session->active_requests;

  auto self = shared_from_this();
  std::weak_ptr<Connection> weak_connection = connection;
  const ordered_json id = message["id"];
  const bool started = runtime::spawn([self, session, weak_connection, message = std::move(message)] {
    RequestContext context;
    const ordered_json params = message.value("params", ordered_json());
    if (params.is_object()) {
      auto meta = params.find("_meta");
      if (meta != params.end() && meta->is_object() && meta->contains("progressToken"))
        context.progress_token = (*meta)["progressToken"];
    }
    context.notify = [weak_connection](const ordered_json& notification) {
      ordered_json out;
      out["jsonrpc"] = "2.0";
      out["method"] = notification.value("method", "");
      if (notification.contains("params")) out["params"] = notification["params"];
      std::string text = json::safe_dump(out);
      boost::asio::post(runtime::io(), [weak_connection, text = std::move(text)] {
        if (auto connection = weak_connection.lock()) connection->send_event(text);
      });
    };
    RpcOutcome outcome = session->handler->handle_mcp_request(
        *session->data, message["method"].get_ref<const std::string&>(), params, context);
    std::string text = response_text(message["id"], outcome);
    boost::asio::post(runtime::io(), [self, session, weak_connection, text = std::move(text)] {
      --session->active_requests;
      session->last_used = std::chrono::steady_clock::now();
      if (auto connection = weak_connection.lock()) {
        connection->send_event(text);
        connection->end_stream();
      }
    });
  });
  if (!started) {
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
  if (auto open = session->stream.lock(); open && open->is_open() && open->streaming()) {
    connection->respond(
        text_response(request, Status::conflict, "Conflict: Only one standalone event stream is allowed per session"));
    return;
  }
  session->last_used = std::chrono::steady_clock::now();
  session->stream = connection;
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
  sessions_.erase(session->id);
  if (auto stream = session->stream.lock()) stream->end_stream();
  connection->respond(make_response(request, Status::ok, "text/plain", ""));
}

bool StreamableHttpService::make_room() {
  if (shut_down_) return false;
  if (sessions_.size() < limits_.max_sessions) return true;
  auto victim = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const Session& s = *it->second;
    auto stream = s.stream.lock();
    bool busy = s.active_requests > 0 || (stream && stream->is_open() && stream->streaming());
    if (busy) continue;
    if (victim == sessions_.end() || s.last_used < victim->second->last_used) victim = it;
  }
  if (victim == sessions_.end()) return false;
  sessions_.erase(victim);
  return true;
}

void StreamableHttpService::shutdown() {
  shut_down_ = true;
  sessions_.clear();
}

}  // namespace fw::mcp::http
