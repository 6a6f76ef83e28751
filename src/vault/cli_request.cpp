/*
 * Turns one JSON request into one HTTP POST on the loopback address, and the reply into JSON or a
 * sentence for the user. secret_cli_request takes port and token from the handshake file, adds the
 * caller details, lets post run to its end and then sorts the outcome: without a header the
 * application counts as gone, while a failure after the header counts as a broken answer. All of
 * it runs on the calling thread.
 */
#include "vault/cli_request.hpp"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "app/paths.hpp"
#include "base/os_error.hpp"
#include "base/secret_memory.hpp"
#include "vault/helper_files.hpp"
#include "vault/helper_http.hpp"
#include "vault/text.hpp"

namespace fw::vault {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Covers the whole exchange and exceeds the 2 minutes named in the waiting notice, so a late
// approval can still be answered. read_failure spells the number out, so the two change together.
constexpr auto kTotalLimit = std::chrono::seconds(150);
constexpr auto kNoticeAfter = std::chrono::milliseconds(800);
constexpr const char* kNotRunningAnymore = "Fennowick is not running (or was restarted): open it, then try again.";

// ERANGE means that the buffer is too small, so it is doubled; another failure, such as a folder
// that was removed, gives the empty text.
std::string current_folder() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return utf8_lossy(buffer.c_str());
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
}

// The answer carries the secret values the window resolved: it is read
// into secret pages, which are cleared when they grow or are freed.
using SecretBody = http::basic_string_body<char, std::char_traits<char>, SecretAllocator<char>>;
using SecretBuffer = beast::basic_flat_buffer<SecretAllocator<char>>;

// What one exchange came to.
struct Exchange {
  bool answered = false;    // the answer's header arrived
  beast::error_code error;  // the first failure, if any
  SecretString body;
};

// A chain of handlers: connect, write, read the header, read the body, where each starts the next
// or calls finish. They capture the locals by reference, which holds because io.run returns only
// when no handler is left.
Exchange post(uint16_t port, const std::string& token, const std::string& body, bool quiet) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  asio::steady_timer notice(io);
  const auto deadline = std::chrono::steady_clock::now() + kTotalLimit;
  Exchange out;
  bool done = false;

  auto req = std::make_shared<http::request<http::string_body>>(http::verb::post, "/v1", 11);
  req->set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req->set(http::field::authorization, "Bearer " + token);
  req->set(http::field::content_type, "application/json");
  req->keep_alive(false);
  req->body() = body;
  // Derives Content-Length from the body, so the body has to be set before it.
  req->prepare_payload();
  http::response_parser<SecretBody> parser;
  // No limit of its own: the answer is the window's, as large as the template it filled.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // Shared by both reads: the header read may already take in the first bytes of the body, and
  // they wait here for the second.
  SecretBuffer buffer;

  // Without the cancel, io.run would last until the 800 ms were over even for a quick answer. A
  // timer that had already expired still runs its handler without an error, and done keeps that
  // one silent.
  auto finish = [&](beast::error_code ec) {
    done = true;
    out.error = ec;
    notice.cancel();
    beast::error_code ignored;
    stream.socket().close(ignored);
  };

  notice.expires_after(kNoticeAfter);
  notice.async_wait([&](beast::error_code ec) {
    if (ec || done || quiet) return;
    std::cerr << "fennowick: waiting for your approval in the Fennowick window (up to 2 minutes)\u2026" << std::endl;
  });

  // Each step sets the same absolute deadline, so time spent is not given back: a header that
  // comes after 100 seconds leaves 50 for the body.
  stream.expires_at(deadline);
  stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
    if (ec) return finish(ec);
    stream.expires_at(deadline);
    http::async_write(stream, *req, [&](beast::error_code write_ec, size_t) {
      if (write_ec) return finish(write_ec);
      stream.expires_at(deadline);
      http::async_read_header(stream, buffer, parser, [&](beast::error_code header_ec, size_t) {
        if (header_ec) return finish(header_ec);
        out.answered = true;
        stream.expires_at(deadline);
        http::async_read(stream, buffer, parser, [&](beast::error_code body_ec, size_t) {
          // The body is handed on only when it arrived whole.
          if (!body_ec) out.body = std::move(parser.get().body());
          finish(body_ec);
        });
      });
    });
  });
  io.run();
  return out;
}

// Why the answer could not be read, in the system's words or ours (the
// HTTP library's own texts stay out of it).
std::string read_failure(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "no whole answer came within 150 seconds.";
  // Only in these two categories is the value an errno number; for an HTTP parser error errno_text
  // would describe something unrelated.
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return errno_text(ec.value()) + ".";
  return "the answer broke off before its end, or is not HTTP.";
}

}  // namespace

std::optional<fs::path> app_data_dir_from_home() {
  if (!std::getenv("HOME")) return std::nullopt;
  auto dir = paths::data_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

// The kernel keeps at most 15 bytes of the name in comm, so a long program name arrives shortened.
std::string parent_program_name() {
  std::ifstream in("/proc/" + std::to_string(::getppid()) + "/comm", std::ios::binary);
  std::string name;
  if (!in || !std::getline(in, name) || name.empty()) return "a program";
  return utf8_lossy(name);
}

Result<Json> secret_cli_request(Json request, const std::string& own_arguments) {
  auto data_dir = app_data_dir_from_home();
  if (!data_dir) return fail("Cannot find the Fennowick data folder.");
  auto info = read_helper_file(*data_dir);
  if (!info) {
    std::error_code ec;
    auto marker = fs::symlink_status(*data_dir / kMarkerFile, ec);
    if (ec || marker.type() == fs::file_type::not_found)
      return fail("Terminal access is off: turn it on in Fennowick, Secret Vault \u25b8 CLI.");
    return fail("Fennowick is not running: open it, then try again.");
  }

  // Setting a key on an array or a string would throw, so such a request is replaced by an empty
  // object.
  if (!request.is_object()) request = Json::object();
  request["cwd"] = current_folder();
  if (!request.contains("command_line")) request["command_line"] = "fennowick " + own_arguments;
  if (!request.contains("program")) request["program"] = parent_program_name();

  auto cmd = request.find("cmd");
  const bool quiet = cmd != request.end() && cmd->is_string() && (*cmd == "list" || *cmd == "show");
  // By default dump throws on text that is not UTF-8; replace writes U+FFFD for the bad bytes.
  Exchange ex = post(info->port, info->token, request.dump(-1, ' ', false, Json::error_handler_t::replace), quiet);
  if (!ex.answered) {
    // A timeout or a dropped connection also ends here while the server still listens, so the port
    // is tried before the handshake file is given up.
    if (!loopback_port_answers(info->port, std::chrono::milliseconds(300)))
      remove_helper_file_if_same(*data_dir, *info);
    return fail(kNotRunningAnymore);
  }
  if (ex.error) return fail("Reading the answer from Fennowick failed: " + read_failure(ex.error));
  auto doc = json::parse(std::string_view(ex.body.data(), ex.body.size()));
  if (!doc) return fail("The answer from Fennowick is not JSON: " + doc.message());
  // The HTTP status is not looked at: a string under "error" marks a refusal. An "error" of
  // another type is passed on as part of the answer.
  if (auto err = doc->value.find("error"); doc->value.is_object() && err != doc->value.end() && err->is_string())
    return fail(err->get<std::string>());
  return std::move(doc->value);
}

}  // namespace fw::vault
