// The HTTP client against loopback peers: plain and TLS servers, a proxy,
// client certificates, redirects, cookies, time limits, abort and content
// coding; and the sentences users see when things fail.
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "http/cookie_jar.hpp"
#include "http/support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace fw::http {
namespace {

using namespace std::chrono_literals;
using test::http_response;
using test::LoopbackServer;
using test::ServerConnection;
using test::ServerRequest;

Client make_client(ClientSettings settings = {}) {
  auto c = Client::create(std::move(settings));
  EXPECT_TRUE(c) << c.message();
  return std::move(*c);
}

Request get(const std::string& url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = *Url::parse(url);
  return r;
}

struct Collected {
  SendResult result;
  std::string body;
  std::vector<std::string> pieces;
};

Collected run(const Client& client, const Request& request, const std::atomic<bool>* abort = nullptr) {
  Collected out;
  Handlers h;
  h.on_body = [&](std::string_view piece) -> Status {
    out.body.append(piece);
    out.pieces.emplace_back(piece);
    return {};
  };
  out.result = client.send(request, h, abort);
  return out;
}

std::string sentence(const Collected& c, std::string_view url_text) {
  return c.result.failure ? c.result.failure->sentence(url_text) : "(completed)";
}

std::string host_of(const LoopbackServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// What the readers of received headers accept as text and as a number: a
// control byte or one past ASCII makes a value unusable; a number is plain
// digits, one leading "+" allowed, that fit 64 bits.
TEST(HttpClient, ReadsReceivedHeaderTextAndNumbers) {
  EXPECT_TRUE(is_visible_header_value("text/html; charset=utf-8\t~"));
  EXPECT_TRUE(is_visible_header_value(""));
  const std::string_view bad_values[] = {"a\x7f", "a\r\nb", "caf\xC3\xA9", std::string_view("a\0b", 3)};
  for (std::string_view bad : bad_values) EXPECT_FALSE(is_visible_header_value(bad)) << bad;
  const std::pair<std::string_view, std::optional<uint64_t>> numbers[] = {
      {"0", 0},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, number] : numbers) EXPECT_EQ(parse_header_number(text), number) << text;
}

TEST(HttpClient, RefusedSettingsAnswerTheCallersSentence) {
  ClientSettings settings;
  settings.max_redirects = -1;
  auto plain = Client::create(settings);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.message(), "Cannot create HTTP client: the redirect limit is negative");
  auto named = Client::create(settings, "Failed to create HTTP client: ");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.message(), "Failed to create HTTP client: the redirect limit is negative");
}

TEST(HttpClient, StreamsAResponseWithItsHead) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/chunked") {
      conn.write("HTTP/1.1 404 Nope\r\nTransfer-Encoding: chunked\r\nX-Multi: a\r\nx-multi: b\r\n\r\n");
      conn.write("5\r\nhello\r\n");
      conn.sleep_for(30ms);
      conn.write("6\r\n world\r\n0\r\n\r\n");
      return;
    }
    conn.write(http_response(200, {{"Content-Type", "text/plain"}, {"X-Echo", req.header("x-echo")}},
                             req.method + " " + req.target + " " + req.body));
  });
  auto client = make_client();

  auto r = run(client, get(server.url("/chunked")));
  ASSERT_TRUE(r.result.ok()) << sentence(r, "");
  const ResponseHead& head = *r.result.head;
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.http_version, "HTTP/1.1");
  EXPECT_EQ(head.remote_addr, host_of(server));
  EXPECT_EQ(head.url.href(), server.url("/chunked"));
  EXPECT_EQ(head.header_values("x-multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.body, "hello world");
  EXPECT_GE(r.pieces.size(), 2u);  // delivered as it arrived, not collected
  EXPECT_EQ(r.result.body_bytes, 11u);

  Request post = get(server.url("/p?q=1"), "PATCH");
  post.headers = {{"X-Echo", "v"}, {"Empty", ""}};
  post.body = "data";
  auto p = run(client, post);
  ASSERT_TRUE(p.result.ok());
  EXPECT_EQ(p.body, "PATCH /p?q=1 data");
  auto seen = server.requests().back();
  EXPECT_FALSE(seen.has_header("content-type"));  // nothing the caller did not ask for
  EXPECT_FALSE(seen.has_header("expect"));
  EXPECT_TRUE(seen.has_header("empty"));

  auto head_only = run(client, get(server.url("/h"), "HEAD"));
  ASSERT_TRUE(head_only.result.ok());
  EXPECT_EQ(head_only.result.body_bytes, 0u);
}

TEST(HttpClient, RefusesHeadersThatWouldForgeLines) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(200)); });
  auto client = make_client();
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Evil", "a\r\nInjected: 1"}, {"Bad Name", "x"}, {"X", std::string("a\0b", 3)}}) {
    Request r = get(server.url("/"));
    r.headers = {{name, value}};
    auto out = run(client, r);
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.failure->http.kind, HttpFailure::Kind::Builder);
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpClient, FollowsRedirectsWithinTheRules) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    const std::string& t = req.target;
    if (t.starts_with("/hop/")) {
      int n = std::stoi(t.substr(5));
      if (n > 0) {
        conn.write(http_response(302, {{"Location", "/hop/" + std::to_string(n - 1)}}, "moving"));
      } else {
        conn.write(http_response(200, {}, "arrived"));
      }
    } else if (t == "/see-other") {
      conn.write(http_response(303, {{"Location", "echo"}}));
    } else if (t == "/temporary") {
      conn.write(http_response(307, {{"Location", "/echo"}}));
    } else if (t == "/ftp") {
      conn.write(http_response(301, {{"Location", "ftp://127.0.0.1/file"}}));
    } else if (t == "/no-location") {
      conn.write(http_response(302, {}, "stay"));
    } else {
      conn.write(http_response(200, {}, req.method + ":" + req.body + ":" + req.header("content-type")));
    }
  });
  auto client = make_client();

  auto ten = run(client, get(server.url("/hop/10")));
  ASSERT_TRUE(ten.result.ok()) << sentence(ten, "");
  EXPECT_EQ(ten.result.head->status, 200);
  EXPECT_EQ(ten.body, "arrived");  // bodies of the redirects are dropped
  EXPECT_EQ(ten.result.head->url.href(), server.url("/hop/0"));

  auto eleven = run(client, get(server.url("/hop/11")));
  ASSERT_FALSE(eleven.result.ok());
  EXPECT_EQ(
      sentence(eleven, server.url("/hop/11")),
      "The request to " + host_of(server) +
          " was redirected, and the redirect was not followed: there were more than 10 redirects, so they probably "
          "go round in a loop.");

  Request post = get(server.url("/see-other"), "POST");
  post.body = "payload";
  post.headers = {{"Content-Type", "text/plain"}};
  EXPECT_EQ(run(client, post).body, "GET::");
  post.url = *Url::parse(server.url("/temporary"));
  EXPECT_EQ(run(client, post).body, "POST:payload:text/plain");

  auto ftp = run(client, get(server.url("/ftp")));
  ASSERT_FALSE(ftp.result.ok());
  EXPECT_EQ(ftp.result.failure->http.kind, HttpFailure::Kind::Redirect);

  auto stay = run(client, get(server.url("/no-location")));
  EXPECT_EQ(stay.result.head->status, 302);

  ClientSettings no_follow;
  no_follow.follow_redirects = false;
  auto first = run(make_client(no_follow), get(server.url("/hop/3")));
  ASSERT_TRUE(first.result.ok());
  EXPECT_EQ(first.result.head->status, 302);
  EXPECT_EQ(first.result.head->header("location"), "/hop/2");
  EXPECT_EQ(first.body, "moving");
}

TEST(HttpClient, KeepsCredentialsToTheirOrigin) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/away") {
      // localhost and 127.0.0.1 are different origins.
      std::string port = req.header("host").substr(req.header("host").find(':'));
      conn.write(http_response(302, {{"Location", "http://localhost" + port + "/landing"}}));
    } else if (req.target == "/near") {
      conn.write(http_response(302, {{"Location", "/landing"}}));
    } else {
      conn.write(http_response(200, {}, req.header("authorization") + "|" + req.header("cookie")));
    }
  });
  auto client = make_client();
  Request r = get(server.url("/near"));
  r.headers = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}};
  EXPECT_EQ(run(client, r).body, "Bearer t|c=1");
  r.url = *Url::parse(server.url("/away"));
  EXPECT_EQ(run(client, r).body, "|");
}

// A request that carries a secret reaches its own origin and no other: every
// redirect status, to another address, another port of the same address,
// IPv6 loopback or a scheme-relative address, stops with a sentence naming
// where it would have gone, whether the secret rides in a header, the query,
// a cookie or a body that 307 and 308 would send again. Redirects within the
// origin are still followed, and a request without a secret still goes on.
TEST(HttpClient, ARequestCarryingASecretFollowsNoRedirectToAnotherOrigin) {
  auto record = [](const ServerRequest& req, ServerConnection& conn) {
    conn.write(http_response(200, {}, "landed:" + req.header("x-key") + ":" + req.body));
  };
  LoopbackServer other_address(record, std::nullopt, "127.0.0.2");
  LoopbackServer other_port(record);
  LoopbackServer ipv6(record, std::nullopt, "::1");
  std::vector<std::string> locations;
  LoopbackServer origin([&](const ServerRequest& req, ServerConnection& conn) {
    // "/r/{status}/{index into locations}"
    if (req.target.starts_with("/r/")) {
      const int status = std::stoi(req.target.substr(3, 3));
      const size_t index = std::stoul(req.target.substr(7, req.target.find('?', 7) - 7));
      conn.write(http_response(status, {{"Location", locations.at(index)}}));
    } else {
      record(req, conn);
    }
  });
  const std::string port = std::to_string(other_address.port());
  struct Target {
    std::string location;
    std::string named;  // the host the sentence names
  };
  const std::vector<Target> targets = {
      {other_address.url("/x"), other_address.host()},
      {other_port.url("/x"), other_port.host()},
      {ipv6.url("/x"), ipv6.host()},
      {"//127.0.0.2:" + port + "/x", other_address.host()},
  };
  for (const auto& t : targets) locations.push_back(t.location);
  locations.push_back("/landing");  // the same origin
  const size_t same_origin = targets.size();

  enum class Carrier { Header, Query, Cookie, Body };
  const std::string secret = "s3cret-value-0123";
  auto request_to = [&](int status, size_t index, Carrier carrier) {
    std::string url = origin.url("/r/" + std::to_string(status) + "/" + std::to_string(index));
    if (carrier == Carrier::Query) url += "?key=" + secret;
    Request r = get(url, carrier == Carrier::Body ? "POST" : "GET");
    if (carrier == Carrier::Header) r.headers = {{"X-Key", secret}};
    if (carrier == Carrier::Cookie) r.headers = {{"Cookie", "key=" + secret}};
    if (carrier == Carrier::Body) r.body = "key=" + secret;
    r.carries_secret = true;
    return r;
  };
  auto client = make_client();
  for (int status : {301, 302, 303, 307, 308}) {
    for (Carrier carrier : {Carrier::Header, Carrier::Query, Carrier::Cookie, Carrier::Body}) {
      for (size_t i = 0; i < targets.size(); ++i) {
        const std::string what = std::to_string(status) + " to " + targets[i].location;
        auto out = run(client, request_to(status, i, carrier));
        ASSERT_FALSE(out.result.ok()) << what << " was followed: " << out.body;
        EXPECT_EQ(out.result.failure->kind, Failure::Kind::Stopped) << what;
        EXPECT_EQ(sentence(out, ""), "The request was not sent on to " + targets[i].named + ": " + host_of(origin) +
                                         " redirected it there, but the request carries a secret that may go only "
                                         "to " +
                                         host_of(origin) + ". If " + targets[i].named +
                                         " should have it, send the request to " + targets[i].named + " directly.")
            << what;
      }
      auto near = run(client, request_to(status, same_origin, carrier));
      ASSERT_TRUE(near.result.ok()) << sentence(near, "");
      EXPECT_EQ(near.result.head->url.path(), "/landing");
      if (carrier == Carrier::Header) {
        EXPECT_EQ(near.body, "landed:" + secret + ":");
      }
    }
  }
  EXPECT_TRUE(other_address.requests().empty());
  EXPECT_TRUE(other_port.requests().empty());
  EXPECT_TRUE(ipv6.requests().empty());

  // Without a secret the same redirect is followed.
  Request plain = request_to(307, 0, Carrier::Body);
  plain.carries_secret = false;
  auto away = run(client, plain);
  ASSERT_TRUE(away.result.ok()) << sentence(away, "");
  EXPECT_EQ(away.body, "landed::key=" + secret);
  EXPECT_EQ(other_address.requests().size(), 1u);
}

// Only the scheme differs: the sentence names both sides with their schemes.
TEST(HttpClient, TheSecretRedirectSentenceNamesTheSchemeWhenThatIsWhatChanges) {
  const Url from = *Url::parse("http://api.example:8080/a"), to = *Url::parse("https://api.example:8080/a");
  EXPECT_EQ(secret_redirect_sentence(from, to),
            "The request was not sent on to https://api.example:8080: http://api.example:8080 redirected it there, "
            "but the request carries a secret that may go only to http://api.example:8080. If "
            "https://api.example:8080 should have it, send the request to https://api.example:8080 directly.");
  EXPECT_EQ(origin_text(*Url::parse("https://[::1]:443/x")), "https://[::1]");
  EXPECT_EQ(origin_text(*Url::parse("http://127.0.0.2:81/x"), false), "127.0.0.2:81");
}

TEST(HttpClient, CookiesTravelAcrossHopsAndRequests) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/auth/login") {
      conn.write(http_response(
          302, {{"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "theme=dark"}, {"Location", "/home"}}));
    } else {
      conn.write(http_response(200, {}, req.header("cookie") + "#" + std::to_string(req.count_header("cookie"))));
    }
  });
  ClientSettings s;
  s.cookies = std::make_shared<CookieJar>();
  auto client = make_client(s);
  EXPECT_EQ(run(client, get(server.url("/auth/login"))).body, "session=abc#1");
  Request mine = get(server.url("/later"));
  mine.headers = {{"Cookie", "own=1"}};
  EXPECT_EQ(run(client, mine).body, "own=1; session=abc#1");  // theme's default path is /auth
  EXPECT_EQ(run(client, get(server.url("/auth/x"))).body, "theme=dark; session=abc#1");
  EXPECT_EQ(run(make_client(), get(server.url("/later"))).body, "#0");
}

TEST(HttpClient, TimeLimits) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/slow") {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
      for (int i = 0; i < 100; ++i) {
        if (!conn.write("x") || !conn.sleep_for(50ms)) return;
      }
    } else if (req.target == "/stall") {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      conn.sleep_for(10s);
    } else {
      conn.write(http_response(200, {}, "fine"));
    }
  });
  const std::string url = server.url("/slow");

  // The body would take 5 s: only the limit makes the exchange fail.
  ClientSettings total;
  total.timeout = 400ms;
  auto slow = run(make_client(total), get(url));
  ASSERT_FALSE(slow.result.ok());
  EXPECT_TRUE(slow.result.failure->head_received);
  EXPECT_TRUE(slow.result.failure->http.timeout);
  EXPECT_EQ(sentence(slow, url), "Timed out waiting for " + host_of(server) +
                                     ". The host may be slow or unreachable \u2014 check your connection and try "
                                     "again. (request or response body error for url (" +
                                     url + "))");

  ClientSettings stall;
  stall.stall_timeout = 1s;
  auto stalled = run(make_client(stall), get(server.url("/stall")));
  ASSERT_FALSE(stalled.result.ok());
  EXPECT_TRUE(stalled.result.failure->http.timeout);
  EXPECT_EQ(stalled.body, "abc");

  ClientSettings zero;
  zero.timeout = 0ms;
  auto none = run(make_client(zero), get(server.url("/fast")));
  ASSERT_FALSE(none.result.ok());
  EXPECT_TRUE(none.result.failure->http.timeout);
  EXPECT_EQ(server.requests().size(), 2u);  // the zero limit sent nothing
}

TEST(HttpClient, AbortEndsTheExchangeMidBody) {
  LoopbackServer server([](const ServerRequest&, ServerConnection& conn) {
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst");
    conn.sleep_for(2 * test::kWaitDeadline);
  });
  auto client = make_client();
  std::atomic<bool> abort{false};
  std::thread canceller;
  Handlers h;
  int pieces_after_abort = 0;
  h.on_body = [&](std::string_view) -> Status {
    if (abort) ++pieces_after_abort;
    // Raised from another thread while the client waits for more: the
    // server would stall far longer than the test's deadline.
    if (!canceller.joinable()) canceller = std::thread([&] { abort = true; });
    return {};
  };
  SendResult r = client.send(get(server.url("/")), h, &abort);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure->kind, Failure::Kind::Aborted);
  EXPECT_EQ(r.failure->sentence("x"), "Cancelled");
  EXPECT_EQ(pieces_after_abort, 0);

  // A callback can end the exchange with its own sentence.
  Handlers stop;
  stop.on_body = [](std::string_view) -> Status { return fail("Too much."); };
  SendResult s = client.send(get(server.url("/")), stop);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.failure->sentence("x"), "Too much.");
}

TEST(HttpClient, FailureSentencesNameOnlyTheHost) {
  // A port nothing listens on, held for the test.
  fw::test::RefusingPort refusing;
  const uint16_t closed_port = refusing.port();
  const std::string url = "http://alice:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/x?token=s3cret&page=2";
  Request q;
  q.url = *Url::parse(url);
  auto r = run(make_client(), q);
  ASSERT_FALSE(r.result.ok());
  std::string s = sentence(r, url);
  EXPECT_EQ(s, "Could not connect to 127.0.0.1:" + std::to_string(closed_port) +
                   ". The host refused the connection, or there is no route to it. (error sending request for url "
                   "(http://127.0.0.1:" +
                   std::to_string(closed_port) + "/x?token=REDACTED&page=2))");
  EXPECT_EQ(s.find("hunter2"), std::string::npos);
  EXPECT_EQ(s.find("s3cret"), std::string::npos);
}

TEST(HttpClient, ContentCoding) {
  const std::string text = std::string(5000, 'z') + "end";
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    std::string body = req.target == "/bad" ? std::string("\x1f\x8b\x08\x00garbage-not-deflate", 23) : test::gzip(text);
    conn.write(http_response(200, {{"Content-Encoding", "gzip"}}, body));
  });
  ClientSettings decode;
  decode.decode_content = true;
  auto decoded = run(make_client(decode), get(server.url("/good")));
  ASSERT_TRUE(decoded.result.ok());
  EXPECT_EQ(decoded.body, text);
  EXPECT_TRUE(server.requests().back().has_header("accept-encoding"));

  auto raw = run(make_client(), get(server.url("/good")));
  ASSERT_TRUE(raw.result.ok());
  EXPECT_EQ(raw.body, test::gzip(text));
  EXPECT_FALSE(server.requests().back().has_header("accept-encoding"));

  auto bad = run(make_client(decode), get(server.url("/bad")));
  ASSERT_FALSE(bad.result.ok());
  EXPECT_EQ(sentence(bad, server.url("/bad")), "The response from " + host_of(server) +
                                                   " could not be read: error decoding response body for url (" +
                                                   server.url("/bad") + ")");
}

TEST(HttpClient, RangeRequestsAndBufferedFetch) {
  const std::string data = "0123456789";
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    std::string range = req.header("range");
    if (range.starts_with("bytes=")) {
      size_t dash = range.find('-');
      size_t first = std::stoul(range.substr(6, dash - 6));
      size_t last = dash + 1 < range.size() ? std::stoul(range.substr(dash + 1)) : data.size() - 1;
      conn.write(http_response(206,
                               {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                      std::to_string(data.size())}},
                               data.substr(first, last - first + 1)));
    } else {
      conn.write(http_response(200, {}, data));
    }
  });
  auto client = make_client();
  Request r = get(server.url("/f"));
  r.headers = {{"Range", range_header_value(2, 4)}};
  auto part = fetch(client, r, 100, "Too large", server.url("/f"));
  ASSERT_TRUE(part) << part.message();
  EXPECT_EQ(part->head.status, 206);
  EXPECT_EQ(part->body, "234");
  r.headers = {{"Range", range_header_value(7)}};
  EXPECT_EQ(fetch(client, r, 100, "Too large", "")->body, "789");

  EXPECT_EQ(fetch(client, get(server.url("/f")), 10, "Too large", "")->body, data);
  auto over = fetch(client, get(server.url("/f")), 9, "Too large", "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.message(), "Too large");
}

// ---- TLS and proxies ----------------------------------------------------------

std::shared_ptr<const TrustedRoots> test_roots() {
  auto roots = parse_trusted_roots(test::read_file(test::test_pki().ca_cert));
  EXPECT_TRUE(roots) << roots.message();
  return *roots;
}

// Credentials go only where they were given: a redirect to another port of
// the same host, or to https on the same port, is another origin.
TEST(HttpClientTls, RedirectsToAnotherPortOrSchemeDropCredentials) {
  auto echo = [](const ServerRequest& req, ServerConnection& conn) {
    conn.write(http_response(200, {}, req.header("authorization") + "|" + req.header("cookie")));
  };
  LoopbackServer other_port(echo);
  const auto& pki = test::test_pki();
  std::string https_url;
  LoopbackServer server(
      [&](const ServerRequest& req, ServerConnection& conn) {
        if (req.target == "/to-other-port")
          conn.write(http_response(302, {{"Location", other_port.url("/landing")}}));
        else if (req.target == "/to-https")
          conn.write(http_response(302, {{"Location", https_url}}));
        else if (req.target == "/near")
          conn.write(http_response(302, {{"Location", "/landing"}}));
        else
          echo(req, conn);
      },
      test::TlsFiles{pki.server_cert, pki.server_key, {}, /*plain_too=*/true});
  https_url = server.url("/landing");
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
  ClientSettings trusted;
  trusted.extra_roots = test_roots();
  auto client = make_client(trusted);
  struct Case {
    std::string url;
    std::string body;
  } cases[] = {
      {plain + "/near", "Bearer t|c=1"},
      {plain + "/to-other-port", "|"},
      {plain + "/to-https", "|"},
  };
  for (const auto& c : cases) {
    Request r = get(c.url);
    r.headers = {{"Authorization", "Bearer t"}, {"Cookie", "c=1"}};
    auto out = run(client, r);
    ASSERT_TRUE(out.result.ok()) << c.url << ": " << sentence(out, c.url);
    EXPECT_EQ(out.body, c.body) << c.url;
  }
}

TEST(HttpClientTls, VerifiesServersAgainstTrustedRoots) {
  const auto& pki = test::test_pki();
  LoopbackServer server(
      [](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(200, {}, "secure")); },
      test::TlsFiles{pki.server_cert, pki.server_key, {}});

  auto unknown = run(make_client(), get(server.url("/")));
  ASSERT_FALSE(unknown.result.ok());
  EXPECT_TRUE(unknown.result.failure->http.certificate);
  EXPECT_EQ(sentence(unknown, server.url("/")).rfind("The certificate of " + host_of(server) + " is not trusted", 0),
            0u)
      << sentence(unknown, server.url("/"));

  ClientSettings trusted;
  trusted.extra_roots = test_roots();
  auto ok = run(make_client(trusted), get(server.url("/")));
  ASSERT_TRUE(ok.result.ok()) << sentence(ok, "");
  EXPECT_EQ(ok.body, "secure");

  ClientSettings wrong_root;
  wrong_root.extra_roots = *parse_trusted_roots(test::read_file(pki.other_ca_cert));
  EXPECT_FALSE(run(make_client(wrong_root), get(server.url("/"))).result.ok());

  // A pinned authority: its own store, holding the roots given and no other.
  ClientSettings pinned = trusted;
  pinned.only_extra_roots = true;
  auto pinned_ok = run(make_client(pinned), get(server.url("/")));
  ASSERT_TRUE(pinned_ok.result.ok()) << sentence(pinned_ok, "");
  wrong_root.only_extra_roots = true;
  EXPECT_TRUE(run(make_client(wrong_root), get(server.url("/"))).result.failure->http.certificate);

  ClientSettings insecure;
  insecure.accept_invalid_certificates = true;
  EXPECT_EQ(run(make_client(insecure), get(server.url("/"))).body, "secure");
}

// A failure after a redirect is told of the host it happened at, not of
// the address asked for: a plain HTTP port has no certificate.
TEST(HttpClientTls, AFailureAfterARedirectNamesTheHostItHappenedAt) {
  const auto& pki = test::test_pki();
  LoopbackServer secure([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(200, {}, "x")); },
                        test::TlsFiles{pki.server_cert, pki.server_key, {}});
  test::RefusingPort closed;
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/gone";
  LoopbackServer plain([&](const ServerRequest& req, ServerConnection& conn) {
    const std::string to = req.target == "/to-closed" ? closed_url : secure.url("/data.csv");
    conn.write(http_response(302, {{"Location", to}}, ""));
  });
  const std::string start = plain.url("/data.csv");
  auto untrusted = run(make_client(), get(start));
  ASSERT_TRUE(untrusted.result.failure);
  EXPECT_EQ(sentence(untrusted, start).rfind("The certificate of " + host_of(secure) + " is not trusted", 0), 0u)
      << sentence(untrusted, start);
  auto refused = run(make_client(), get(plain.url("/to-closed")));
  EXPECT_EQ(sentence(refused, plain.url("/to-closed"))
                .rfind("Could not connect to 127.0.0.1:" + std::to_string(closed.port()) + ".", 0),
            0u)
      << sentence(refused, plain.url("/to-closed"));
}

TEST(HttpClientTls, PresentsAClientCertificate) {
  const auto& pki = test::test_pki();
  LoopbackServer server(
      [](const ServerRequest& req, ServerConnection& conn) {
        conn.write(http_response(200, {}, req.client_certificate ? "known" : "anonymous"));
      },
      test::TlsFiles{pki.server_cert, pki.server_key, pki.ca_cert});

  ClientSettings anonymous;
  anonymous.extra_roots = test_roots();
  EXPECT_FALSE(run(make_client(anonymous), get(server.url("/"))).result.ok());

  auto identity = make_client_identity(test::read_file(pki.client_cert) + "\n" + test::read_file(pki.client_key));
  ASSERT_TRUE(identity) << identity.message();
  ClientSettings known = anonymous;
  known.identity = *identity;
  auto r = run(make_client(known), get(server.url("/")));
  ASSERT_TRUE(r.result.ok()) << sentence(r, "");
  EXPECT_EQ(r.body, "known");
}

TEST(HttpClientTls, IdentityAndRootsReadingFailures) {
  const auto& pki = test::test_pki();
  EXPECT_EQ(make_client_identity(test::read_file(pki.client_cert)).message(), "no private key found in the PEM data");
  EXPECT_EQ(make_client_identity(test::read_file(pki.client_key)).message(), "no certificate found in the PEM data");
  EXPECT_EQ(make_client_identity(test::read_file(pki.server_cert) + test::read_file(pki.client_key)).message(),
            "the private key does not match the certificate");
  EXPECT_FALSE(make_client_identity(test::read_file(pki.client_cert) + test::read_file(pki.client_key_encrypted)));
  EXPECT_FALSE(parse_trusted_roots("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
  EXPECT_EQ(parse_trusted_roots("nothing").message(), "no certificate found in the PEM data");
}

// Each way an exchange fails reads as its own sentence: a header that could
// split lines, a redirect off http(s), a connection dropped mid-body.
TEST(HttpClientFailures, EachReadsAsItsOwnSentence) {
  LoopbackServer plain([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/to-file") {
      conn.write(http_response(302, {{"Location", "file:///etc/passwd"}}));
    } else {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
      conn.close();
    }
  });
  auto client = make_client();

  Request header = get(plain.url("/"));
  header.headers = {{"X-Note", "one\r\nInjected: two"}};
  auto bad_header = run(client, header);
  EXPECT_EQ(sentence(bad_header, plain.url("/")),
            "The request to " + host_of(plain) +
                " was not sent: a header value holds a line break or another control character.");

  auto to_file = run(client, get(plain.url("/to-file")));
  EXPECT_EQ(sentence(to_file, plain.url("/to-file")),
            "The request to " + host_of(plain) +
                " was redirected, and the redirect was not followed: it leads to a file: address, and only http "
                "and https addresses are followed.");

  auto dropped = run(client, get(plain.url("/dropped")));
  ASSERT_FALSE(dropped.result.ok());
  EXPECT_TRUE(
      sentence(dropped, plain.url("/dropped"))
          .starts_with("The connection to " + host_of(plain) + " was dropped before the whole answer arrived ("))
      << sentence(dropped, plain.url("/dropped"));
}

TEST(HttpClientProxy, CarriesPlainAndTunnelledRequests) {
  const auto& pki = test::test_pki();
  LoopbackServer plain([](const ServerRequest& req, ServerConnection& conn) {
    conn.write(http_response(200, {}, "plain " + req.target));
  });
  LoopbackServer tls([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(200, {}, "tls")); },
                     test::TlsFiles{pki.server_cert, pki.server_key, {}});
  test::LoopbackProxy proxy({{"user", "pa:ss"}});

  ClientSettings s;
  s.extra_roots = test_roots();
  auto with_password = make_proxy("user:pa%3Ass@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(with_password) << with_password.message();
  s.proxy = *with_password;
  auto client = make_client(s);
  EXPECT_EQ(run(client, get(plain.url("/a?b"))).body, "plain /a?b");
  EXPECT_EQ(run(client, get(tls.url("/"))).body, "tls");
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET " + plain.url("/a?b"));
  EXPECT_EQ(seen[1], "CONNECT 127.0.0.1:" + std::to_string(tls.port()));

  // Exceptions bypass the proxy.
  s.proxy->no_proxy = "localhost,127.0.0.1";
  EXPECT_EQ(run(make_client(s), get(plain.url("/direct"))).body, "plain /direct");
  EXPECT_EQ(proxy.seen().size(), 2u);

  // Wrong credentials: a plain request gets the proxy's 407, a tunnel cannot be made.
  s.proxy = *make_proxy(proxy.url());
  auto denied = run(make_client(s), get(plain.url("/")));
  ASSERT_TRUE(denied.result.ok());
  EXPECT_EQ(denied.result.head->status, 407);
  auto tunnel = run(make_client(s), get(tls.url("/")));
  ASSERT_FALSE(tunnel.result.ok());
  EXPECT_TRUE(tunnel.result.failure->http.connect);
}

TEST(HttpClientProxy, ReadsProxyAddresses) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", "http://127.0.0.1:3128/"},
      {"https://proxy.example:8443", "https://proxy.example:8443/"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"ftp://proxy:21", "!unsupported proxy scheme `ftp`"},
      {"http://proxy:99999",
       "!it is not a proxy address; write it as host:port or scheme://host:port, with any @ : / ? or # in a user name "
       "or password percent-encoded"},
      {"http://user:secret@proxy:3128/path", "!a proxy address has no path, query or fragment"},
  };
  for (const auto& c : cases) {
    auto p = make_proxy(c.text);
    EXPECT_EQ(p ? p->url : "!" + p.message(), c.expected) << c.text;
  }
}

// A proxy that cannot be reached or found is named, not the target behind
// it, whether the client sets it or takes it from the environment; a target
// the exceptions send past the proxy is told of itself.
TEST(HttpClientProxy, AnUnreachedProxyIsNamedNotTheTarget) {
  LoopbackServer live([](const ServerRequest&, ServerConnection& conn) { conn.write(http_response(200, {}, "x")); });
  test::RefusingPort dead_proxy, dead_target;
  const std::string proxy = "127.0.0.1:" + std::to_string(dead_proxy.port());
  const std::string live_url = live.url("/x");
  const std::string dead_url = "http://127.0.0.1:" + std::to_string(dead_target.port()) + "/x";
  auto unreached = [](const std::string& name, const std::string& url) {
    return "Could not connect to the proxy " + name +
           ". The proxy refused the connection, or there is no route to it. (error sending request for url (" + url +
           "))";
  };
  struct Case {
    const char* how;
    std::optional<std::string> setting;      // the client's proxy
    std::string exceptions;                  // its exceptions, or the environment's no_proxy
    std::optional<std::string> environment;  // http_proxy
    std::string url;
    std::string sentence;
  };
  const Case cases[] = {
      {"set", proxy, "", std::nullopt, live_url, unreached(proxy, live_url)},
      {"set with a scheme", "http://" + proxy, "", std::nullopt, live_url, unreached(proxy, live_url)},
      {"set with a password", "http://u:secret@" + proxy, "", std::nullopt, live_url, unreached(proxy, live_url)},
      {"environment", std::nullopt, "", "http://" + proxy, live_url, unreached(proxy, live_url)},
      {"environment without a scheme", std::nullopt, "", proxy, live_url, unreached(proxy, live_url)},
      {"set, target exempt", proxy, "127.0.0.1", std::nullopt, dead_url,
       "Could not connect to 127.0.0.1:" + std::to_string(dead_target.port()) +
           ". The host refused the connection, or there is no route to it. (error sending request for url (" +
           dead_url + "))"},
      {"environment, target exempt", std::nullopt, "127.0.0.1", "http://" + proxy, dead_url,
       "Could not connect to 127.0.0.1:" + std::to_string(dead_target.port()) +
           ". The host refused the connection, or there is no route to it. (error sending request for url (" +
           dead_url + "))"},
      {"set, a name no resolver knows", "http://proxy.invalid:3128", "", std::nullopt, live_url,
       "Could not find the proxy proxy.invalid:3128. Either there is no network connection, or that host name does "
       "not resolve \u2014 check both. (error sending request for url (" +
           live_url + "))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ClientSettings s;
    if (c.setting) s.proxy = *make_proxy(*c.setting, c.exceptions);
    if (c.environment) {
      ::setenv("http_proxy", c.environment->c_str(), 1);
      ::setenv("no_proxy", c.exceptions.c_str(), 1);
    }
    auto r = run(make_client(s), get(c.url));
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
    ASSERT_FALSE(r.result.ok());
    EXPECT_TRUE(r.result.failure->http.connect);
    EXPECT_EQ(sentence(r, c.url), c.sentence);
  }
  EXPECT_TRUE(live.requests().empty());
}

}  // namespace
}  // namespace fw::http

namespace fw::http {
namespace {

// A name that no resolver knows: only a pin can lead it anywhere.
constexpr const char* kPinnedHost = "files.pinned.invalid";

Request pinned(const LoopbackServer& server, const std::string& address, std::string path = "/x") {
  Request r = get("http://" + std::string(kPinnedHost) + ":" + std::to_string(server.port()) + path);
  r.pins.push_back({kPinnedHost, server.port(), {address}});
  return r;
}

TEST(HttpClient, PinnedAddressesAreTheOnlyOnesReached) {
  LoopbackServer server(
      [](const ServerRequest& req, ServerConnection& conn) { conn.write(http_response(200, {}, req.header("host"))); });
  test::LoopbackProxy proxy;
  ClientSettings settings;
  settings.proxy = *make_proxy(proxy.url());
  auto client = make_client(settings);

  auto ok = run(client, pinned(server, "127.0.0.1"));
  ASSERT_TRUE(ok.result.ok()) << sentence(ok, "");
  EXPECT_EQ(ok.body, std::string(kPinnedHost) + ":" + std::to_string(server.port()));
  EXPECT_EQ(ok.result.head->remote_addr, host_of(server));
  EXPECT_TRUE(proxy.seen().empty());  // a proxy would look the name up itself

  // Neither the connection nor the pin of the first exchange is used again:
  // the same host pinned elsewhere goes there, and unpinned it is unknown.
  auto elsewhere = run(client, pinned(server, "127.0.0.3"));
  ASSERT_FALSE(elsewhere.result.ok());
  EXPECT_TRUE(elsewhere.result.failure->http.connect);
  ClientSettings direct;
  direct.proxy = *make_proxy("http://127.0.0.1:1", "*");
  auto unpinned = pinned(server, "127.0.0.1");
  unpinned.pins.clear();
  auto lookup = run(make_client(direct), unpinned);
  ASSERT_FALSE(lookup.result.ok());
  EXPECT_TRUE(lookup.result.failure->http.connect);
  EXPECT_EQ(server.requests().size(), 1u);

  // Pins that could not mean an address are refused before anything is sent.
  for (AddressPin bad :
       {AddressPin{kPinnedHost, server.port(), {"not-an-address"}}, AddressPin{kPinnedHost, server.port(), {}},
        AddressPin{"a:b", server.port(), {"127.0.0.1"}}, AddressPin{kPinnedHost, 0, {"127.0.0.1"}}}) {
    Request r = pinned(server, "127.0.0.1");
    r.pins = {bad};
    auto refused = run(client, r);
    ASSERT_FALSE(refused.result.ok()) << bad.host;
    EXPECT_EQ(refused.result.failure->http.kind, HttpFailure::Kind::Builder) << bad.host;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, RedirectHookSeesEachTargetAndMayRefuseIt) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/a")
      conn.write(http_response(302, {{"Location", "/b?q=1"}}));
    else if (req.target == "/b?q=1")
      conn.write(http_response(307, {{"Location", "http://127.0.0.1:1/c"}}));
    else
      conn.write(http_response(200, {}, "end"));
  });
  auto client = make_client();
  std::vector<std::string> seen;
  Handlers h;
  h.on_redirect = [&](const Url& next) -> Status {
    seen.push_back(next.href());
    if (next.port() == 1) return fail("That redirect leads to a refused address.");
    return {};
  };
  SendResult r = client.send(get(server.url("/a")), h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure->kind, Failure::Kind::Stopped);
  EXPECT_EQ(r.failure->sentence(""), "That redirect leads to a refused address.");
  EXPECT_FALSE(r.head.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{server.url("/b?q=1"), "http://127.0.0.1:1/c"}));
  EXPECT_EQ(server.requests().size(), 2u);
}

// The address guard decides every hop: the first and each redirect target
// connect only to the addresses it answers (names no resolver knows reach
// the server through it alone), and its refusal ends the exchange before the
// refused hop is sent, on whichever hop it comes.
TEST(HttpClient, AddressGuardPinsAndMayRefuseEveryHop) {
  LoopbackServer* self = nullptr;
  LoopbackServer server([&](const ServerRequest& req, ServerConnection& conn) {
    const std::string port = std::to_string(self->port());
    if (req.target == "/a")
      conn.write(http_response(302, {{"Location", "http://second.pinned.invalid:" + port + "/b"}}));
    else if (req.target == "/b")
      conn.write(http_response(303, {{"Location", "http://third.pinned.invalid:" + port + "/c"}}));
    else if (req.target == "/to-ftp")
      conn.write(http_response(302, {{"Location", "ftp://second.pinned.invalid/x"}}));
    else
      conn.write(http_response(200, {}, req.header("host")));
  });
  self = &server;
  const std::string port = std::to_string(server.port());
  auto client = make_client();

  struct Case {
    std::string path;
    std::string refused_host;  // the guard refuses this host; empty: none
    std::vector<std::string> guarded;
    std::string outcome;  // the body, or the failure's sentence
    size_t requests;
  } cases[] = {
      {"/a", "", {"first", "second", "third"}, "third.pinned.invalid:" + port, 3},
      {"/a", "first.pinned.invalid", {"first"}, "first.pinned.invalid is refused.", 0},
      {"/a", "second.pinned.invalid", {"first", "second"}, "second.pinned.invalid is refused.", 1},
      {"/a", "third.pinned.invalid", {"first", "second", "third"}, "third.pinned.invalid is refused.", 2},
      // The guard's sentence comes before the client's own scheme rule.
      {"/to-ftp", "", {"first", "second"}, "ftp is refused.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.refused_host);
    const size_t before = server.requests().size();
    std::vector<std::string> guarded;
    Request r = get("http://first.pinned.invalid:" + port + c.path);
    r.address_guard = [&](const Url& hop) -> Result<std::vector<std::string>> {
      guarded.push_back(hop.hostname().substr(0, hop.hostname().find('.')));
      if (hop.scheme() != "http") return fail(std::string(hop.scheme()) + " is refused.");
      if (hop.hostname() == c.refused_host) return fail(c.refused_host + " is refused.");
      return std::vector<std::string>{"127.0.0.1"};
    };
    auto got = run(client, r);
    EXPECT_EQ(got.result.ok() ? got.body : sentence(got, ""), c.outcome);
    if (!got.result.ok()) {
      EXPECT_EQ(got.result.failure->kind, Failure::Kind::Stopped);
      EXPECT_FALSE(got.result.head.has_value());
    }
    EXPECT_EQ(guarded, c.guarded);
    EXPECT_EQ(server.requests().size() - before, c.requests);
  }

  // The redirect limit is judged before the guard: a target past it is
  // neither put to the guard nor sent, and the failure says it was the limit.
  ClientSettings one;
  one.max_redirects = 1;
  const size_t before = server.requests().size();
  int guarded = 0;
  Request r = get("http://first.pinned.invalid:" + port + "/a");
  r.address_guard = [&](const Url&) -> Result<std::vector<std::string>> {
    ++guarded;
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto limited = run(make_client(one), r);
  ASSERT_FALSE(limited.result.ok());
  EXPECT_TRUE(limited.result.failure->http.redirect_limit);
  EXPECT_EQ(guarded, 2);
  EXPECT_EQ(server.requests().size() - before, 2u);
}

TEST(HttpClient, VerbatimTargetIsSentAsGiven) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/move")
      conn.write(http_response(302, {{"Location", "/a/../b"}}));
    else
      conn.write(http_response(200, {}, req.target));
  });
  auto client = make_client();
  const char* targets[] = {"/a/../b", "/a/./b/%2E%2e/c", "/../x", "/k%20y%2Fz?list-type=2&prefix=a%2F..%2F", "/a//b/.",
                           "/%zz"};
  for (const char* t : targets) {
    Request r = get(server.url("/ignored/../path"));
    r.target = t;
    auto got = run(client, r);
    ASSERT_TRUE(got.result.ok()) << t << ": " << sentence(got, "");
    EXPECT_EQ(got.body, t);
  }
  // A redirect target follows the URL rules again.
  Request moved = get(server.url("/"));
  moved.target = "/move";
  EXPECT_EQ(run(client, moved).body, "/b");

  const size_t sent = server.requests().size();
  for (const char* bad : {"", "a/b", "/with space", "/frag#x", "/line\r\nX: 1", "/caf\xc3\xa9"}) {
    Request r = get(server.url("/"));
    r.target = bad;
    auto refused = run(client, r);
    ASSERT_FALSE(refused.result.ok()) << bad;
    EXPECT_EQ(refused.result.failure->http.kind, HttpFailure::Kind::Builder) << bad;
  }
  EXPECT_EQ(server.requests().size(), sent);
}

// A body produced piece by piece: `total` bytes of a repeating pattern,
// handed out in pieces of at most `piece` bytes.
BodyReader pattern_body(uint64_t total, size_t piece, std::shared_ptr<uint64_t> given) {
  BodyReader reader;
  reader.length = total;
  reader.read = [piece, given](char* buffer, size_t capacity) -> Result<size_t> {
    size_t n = std::min(capacity, piece);
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (*given + i) % 26);
    *given += n;
    return n;
  };
  return reader;
}

std::string pattern(uint64_t total) {
  std::string s(total, '\0');
  for (uint64_t i = 0; i < total; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(HttpClient, StreamedBodies) {
  LoopbackServer server([](const ServerRequest& req, ServerConnection& conn) {
    if (req.target == "/see-other")
      conn.write(http_response(303, {{"Location", "/echo"}}));
    else if (req.target == "/temporary")
      conn.write(http_response(307, {{"Location", "/echo"}}));
    else
      conn.write(http_response(200, {},
                               req.method + " " + req.header("content-length") + " " +
                                   (req.body == pattern(req.body.size()) ? "intact" : "garbled")));
  });
  auto client = make_client();
  const uint64_t big = 3 * 1024 * 1024 + 17;
  for (const char* method : {"PUT", "POST", "PATCH"}) {
    Request r = get(server.url("/echo"), method);
    r.body_reader = pattern_body(big, 7000, std::make_shared<uint64_t>(0));
    auto got = run(client, r);
    ASSERT_TRUE(got.result.ok()) << method << ": " << sentence(got, "");
    EXPECT_EQ(got.body, std::string(method) + " " + std::to_string(big) + " intact");
  }
  Request empty = get(server.url("/echo"), "PUT");
  empty.body_reader = pattern_body(0, 10, std::make_shared<uint64_t>(0));
  EXPECT_EQ(run(client, empty).body, "PUT 0 intact");

  // A 303 drops the body; a 307 would need it again, which a stream cannot give.
  Request other = get(server.url("/see-other"), "PUT");
  other.body_reader = pattern_body(1000, 100, std::make_shared<uint64_t>(0));
  EXPECT_EQ(run(client, other).body, "GET  intact");
  Request again = get(server.url("/temporary"), "PUT");
  again.body_reader = pattern_body(1000, 100, std::make_shared<uint64_t>(0));
  auto refused = run(client, again);
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.failure->http.kind, HttpFailure::Kind::Redirect);

  // The reader's failure, or a body shorter than announced, ends the
  // exchange with a sentence and never completes the upload.
  Request failing = get(server.url("/echo"), "PUT");
  failing.body_reader = pattern_body(big, 7000, std::make_shared<uint64_t>(0));
  auto calls = std::make_shared<int>(0);
  failing.body_reader->read = [calls](char* buffer, size_t capacity) -> Result<size_t> {
    if (++*calls > 3) return fail("Could not read the file to upload.");
    std::fill_n(buffer, std::min<size_t>(capacity, 100), 'x');
    return std::min<size_t>(capacity, 100);
  };
  auto broken = run(client, failing);
  ASSERT_FALSE(broken.result.ok());
  EXPECT_EQ(broken.result.failure->sentence(""), "Could not read the file to upload.");
  Request shorter = get(server.url("/echo"), "PUT");
  shorter.body_reader = BodyReader{500, [](char*, size_t) -> Result<size_t> { return size_t{0}; }};
  auto cut = run(client, shorter);
  ASSERT_FALSE(cut.result.ok());
  EXPECT_EQ(cut.result.failure->kind, Failure::Kind::Stopped);
}

}  // namespace
}  // namespace fw::http
