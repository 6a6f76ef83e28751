#pragma once
// Reading one POSTed JSON-RPC message: the Accept and Content-Type checks,
// the parse (depth-bounded, so nothing after it can run out of stack) and the
// message's kind, or the answer that refuses it. No sockets, no sessions:
// everything here sees only the request's bytes.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace fw::mcp::http {

enum class MessageKind { Request, Notification, Response };

struct PostedMessage {
  nlohmann::ordered_json message;
  MessageKind kind;
};

// The answer to a POST that carries no usable message.
struct PostRefusal {
  boost::beast::http::status status;
  std::string content_type;
  std::string body;
};

std::variant<PostedMessage, PostRefusal> read_post(
    const boost::beast::http::request<boost::beast::http::string_body>& request);

// A JSON-RPC error answer without an id, as one JSON text. Bytes of the
// message that are not UTF-8 are written as U+FFFD.
std::string rpc_error_text(int code, std::string_view message);

// Whether the Accept header admits the media type (exact, "type/*" or "*/*").
bool accepts(std::string_view accept_header, std::string_view media_type);

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kInternalError = -32603;

}  // namespace fw::mcp::http
