// libFuzzer target over the MCP request path: any bytes as what a client
// sends on a connection. The HTTP reader, the path, token and Host checks,
// and reading the POSTed message either answer or refuse; no answer text
// written from the request's bytes can throw.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <string>
#include <variant>

#include "app/json_reader.hpp"
#include "app/loopback_request.hpp"
#include "base/secret_compare.hpp"
#include "mcp/http/checks.hpp"
#include "mcp/http/message.hpp"

namespace beast_http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fw::mcp::http;
  beast_http::request_parser<beast_http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(1024 * 1024);
  parser.eager(true);
  boost::system::error_code ec;
  size_t used = parser.put(boost::asio::buffer(data, size), ec);
  if (ec == beast_http::error::need_more && !parser.is_header_done()) return 0;
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  (void)used;
  if (ec || !parser.is_done()) return 0;
  const auto& request = parser.get();

  auto text = [](boost::beast::string_view s) { return std::string_view(s.data(), s.size()); };
  (void)target_path(text(request.target()));
  (void)fw::bearer_matches(text(request[beast_http::field::authorization]), "fuzz-token-0123456789-abcdef");
  (void)fw::loopback_host_allowed(text(request[beast_http::field::host]), 8080);

  auto read = read_post(request);
  if (auto* refusal = std::get_if<PostRefusal>(&read)) {
    if (refusal->body.empty()) __builtin_trap();
    return 0;
  }
  const auto& posted = std::get<PostedMessage>(read);
  // Answers that quote what the client sent.
  nlohmann::ordered_json answer;
  answer["jsonrpc"] = "2.0";
  answer["id"] = posted.message.contains("id") ? posted.message["id"] : nullptr;
  answer["result"] = posted.message.value("params", nlohmann::ordered_json());
  (void)fw::json::safe_dump(answer);
  (void)rpc_error_text(kInvalidRequest, request.body());
  return 0;
}
