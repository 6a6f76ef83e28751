// The website check and the media probe against loopback HTTP servers:
// redirects, statuses, header rules, certificates the check must ignore and
// the probe must not, and the body limits of the HTML read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/support/loopback_server.hpp"
#include "nettools/media_probe.hpp"
#include "nettools/nettools_test_util.hpp"
#include "nettools/website_check.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

using test::http_response;
using test::LoopbackServer;
using test::ServerConnection;
using test::ServerRequest;

// Answers HEAD with the head only, GET with the whole response.
void answer(const ServerRequest& req, ServerConnection& conn, int status, const test::HeaderPairs& headers,
            std::string_view body = {}) {
  std::string full = http_response(status, headers, body);
  if (req.method == "HEAD") full = full.substr(0, full.find("\r\n\r\n") + 4);
  conn.write(full);
}

void site(const ServerRequest& req, ServerConnection& conn) {
  const std::string& t = req.target;
  if (t == "/moved") return answer(req, conn, 301, {{"Location", "/final"}, {"X-Hop", "first"}});
  if (t == "/final") return answer(req, conn, 200, {{"X-Hop", "final"}, {"Content-Type", "text/plain"}}, "ok");
  if (t == "/nohead") return answer(req, conn, 405, {});
  if (t == "/odd") return answer(req, conn, 599, {});
  if (t == "/cookies")
    return (void)conn.write(
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Bin: caf\xC3\xA9\r\nX-Tab: a\tb\r\n"
        "Content-Length: 0\r\n\r\n");
  answer(req, conn, 404, {});
}

TEST(WebsiteCheck, FinalResponseOfRedirectsAndHeaderRules) {
  LoopbackServer server(site);
  auto moved = check_website(server.url("/moved"));
  ASSERT_TRUE(moved) << moved.message();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->status_text, "OK");
  EXPECT_EQ(moved->headers.at("x-hop"), "final");
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
  EXPECT_FALSE(server.requests().front().has_header("user-agent"));

  auto nohead = check_website(server.url("/nohead"));
  ASSERT_TRUE(nohead);
  EXPECT_EQ(nohead->status, 405);
  EXPECT_EQ(nohead->status_text, "Method Not Allowed");
  EXPECT_EQ(check_website(server.url("/odd"))->status_text, "Unknown");

  auto cookies = check_website(server.url("/cookies"));
  ASSERT_TRUE(cookies);
  EXPECT_EQ(cookies->headers.at("set-cookie"), "b=2");
  EXPECT_FALSE(cookies->headers.count("x-bin"));
  EXPECT_EQ(cookies->headers.at("x-tab"), "a\tb");
  Json j = to_json(*cookies);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j.begin().key(), "status");
}

TEST(WebsiteCheck, AnyCertificateIsAcceptedOnlyHere) {
  // A certificate from a CA nobody trusts.
  const auto& pki = test::test_pki();
  LoopbackServer server(site, test::TlsFiles{pki.server_cert, pki.server_key, {}});
  auto r = check_website(server.url("/final"));
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->status, 200);

  // The media probe keeps verification on.
  auto probe = media_probe(server.url("/final"), "HEAD", std::nullopt);
  ASSERT_FALSE(probe);
  EXPECT_NE(probe.message().find("127.0.0.1"), std::string::npos) << probe.message();
}

TEST(WebsiteCheck, FailureSentences) {
  const uint16_t closed = test::free_tcp_port();
  struct Case {
    std::string url;
    std::string sentence;
  } cases[] = {
      {"http://exa mple.com/", "Invalid URL format: "},
      {"mailto:someone@example.com", "URL does not contain a valid hostname"},
      {"http://127.0.0.1:" + std::to_string(closed) + "/",
       "DNS resolution for 127.0.0.1' may have failed or host is unreachable"},
      {"ftp://127.0.0.1/", "Network error for 127.0.0.1: "},
  };
  for (const auto& c : cases) {
    auto r = check_website(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.message().rfind(c.sentence, 0), 0u) << r.message();
  }
}

std::string page(size_t n) {
  std::string s = "<html>";
  while (s.size() < n) s += "<p>filler</p>";
  return s.substr(0, n);
}

void media(const ServerRequest& req, ServerConnection& conn) {
  const std::string& t = req.target;
  if (t == "/image.png") return answer(req, conn, 200, {{"Content-Type", "image/png"}}, "\x89PNG");
  if (t == "/video")
    return answer(req, conn, req.has_header("range") ? 206 : 200,
                  {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-2047/100000"}}, std::string(2048, 'v'));
  if (t == "/page")
    return answer(req, conn, 200, {{"Content-Type", "text/html; charset=utf-8"}}, "<title>caf\xC3\xA9\xFF</title>");
  if (t == "/xhtml") return answer(req, conn, 200, {{"Content-Type", " TEXT/HTML "}}, "<p>x</p>");
  if (t == "/xml") return answer(req, conn, 200, {{"Content-Type", "application/xhtml+xml"}}, "<p>y</p>");
  if (t == "/big") return answer(req, conn, 200, {{"Content-Type", "text/html"}}, page(300'000));
  if (t == "/growing") {
    conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string piece = page(16384);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (int i = 0; i < 40; ++i)
      if (!conn.write(std::string(size) + piece + "\r\n")) return;
    conn.write("0\r\n\r\n");
    return;
  }
  if (t == "/missing") return answer(req, conn, 404, {{"Content-Type", "text/html"}}, "<p>gone</p>");
  if (t == "/untyped") return (void)conn.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
  answer(req, conn, 404, {});
}

TEST(MediaProbe, KindsOfContentAndTheHtmlRead) {
  LoopbackServer server(media);
  auto image = media_probe(server.url("/image.png"), "HEAD", std::nullopt);
  ASSERT_TRUE(image) << image.message();
  EXPECT_TRUE(image->ok);
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_FALSE(image->html);

  auto video = media_probe(server.url("/video"), "GET", std::string("bytes=0-2047"));
  ASSERT_TRUE(video);
  EXPECT_EQ(video->status, 206);
  EXPECT_TRUE(video->ok);
  EXPECT_EQ(video->mime, "video/mp4");
  EXPECT_EQ(video->content_length, 2048u);
  EXPECT_FALSE(video->html);
  auto requests = server.requests();
  EXPECT_EQ(requests.back().header("range"), "bytes=0-2047");
  EXPECT_EQ(requests.back().header("accept"), "audio/*,video/*,image/*,text/html;q=0.5,*/*;q=0.1");
  EXPECT_NE(requests.back().header("user-agent").find("Mozilla/5.0 (Macintosh"), std::string::npos);

  auto html = media_probe(server.url("/page"), "GET", std::nullopt);
  ASSERT_TRUE(html);
  EXPECT_EQ(html->mime, "text/html");
  EXPECT_EQ(html->html, "<title>caf\xC3\xA9\xEF\xBF\xBD</title>");
  EXPECT_EQ(media_probe(server.url("/xhtml"), "GET", std::nullopt)->mime, "text/html");
  EXPECT_EQ(media_probe(server.url("/xhtml"), "GET", std::nullopt)->html, "<p>x</p>");
  EXPECT_EQ(media_probe(server.url("/xml"), "GET", std::nullopt)->html, "<p>y</p>");
  EXPECT_FALSE(media_probe(server.url("/page"), "HEAD", std::nullopt)->html);

  auto big = media_probe(server.url("/big"), "GET", std::nullopt);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->content_length, 300'000u);
  EXPECT_FALSE(big->html);
  auto growing = media_probe(server.url("/growing"), "GET", std::nullopt);
  ASSERT_TRUE(growing) << growing.message();
  EXPECT_TRUE(growing->ok);
  EXPECT_FALSE(growing->html);

  auto missing = media_probe(server.url("/missing"), "GET", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->html);
  EXPECT_EQ(media_probe(server.url("/untyped"), "GET", std::nullopt)->mime, "");

  Json j = to_json(*video);
  EXPECT_EQ(j.dump(), R"({"ok":true,"status":206,"mime":"video/mp4","contentLength":2048,"html":null})");
}

TEST(MediaProbe, RefusalsAndSendFailures) {
  LoopbackServer server(media);
  auto post = media_probe(server.url("/page"), "POST", std::nullopt);
  ASSERT_FALSE(post);
  EXPECT_EQ(post.message(), "Unsupported method: POST");
  EXPECT_EQ(media_probe(server.url("/page"), "get", std::nullopt).message(), "Unsupported method: get");
  auto file = media_probe("file:///etc/passwd", "GET", std::nullopt);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.message(), "Unsupported URL scheme: file");
  auto refused = media_probe("http://127.0.0.1:" + std::to_string(test::free_tcp_port()) + "/", "GET", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message().rfind("Could not connect to 127.0.0.1", 0), 0u) << refused.message();

  auto& app = test::headless_app();
  auto cmd = test::invoke(app, "media_probe", Json({{"url", server.url("/image.png")}, {"method", "HEAD"}}).dump());
  ASSERT_TRUE(cmd.ok) << cmd.value.dump();
  EXPECT_EQ(cmd.value["mime"], "image/png");
}

}  // namespace
}  // namespace fw::nettools
