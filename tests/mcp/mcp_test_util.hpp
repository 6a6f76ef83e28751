#pragma once
// Starting the MCP server through its command and talking raw HTTP to it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fw::mcp::test_util {

inline const std::string kToken = "test-token-0123456789-abcdefghij";

// Starts the server on a system-chosen port with the given groups; answers
// the status.
inline nlohmann::ordered_json start(App& app, std::vector<std::string> groups = {"helpers"},
                                    nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json config = {
      {"port", 0}, {"token", kToken}, {"allowedDirs", nlohmann::json::array()}, {"groups", groups}};
  config.update(extra);
  auto outcome = fw::test::invoke(app, "mcp_start", nlohmann::json{{"config", config}}.dump());
  EXPECT_TRUE(outcome.ok) << outcome.value;
  return outcome.value;
}

inline void stop(App& app) { fw::test::invoke(app, "mcp_stop"); }

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names, the last value
  std::string body;
};

// A connection that sends raw request text and reads whole responses.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_) {
    boost::asio::ip::tcp::endpoint where(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(where);
  }

  Reply exchange(const std::string& request) {
    boost::asio::write(socket_, boost::asio::buffer(request));
    return read_reply();
  }

  Reply read_reply() {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::beast::http::read(socket_, buffer_, parser);
    Reply reply;
    auto& res = parser.get();
    reply.status = res.result_int();
    for (const auto& field : res) {
      std::string name(field.name_string().data(), field.name_string().size());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value().data(), field.value().size());
    }
    reply.body = res.body();
    return reply;
  }

  // Reads the head of a response that stays open (an event stream) and
  // whatever body bytes arrive with it.
  Reply read_stream_head() {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    boost::beast::http::read_header(socket_, buffer_, parser);
    Reply reply;
    reply.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      std::string name(field.name_string().data(), field.name_string().size());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value().data(), field.value().size());
    }
    return reply;
  }

  // Reads until the peer closes, or until `marker` arrived; answers what
  // came after the parsed part.
  std::string read_to_end(std::string_view marker = {}) {
    std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    boost::system::error_code ec;
    char chunk[4096];
    while (marker.empty() || rest.find(marker) == std::string::npos) {
      size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      rest.append(chunk, n);
    }
    return rest;
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// The JSON messages of an event-stream body.
inline std::vector<nlohmann::json> sse_messages(const std::string& body) {
  std::vector<nlohmann::json> out;
  size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    size_t end = body.find('\n', pos);
    out.push_back(nlohmann::json::parse(body.substr(pos + 6, end - pos - 6)));
    pos = end;
  }
  return out;
}

// A POST of one JSON-RPC message with the headers a client sends.
inline std::string post(uint16_t port, const std::string& body, const std::string& extra_headers = "",
                        const std::string& token = kToken) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string initialize_body(const std::string& version = "2025-11-25") {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", version},
                          {"capabilities", nlohmann::json::object()},
                          {"clientInfo", {{"name", "raw"}, {"version", "1"}}}}}}
      .dump();
}

}  // namespace fw::mcp::test_util
