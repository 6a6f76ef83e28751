/*
 * Decides whether a POST carries one JSON-RPC message the server can act on, and otherwise builds
 * the refusal. The checks run from cheap to costly: headers, then parsing, then the shape of the
 * object, and the first to fail settles the answer. A header failure gets an HTTP status of its
 * own with plain text, a body failure a JSON-RPC error under status 400. No state is kept between
 * calls.
 */
#include "mcp/http/message.hpp"

#include "app/json_reader.hpp"
#include "base/ascii.hpp"

namespace fw::mcp::http {

using nlohmann::ordered_json;
using Status = boost::beast::http::status;
namespace field = boost::beast::http;

namespace {

// The media type of a Content-Type value, without parameters, lower case.
std::string media_type(std::string_view value) { return ascii_lower(trim_space_tab(value.substr(0, value.find(';')))); }

// An absent field reads as an empty value, so a missing Accept or Content-Type fails its check
// like a wrong one. The view points into the request and must not outlive it.
std::string_view header(const boost::beast::http::request<boost::beast::http::string_body>& request,
                        field::field name) {
  auto value = request[name];
  return {value.data(), value.size()};
}

// Nothing when the message is no JSON-RPC message this server reads.
std::optional<MessageKind> classify(const ordered_json& message) {
  if (!message.is_object()) return std::nullopt;
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return std::nullopt;
  auto method = message.find("method");
  auto id = message.find("id");
  // A null, fractional or boolean id does not count. With a method, no id at all makes a
  // notification and an id of 7 a request, while an id of null is refused rather than taken for a
  // notification.
  bool id_ok = id != message.end() && (id->is_string() || id->is_number_integer());
  if (method != message.end()) {
    if (!method->is_string()) return std::nullopt;
    if (id == message.end()) return MessageKind::Notification;
    if (id_ok) return MessageKind::Request;
    return std::nullopt;
  }
  if (id_ok && (message.contains("result") || message.contains("error"))) return MessageKind::Response;
  return std::nullopt;
}

PostRefusal rpc_refusal(int code, std::string_view message) {
  return {Status::bad_request, "application/json", rpc_error_text(code, message)};
}

}  // namespace

std::string rpc_error_text(int code, std::string_view message) {
  ordered_json body;
  body["jsonrpc"] = "2.0";
  // The id is written as null because a refused message gives none to answer to.
  body["id"] = nullptr;
  body["error"] = {{"code", code}, {"message", std::string(message)}};
  return json::safe_dump(body);
}

bool accepts(std::string_view accept_header, std::string_view wanted) {
  std::string want = ascii_lower(wanted);
  std::string_view family = std::string_view(want).substr(0, want.find('/'));
  size_t start = 0;
  // The bound is inclusive: an empty header or a trailing comma leaves start equal to the size,
  // which gives one last empty item that matches nothing.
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

std::variant<PostedMessage, PostRefusal> read_post(
    const boost::beast::http::request<boost::beast::http::string_body>& request) {
  std::string_view accept = header(request, field::field::accept);
  if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream"))
    return PostRefusal{Status::not_acceptable, "text/plain",
                       "Not Acceptable: Client must accept both application/json and text/event-stream"};
  if (media_type(header(request, field::field::content_type)) != "application/json")
    return PostRefusal{Status::unsupported_media_type, "text/plain",
                       "Unsupported Media Type: Content-Type must be application/json"};
  // The reason is a plain description with its place ("invalid literal at
  // line 1, column 2") or a sentence of its own (nesting too deep).
  auto parsed = json::parse(request.body());
  if (!parsed) {
    std::string reason = parsed.message();
    if (!reason.ends_with('.')) reason += '.';
    return rpc_refusal(kParseError, "Parse error: " + reason);
  }
  ordered_json message = std::move(parsed->value);
  // Arrays are caught before classify(), which would refuse them too but without saying why.
  if (message.is_array()) return rpc_refusal(kInvalidRequest, "Invalid Request: batches are not supported");
  auto kind = classify(message);
  if (!kind) return rpc_refusal(kInvalidRequest, "Invalid Request");
  return PostedMessage{std::move(message), *kind};
}

}  // namespace fw::mcp::http
