// `api_send`, `api_cancel`, the cookie commands and `http_fetch` end to end:
// through the real dispatcher, against loopback servers of the suite.
#include <gtest/gtest.h>

#include <thread>

#include "apiclient/api_client.hpp"
#include "apiclient/api_client_state.hpp"
#include "apiclient/api_request.hpp"
#include "apiclient/api_settings.hpp"
#include "http/support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace fw::apiclient {
namespace {

using fw::test::call;

using namespace std::chrono_literals;
using test::http_response;
using test::LoopbackServer;
using test::ServerConnection;
using test::ServerRequest;

struct Sent {
  bool ok = false;
  Json answer;
  std::vector<Json> events;

  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& e : events)
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
  std::string text() const {
    std::string t;
    for (const auto& c : of_type("chunk")) t += c["text"].get<std::string>();
    return t;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    for (const auto& e : events) t.push_back(e["type"]);
    return t;
  }
};

Sent sent_of(const test::Outcome& out) {
  Sent s;
  s.ok = out.ok;
  s.answer = out.value;
  for (const auto& m : out.messages)
    if (!m.end) s.events.push_back(m.message);
  return s;
}

Sent api_send(const Json& request, const std::string& id = "req") {
  Json args = {{"id", id}, {"request", request}, {"onEvent", "__CHANNEL__:7"}};
  return sent_of(test::invoke(test::headless_app(), "api_send", args.dump(), true));
}

Json get(const std::string& url) { return {{"method", "GET"}, {"url", url}}; }

std::string host_of(const LoopbackServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

TEST(ApiSend, StreamsHeadChunksAndDone) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.method == "HEAD" || req.target == "/empty") {
      conn.write(http_response(204, {}, ""));
      return;
    }
    conn.write(
        "HTTP/1.1 404 Whatever\r\nContent-Type: text/plain\r\nX-A: 1\r\nX-B: 2\r\nx-a: 3\r\n"
        "X-Bytes: caf\xe9\r\nTransfer-Encoding: chunked\r\n\r\n");
    conn.write("3\r\nh\xc3\xa9\r\n");
    conn.sleep_for(20ms);
    conn.write("2\r\n\xe2\x82\r\n");  // the euro sign split over two pieces
    conn.sleep_for(20ms);
    conn.write(
        "4\r\n\xac"
        "end\r\n0\r\n\r\n");
  });
  Sent s = api_send(get(server.url("/page")));
  ASSERT_TRUE(s.ok) << s.answer;
  EXPECT_TRUE(s.answer.is_null());
  ASSERT_EQ(s.types().front(), "head");
  ASSERT_EQ(s.types().back(), "done");
  const Json& head = s.events.front();
  EXPECT_EQ(head["status"], 404);
  EXPECT_EQ(head["statusText"], "Not Found");  // the standard phrase, not the server's
  EXPECT_EQ(head["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(head["url"], server.url("/page"));
  EXPECT_EQ(head["remoteAddr"], host_of(server));
  EXPECT_TRUE(head["elapsedMs"].is_number());
  Json expected_headers =
      Json::array({Json::array({"content-type", "text/plain"}), Json::array({"x-a", "1"}), Json::array({"x-a", "3"}),
                   Json::array({"x-b", "2"}), Json::array({"x-bytes", "caf\xef\xbf\xbd"}),
                   Json::array({"transfer-encoding", "chunked"})});
  EXPECT_EQ(head["headers"], expected_headers);
  EXPECT_EQ(s.text(),
            "h\xc3\xa9\xe2\x82\xac"
            "end");
  for (const auto& chunk : s.of_type("chunk")) {
    EXPECT_FALSE(chunk["text"].get<std::string>().empty());
    EXPECT_EQ(chunk["text"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);  // nothing split
  }
  const Json& done = s.events.back();
  EXPECT_EQ(done["bytes"], 9);
  EXPECT_EQ(done["truncated"], false);
  EXPECT_TRUE(done["bodyBase64"].is_null());

  for (const char* method : {"HEAD", "GET"}) {
    Json r = get(server.url("/empty"));
    r["method"] = method;
    Sent e = api_send(r);
    EXPECT_EQ(e.types(), (std::vector<std::string>{"head", "done"})) << method;
    EXPECT_EQ(e.events.back()["bytes"], 0);
    EXPECT_TRUE(e.events.back()["bodyBase64"].is_null());
  }
  EXPECT_TRUE(test::headless_app().state().get<ApiClientState>().running.empty());
}

TEST(ApiSend, BinaryBodiesArriveAsSentAndEndInBase64) {
  const std::string packed = test::gzip("compressed text");
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/bin") {
      conn.write(http_response(200, {{"Content-Type", "application/octet-stream"}}, std::string("\0\1\2\xff", 4)));
    } else if (req.target == "/gz") {
      conn.write(http_response(200, {{"Content-Encoding", "gzip"}}, packed));
    } else {
      // A text body that ends inside a character.
      conn.write(http_response(200, {}, "ok\xe2\x82"));
    }
  });
  Sent bin = api_send(get(server.url("/bin")));
  EXPECT_EQ(bin.types(), (std::vector<std::string>{"head", "done"}));
  EXPECT_EQ(bin.events.back()["bodyBase64"], "AAEC/w==");

  // Sent compressed without being asked: the bytes arrive as sent.
  Sent g = api_send(get(server.url("/gz")));
  EXPECT_EQ(g.events.back()["bodyBase64"], base64_encode(packed));
  EXPECT_EQ(server.requests().back().header("accept-encoding"), "");

  Sent cut = api_send(get(server.url("/cut")));
  EXPECT_EQ(cut.text(), "ok\xef\xbf\xbd");
  EXPECT_EQ(cut.types().back(), "done");
  EXPECT_EQ(cut.events.back()["bodyBase64"], base64_encode("ok\xe2\x82"));  // the text is not the body
}

TEST(ApiSend, ATextBodyThatIsNotTheBytesReceivedKeepsThemAndAskedEncodingsAreDecoded) {
  const std::string json_text = R"({"greeting":"hello"})";
  const std::string packed = test::gzip(json_text);
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/json-gz")
      conn.write(http_response(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, packed));
    else if (req.target == "/latin1")
      conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "caf\xe9"));
    else
      conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "caf\xc3\xa9"));
  });
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> accept_encoding;
    std::string text;  // empty: not compared (garbled)
    Json base64;
  };
  const Case cases[] = {
      {"compressed JSON not asked for", "/json-gz", std::nullopt, "", base64_encode(packed)},
      {"compressed JSON asked for", "/json-gz", "gzip", json_text, nullptr},
      {"asked for in another letter case", "/json-gz", "GZIP, deflate", json_text, nullptr},
      {"Latin-1 text", "/latin1", std::nullopt, "caf\xef\xbf\xbd", base64_encode("caf\xe9")},
      {"UTF-8 text", "/utf8", std::nullopt, "caf\xc3\xa9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = get(server.url(c.target));
    if (c.accept_encoding) {
      const char* name =
          std::string(c.name).find("letter case") != std::string::npos ? "ACCEPT-encoding" : "Accept-Encoding";
      request["headers"] = Json::array({Json::array({name, *c.accept_encoding})});
    }
    Sent s = api_send(request);
    ASSERT_TRUE(s.ok) << s.answer.dump();
    if (!c.text.empty()) {
      EXPECT_EQ(s.text(), c.text);
    }
    EXPECT_EQ(s.events.back()["bodyBase64"], c.base64);
    EXPECT_EQ(server.requests().back().header("accept-encoding"), c.accept_encoding.value_or(""));
  }
}

TEST(ApiSend, KeepsTheFirst64MiB) {
  const uint64_t cap = 67'108'864;
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    uint64_t size = req.target == "/over" ? cap + 1 : cap;
    conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    std::string block(1 << 20, 'a');
    for (uint64_t sent = 0; sent < size;) {
      uint64_t n = std::min<uint64_t>(block.size(), size - sent);
      if (!conn.write(std::string_view(block).substr(0, n))) return;
      sent += n;
    }
  });
  for (auto [path, bytes, truncated] : {std::tuple{"/exact", cap, false}, std::tuple{"/over", cap + 1, true}}) {
    Sent s = api_send(get(server.url(path)));
    ASSERT_TRUE(s.ok) << s.answer;
    uint64_t streamed = 0;
    for (const auto& c : s.of_type("chunk")) streamed += c["text"].get_ref<const std::string&>().size();
    EXPECT_EQ(streamed, cap) << path;
    EXPECT_EQ(s.events.back()["bytes"], bytes) << path;
    EXPECT_EQ(s.events.back()["truncated"], truncated) << path;
  }
}

TEST(ApiSend, CancelMidBodyAnswersCancelled) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\nfirst part");
    conn.sleep_for(std::chrono::seconds(2 * test::kWaitDeadline));
  });
  // Cancelled once the head and the first piece of the body have come; the
  // server would stall for longer than the test's deadline.
  auto sending =
      test::start(test::headless_app(), "api_send",
                  Json{{"id", "to-cancel"}, {"request", get(server.url("/"))}, {"onEvent", "__CHANNEL__:7"}}.dump());
  ASSERT_TRUE(sending.recorder->wait_messages(2));
  auto cancel = call("api_cancel", {{"id", "to-cancel"}});
  Sent result = sent_of(sending.finish(true));
  EXPECT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.answer, "Cancelled");
  EXPECT_EQ(result.types(), (std::vector<std::string>{"head", "chunk"}));
  EXPECT_TRUE(call("api_cancel", {{"id", "unknown"}}).value.is_null());
}

// Stops the exchange when the first piece of the body has come.
struct AbortOnChunk : ChannelSink {
  std::atomic<bool>* abort;
  explicit AbortOnChunk(std::atomic<bool>* a) : abort(a) {}
  void message(uint32_t, uint64_t, const Json& m) override {
    if (m.value("type", "") == "chunk") *abort = true;
  }
  void bytes(uint32_t, uint64_t, std::string_view) override {}
  void end(uint32_t, uint64_t) override {}
};

TEST(ApiSend, ACancelledExchangeFailsAsCancelled) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\nfirst part");
    conn.sleep_for(std::chrono::seconds(2 * test::kWaitDeadline));
  });
  const ApiRequest request = json::decode<ApiRequest>(get(server.url("/")));
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before sending" : "mid-body");
    std::atomic<bool> abort{before};
    Channel channel(std::make_shared<AbortOnChunk>(&abort), 7);
    Status sent = api_send_task(request, channel, nullptr, &abort);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.message(), "Cancelled");
    EXPECT_TRUE(sent.failed_with(ErrorKind::Cancelled));
  }
}

TEST(ApiSend, SharesTheCookieJarAcrossExchanges) {
  call("api_cookies_remove", Json::object());
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/set") {
      conn.write(http_response(200, {{"Set-Cookie", "sid=1; Max-Age=3600; HttpOnly"},
                                     {"Set-Cookie", "pref=x"},
                                     {"Set-Cookie", "gone=1; Max-Age=0"}}));
    } else if (req.target == "/set-other") {
      conn.write(http_response(200, {{"Set-Cookie", "other=1"}}));
    } else {
      conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "[" + req.header("cookie") + "]"));
    }
  });
  Json quiet = get(server.url("/set"));
  quiet["noCookieJar"] = true;
  api_send(quiet);
  EXPECT_EQ(call("api_cookies_list", Json::object()).value, Json::array());

  api_send(get(server.url("/set")));
  EXPECT_EQ(api_send(get(server.url("/echo"))).text(), "[sid=1; pref=x]");
  Json own = get(server.url("/echo"));
  own["noCookieJar"] = true;
  own["headers"] = Json::array({Json::array({"Cookie", "mine=2"})});
  EXPECT_EQ(api_send(own).text(), "[mine=2]");

  Json list = call("api_cookies_list", Json::object()).value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "pref");
  EXPECT_TRUE(list[0]["expires"].is_null());
  EXPECT_EQ(list[1]["name"], "sid");
  EXPECT_EQ(list[1]["domain"], "127.0.0.1");
  EXPECT_EQ(list[1]["path"], "/");
  EXPECT_EQ(list[1]["httpOnly"], true);
  EXPECT_EQ(list[1]["secure"], false);
  int64_t now_ms = http::now_ms();
  EXPECT_NEAR(list[1]["expires"].get<double>(), now_ms + 3'600'000.0, 60'000.0);

  // Another site by name: localhost is its own cookie domain.
  Json other = get("http://localhost:" + std::to_string(server.port()) + "/set-other");
  api_send(other);
  EXPECT_EQ(call("api_cookies_list", Json::object()).value.size(), 3u);
  EXPECT_EQ(call("api_cookies_remove", {{"domain", "127.0.0.1"}, {"path", "/"}, {"name", "sid"}}).value, 1);
  EXPECT_EQ(call("api_cookies_remove", {{"domain", "127.0.0.1"}, {"path", "/"}, {"name", "sid"}}).value, 0);
  EXPECT_EQ(call("api_cookies_remove", {{"domain", "LOCALHOST"}}).value, 0);
  EXPECT_EQ(call("api_cookies_remove", {{"domain", nullptr}, {"name", "zzz"}}).value, 2);
  EXPECT_EQ(call("api_cookies_list", Json::object()).value, Json::array());
}

TEST(ApiSend, ConnectionSettingsAndCertificates) {
  const auto& pki = test::test_pki();
  LoopbackServer mutual(
      [](const ServerRequest& req, ServerConnection& conn) {
        conn.write(http_response(200, {{"Content-Type", "text/plain"}}, req.client_certificate ? "known" : "anon"));
      },
      test::TlsFiles{pki.server_cert, pki.server_key, pki.ca_cert});
  LoopbackServer tls(
      [](const ServerRequest&, ServerConnection& conn) {
        conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "tls"));
      },
      test::TlsFiles{pki.server_cert, pki.server_key, {}});

  Json r = get(mutual.url("/"));
  r["connection"] = {{"clientCert", pki.client_cert.string()},
                     {"clientKey", pki.client_key.string()},
                     {"caCert", pki.ca_cert.string()}};
  Sent known = api_send(r);
  ASSERT_TRUE(known.ok) << known.answer;
  EXPECT_EQ(known.text(), "known");

  // Unknown issuer: refused unless the request itself says insecure.
  Sent refused = api_send(get(tls.url("/")));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.answer.get<std::string>().rfind("The certificate of " + host_of(tls) + " is not trusted", 0), 0u)
      << refused.answer;
  EXPECT_TRUE(refused.events.empty());
  Json insecure = get(tls.url("/"));
  insecure["insecure"] = true;
  EXPECT_EQ(api_send(insecure).text(), "tls");

  // Preparation failures end the exchange before anything is sent.
  Json bad = get(tls.url("/"));
  bad["connection"] = {{"clientKey", pki.client_key.string()}};
  Sent s = api_send(bad);
  EXPECT_EQ(s.answer, "A client key is set without a client certificate.");
  EXPECT_TRUE(s.events.empty());
}

TEST(ApiSend, ThroughAProxyWithCredentials) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "via " + req.target));
  });
  test::LoopbackProxy proxy({{"u", "hunter2"}});
  Json r = get(server.url("/x"));
  r["connection"] = {{"proxy", "http://u:hunter2@127.0.0.1:" + std::to_string(proxy.port())}};
  EXPECT_EQ(api_send(r).text(), "via /x");
  EXPECT_EQ(proxy.seen().size(), 1u);

  r["connection"] = {{"proxy", "socks9://u:hunter2@127.0.0.1:1"}};
  Sent bad = api_send(r);
  EXPECT_EQ(bad.answer, "Invalid proxy socks9://127.0.0.1:1: unsupported proxy scheme `socks9`");
  EXPECT_EQ(bad.answer.get<std::string>().find("hunter2"), std::string::npos);
}

TEST(ApiSend, RequestShapingAndFailures) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/redirect") {
      conn.write(http_response(302, {{"Location", "/elsewhere"}}));
    } else if (req.target == "/slow") {
      conn.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 50\r\n\r\nx");
      conn.sleep_for(10s);
    } else {
      std::string dup;
      for (const auto& [k, v] : req.headers)
        if (k == "X-Dup") dup += v + ",";
      conn.write(http_response(200, {{"Content-Type", "text/plain"}},
                               req.method + "|" + dup + "|" + req.body + "|" + req.header("content-type")));
    }
  });
  Json r = {{"method", " post "}, {"url", "  " + server.url("/echo") + " "}};
  r["headers"] =
      Json::array({Json::array({"X-Dup", "1"}), Json::array({"  ", "skipped"}), Json::array({" X-Dup ", "2"})});
  r["body"] = "plain";
  r["bodyParts"] = Json::array();
  EXPECT_EQ(api_send(r).text(), "POST|1,2,|plain|");

  r["body"] = "aGk=";
  r["bodyIsBase64"] = true;
  EXPECT_EQ(api_send(r).text(), "POST|1,2,|hi|");
  r["bodyParts"] = Json::array({{{"kind", "text"}, {"text", "pa"}}, Json::array({"text", "rts"})});
  EXPECT_EQ(api_send(r).text(), "POST|1,2,|parts|");

  Json no_follow = get(server.url("/redirect"));
  no_follow["followRedirects"] = false;
  Sent redirect = api_send(no_follow);
  EXPECT_EQ(redirect.events.front()["status"], 302);
  EXPECT_EQ(redirect.events.front()["headers"][0], Json::array({"location", "/elsewhere"}));

  Json slow = get(server.url("/slow"));
  slow["timeoutMs"] = 300;
  Sent timed = api_send(slow);
  EXPECT_FALSE(timed.ok);
  EXPECT_EQ(timed.answer.get<std::string>().rfind("Timed out waiting for " + host_of(server) + ".", 0), 0u);
  EXPECT_EQ(timed.types().front(), "head");
  EXPECT_NE(timed.types().back(), "done");

  struct Case {
    Json request;
    std::string answer;
  };
  const Case cases[] = {
      {get("ftp://127.0.0.1/"), "Unsupported URL scheme: ftp"},
      {get("127.0.0.1/x"), "Invalid URL: relative URL without a base"},
      {{{"method", "GE T"}, {"url", server.url("/")}}, "Invalid method: GE T"},
      {{{"method", "GET"}, {"url", server.url("/")}, {"body", "!!"}, {"bodyIsBase64", true}},
       "The body is not valid Base64: Invalid symbol 33, offset 0."},
      {{{"method", "GET"}, {"url", server.url("/")}, {"headers", Json::array({Json::array({"X", "a\nb"})})}},
       "The request to " + host_of(server) +
           " was not sent: a header value holds a line break or another control character."},
  };
  const size_t before = server.requests().size();
  for (const auto& c : cases) {
    Sent s = api_send(c.request);
    EXPECT_EQ(s.answer, c.answer);
    EXPECT_TRUE(s.events.empty());
  }
  EXPECT_EQ(server.requests().size(), before);
}

// What the window marks as carrying a secret goes to its own origin only: a
// redirect elsewhere (another address, another port, IPv6 loopback, a
// scheme-relative address) is answered with a sentence and reaches nobody,
// for every redirect status and for a POST body that 307 and 308 would send
// again. Unmarked, the same redirect is followed.
TEST(ApiSend, ARequestCarryingSecretsFollowsNoRedirectToAnotherHost) {
  auto record = [](const ServerRequest& req, ServerConnection& conn) {
    conn.write(http_response(200, {{"Content-Type", "text/plain"}}, "got " + req.header("x-key") + req.body));
  };
  LoopbackServer elsewhere(record, std::nullopt, "127.0.0.2");
  LoopbackServer other_port(record);
  LoopbackServer ipv6(record, std::nullopt, "::1");
  const std::string scheme_relative = "//127.0.0.2:" + std::to_string(elsewhere.port()) + "/x";
  const std::vector<std::pair<std::string, std::string>> targets = {
      {elsewhere.url("/x"), elsewhere.host()},
      {other_port.url("/x"), other_port.host()},
      {ipv6.url("/x"), ipv6.host()},
      {scheme_relative, elsewhere.host()},
  };
  LoopbackServer origin([&](const ServerRequest& req, ServerConnection& conn) {
    // "/r/{status}/{target}"
    if (req.target.starts_with("/r/"))
      conn.write(
          http_response(std::stoi(req.target.substr(3, 3)), {{"Location", targets.at(req.target[7] - '0').first}}));
    else
      record(req, conn);
  });
  for (int status : {301, 302, 303, 307, 308}) {
    for (size_t i = 0; i < targets.size(); ++i) {
      for (const bool post : {false, true}) {
        Json r = {{"method", post ? "POST" : "GET"},
                  {"url", origin.url("/r/" + std::to_string(status) + "/" + std::to_string(i))},
                  {"headers", Json::array({Json::array({"X-Key", "env-secret-42"})})},
                  {"carriesSecrets", true}};
        if (post) r["body"] = "token=env-secret-42";
        Sent s = api_send(r);
        EXPECT_FALSE(s.ok) << status << " " << targets[i].first;
        EXPECT_EQ(s.answer, "The request was not sent on to " + targets[i].second + ": " + host_of(origin) +
                                " redirected it there, but the request carries a secret that may go only to " +
                                host_of(origin) + ". If " + targets[i].second +
                                " should have it, send the request to " + targets[i].second + " directly.")
            << status << " " << targets[i].first;
        EXPECT_TRUE(s.events.empty());
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(other_port.requests().empty());
  EXPECT_TRUE(ipv6.requests().empty());

  Json unmarked = {{"method", "POST"}, {"url", origin.url("/r/307/0")}, {"body", "hello"}};
  EXPECT_EQ(api_send(unmarked).text(), "got hello");
  EXPECT_EQ(elsewhere.requests().size(), 1u);
}

// ---- http_fetch ----------------------------------------------------------------

test::Outcome fetch(const Json& request) { return call("http_fetch", {{"request", request}}); }

TEST(HttpFetch, AnswersTheWholeResponse) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    const std::string& t = req.target;
    if (t == "/missing") {
      conn.write(http_response(404, {}, "gone"));
    } else if (t == "/odd") {
      conn.write(http_response(599, {}, ""));
    } else if (t == "/latin1") {
      conn.write(http_response(
          200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "a=2"}, {"X-Raw", "caf\xe9"}, {"X-Plain", "yes"}}, "caf\xe9"));
    } else if (t == "/exact" || t == "/over") {
      conn.write(http_response(200, {}, std::string(16'777'216 + (t == "/over" ? 1 : 0), 'b')));
    } else if (t.starts_with("/hop/")) {
      int n = std::stoi(t.substr(5));
      conn.write(n ? http_response(301, {{"Location", "/hop/" + std::to_string(n - 1)}})
                   : http_response(200, {}, "end"));
    } else if (t == "/set") {
      conn.write(http_response(200, {{"Set-Cookie", "s=1"}}, ""));
    } else if (t == "/slow") {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
      conn.sleep_for(10s);
    } else {
      conn.write(http_response(
          200, {}, req.method + " " + req.header("x-h") + " " + req.body + " [" + req.header("cookie") + "]"));
    }
  });

  auto ok = fetch({{"url", server.url("/echo")}, {"method", "post"}, {"headers", {{"X-H", "v"}}}, {"body", "b"}});
  ASSERT_TRUE(ok.ok) << ok.value;
  EXPECT_EQ(ok.value["status"], 200);
  EXPECT_EQ(ok.value["statusText"], "OK");
  EXPECT_EQ(ok.value["body"], "POST v b []");
  EXPECT_EQ(fetch({{"url", server.url("/echo")}, {"method", "Get"}}).value["body"], "GET   []");
  EXPECT_EQ(fetch({{"url", server.url("/echo")}, {"method", nullptr}}).value["body"], "GET   []");

  auto missing = fetch(Json::array({server.url("/missing"), nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(missing.value["status"], 404);
  EXPECT_EQ(missing.value["statusText"], "Not Found");
  EXPECT_EQ(missing.value["body"], "gone");
  EXPECT_EQ(fetch({{"url", server.url("/odd")}}).value["statusText"], "");

  auto latin = fetch({{"url", server.url("/latin1")}}).value;
  EXPECT_EQ(latin["body"], "caf\xef\xbf\xbd");
  EXPECT_EQ(latin["headers"]["set-cookie"], "a=2");
  EXPECT_FALSE(latin["headers"].contains("x-raw"));
  EXPECT_EQ(latin["headers"]["x-plain"], "yes");

  EXPECT_EQ(fetch({{"url", server.url("/exact")}}).value["body"].get_ref<const std::string&>().size(), 16'777'216u);
  EXPECT_EQ(fetch({{"url", server.url("/over")}}).value, "Response larger than 16 MB");

  EXPECT_EQ(fetch({{"url", server.url("/hop/10")}}).value["body"], "end");
  EXPECT_EQ(fetch({{"url", server.url("/hop/11")}}).value,
            "The request to " + host_of(server) +
                " was redirected, and the redirect was not followed: there were more than 10 redirects, so they "
                "probably go round in a loop.");

  fetch({{"url", server.url("/set")}});
  EXPECT_EQ(fetch({{"url", server.url("/echo")}}).value["body"], "GET   []");  // no cookie store

  auto slow = fetch({{"url", server.url("/slow")}, {"timeoutMs", 300}});
  EXPECT_EQ(slow.value.get<std::string>().rfind("Timed out waiting for " + host_of(server) + ".", 0), 0u);

  struct Case {
    Json request;
    std::string answer;
  };
  const Case cases[] = {
      {{{"url", server.url("/")}, {"method", " get"}}, "Unsupported method:  GET"},
      {{{"url", server.url("/")}, {"method", "options"}}, "Unsupported method: OPTIONS"},
      {{{"url", server.url("/")}, {"method", ""}}, "Unsupported method: "},
      {{{"url", "ftp://127.0.0.1/"}}, "Unsupported URL scheme: ftp"},
      {{{"url", "no scheme"}, {"method", "BREW"}}, "Invalid URL: relative URL without a base"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.request).value, c.answer) << c.request.dump();
  EXPECT_TRUE(fetch({{"url", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/echo"}}).ok);
}

}  // namespace
}  // namespace fw::apiclient
