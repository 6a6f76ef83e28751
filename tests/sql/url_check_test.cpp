// The public URL check: address rules, URL refusals, and the probe against
// loopback servers (the tests let 127.0.0.1 count as public; every other
// private address stays refused).
#include <gtest/gtest.h>

#include <chrono>

#include "sql/loopback_http.hpp"
#include "sql/sql_url_check.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

using fw::test::HttpRequest;
using fw::test::LoopbackHttpServer;

bool refused_but_test_loopback(const IpAddress& a) {
  return sql_is_private_address(a) && !(!a.v6 && a.text() == "127.0.0.1");
}

UrlCheckOptions test_options() {
  UrlCheckOptions o;
  o.refused = refused_but_test_loopback;
  return o;
}

std::string outcome(const Result<UrlCheckResult>& r) {
  if (!r.ok()) return r.message();
  return "size=" + (r->size ? std::to_string(*r->size) : std::string("null")) +
         " type=" + r->content_type.value_or("null");
}

TEST(PrivateAddresses, RangesOfBothFamilies) {
  struct Case {
    const char* address;
    bool is_private;
  } cases[] = {
      {"0.0.0.0", true},
      {"0.255.1.1", true},
      {"10.20.30.40", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"100.63.255.255", false},
      {"127.8.8.8", true},
      {"169.254.1.1", true},
      {"169.253.1.1", false},
      {"172.16.0.1", true},
      {"172.31.255.1", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"192.169.1.1", false},
      {"255.255.255.255", true},
      {"255.255.255.254", false},
      {"224.0.0.1", false},
      {"8.8.8.8", false},
      {"::", true},
      {"::1", true},
      {"::2", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"::10.1.2.3", false},
      {"64:ff9b::10.1.2.3", false},
      {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    auto ip = IpAddress::parse(c.address);
    ASSERT_TRUE(ip) << c.address;
    EXPECT_EQ(sql_is_private_address(*ip), c.is_private) << c.address;
  }
}

TEST(UrlCheck, RefusedBeforeAnyRequest) {
  struct Case {
    const char* url;
    const char* sentence;
  } cases[] = {
      {"not a url", "That is not a valid URL."},
      {"ftp://files.example.com/a.csv", "Only http:// and https:// URLs can be opened."},
      {"file:///etc/passwd", "Only http:// and https:// URLs can be opened."},
      {"https://user@files.example.com/a.csv", "Remove the user name and password from the URL."},
      {"https://:secret@files.example.com/a.csv", "Remove the user name and password from the URL."},
      {" http://127.0.0.1/a.csv ", "127.0.0.1 is a local or private address. Only public URLs can be opened."},
      {"http://[::1]:8080/", "[::1] is a local or private address. Only public URLs can be opened."},
      {"http://[::ffff:10.1.2.3]/", "[::ffff:a01:203] is a local or private address. Only public URLs can be opened."},
      {"http://100.64.0.1/", "100.64.0.1 is a local or private address. Only public URLs can be opened."},
      {"http://169.254.1.1/", "169.254.1.1 is a local or private address. Only public URLs can be opened."},
  };
  for (const auto& c : cases) {
    auto out = fw::test::invoke(fw::test::headless_app(), "sql_check_url", R"({"url":)" + Json(c.url).dump() + "}");
    EXPECT_FALSE(out.ok) << c.url;
    EXPECT_EQ(out.value, c.sentence) << c.url;
  }
}

// Spellings that URL readers disagree on are read as the HTTP client reads
// them, so the host that is checked is the host that would be reached: each
// of these reaches a loopback or private address (or carries credentials)
// and is refused for that, never waved through or mistaken for a name.
TEST(UrlCheck, SpellingsWhereUrlReadersDisagreeAreCheckedAsTheClientReadsThem) {
  const std::string loopback = "127.0.0.1 is a local or private address. Only public URLs can be opened.";
  const std::string credentials = "Remove the user name and password from the URL.";
  struct Case {
    const char* url;
    std::string sentence;
  } cases[] = {
      {"http://2130706433/", loopback},                       // decimal
      {"http://0177.0.0.1/", loopback},                       // octal
      {"http://0x7f.1/", loopback},                           // hexadecimal, shortened
      {"http://127.1/", loopback},                            // shortened
      {"http://%31%32%37.0.0.1/", loopback},                  // percent-encoded host
      {"http://%30x7f.0.0.1/", loopback},                     // percent-encoded hexadecimal
      {"http://\uff11\uff12\uff17.0.0.1/", loopback},         // full-width digits
      {"http://127.0.0.1\\@public.example/a.csv", loopback},  // a backslash ends the host
      {"http://127.0.0.1\\.public.example/a.csv", loopback},
      {"http:\\\\127.0.0.1/a.csv", loopback},
      {"http://127.0.0.1%2F@public.example/a.csv", credentials},
      {"http://public.example@127.0.0.1/a.csv", credentials},
      {"http://public.example:443@127.0.0.1/a.csv", credentials},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1] is a local or private address. Only public URLs can be opened."},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1] is a local or private address. Only public URLs can be opened."},
      {"http://[::1%25lo]/", "That is not a valid URL."},
      {"http://[127.0.0.1]/", "That is not a valid URL."},
  };
  // Every name counts as public here and leads to 127.0.0.3, where nothing
  // listens: a spelling that got past the check would end in "Could not reach".
  UrlCheckOptions o;
  o.resolve = [](const std::string& host, uint16_t) -> Result<std::vector<IpAddress>> {
    if (auto literal = IpAddress::parse(host)) return std::vector<IpAddress>{*literal};
    return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 3)};
  };
  o.refused = [](const IpAddress& a) { return sql_is_private_address(a) && a.text() != "127.0.0.3"; };
  for (const auto& c : cases) EXPECT_EQ(outcome(sql_check_url(c.url, o)), c.sentence) << c.url;
}

TEST(UrlCheck, EveryResolvedAddressMustBePublic) {
  UrlCheckOptions o;
  o.resolve = [](const std::string& host, uint16_t) -> Result<std::vector<IpAddress>> {
    if (host == "mixed.example")
      return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34"), *IpAddress::parse("10.0.0.5")};
    if (host == "empty.example") return std::vector<IpAddress>{};
    return fail("Name or service not known");
  };
  EXPECT_EQ(outcome(sql_check_url("https://mixed.example/a", o)),
            "mixed.example is a local or private address. Only public URLs can be opened.");
  EXPECT_EQ(outcome(sql_check_url("https://empty.example/a", o)),
            "empty.example is a local or private address. Only public URLs can be opened.");
  EXPECT_EQ(outcome(sql_check_url("https://Nowhere.Example/a", o)),
            "Cannot find nowhere.example: Name or service not known");
}

TEST(UrlCheck, SizeAndTypeFromTheOneByteProbe) {
  LoopbackHttpServer server([](const HttpRequest& r) {
    if (r.target == "/ranged")
      return LoopbackHttpServer::response(206, "Partial Content",
                                          {{"Content-Range", "bytes 0-0/5000"}, {"Content-Type", "text/csv"}}, "a");
    if (r.target == "/ignores-range")
      return LoopbackHttpServer::response(200, "OK", {{"Content-Length", "5000"}}, std::string(5000, 'x'));
    if (r.target == "/unknown-total")
      return LoopbackHttpServer::response(206, "Partial Content", {{"Content-Range", "bytes 0-0/*"}}, "a");
    if (r.target == "/odd-type")
      return LoopbackHttpServer::response(
          206, "Partial Content", {{"Content-Range", "bytes 0-0/+12"}, {"Content-Type", "text/plain; name=\xc3\xa9"}},
          "a");
    if (r.target == "/overflow")
      return LoopbackHttpServer::response(206, "Partial Content", {{"Content-Range", "bytes 0-0/18446744073709551616"}},
                                          "a");
    return LoopbackHttpServer::response(500, "Internal Server Error");
  });
  auto o = test_options();
  EXPECT_EQ(outcome(sql_check_url(server.url("/ranged"), o)), "size=5000 type=text/csv");
  EXPECT_EQ(outcome(sql_check_url(server.url("/ignores-range"), o)), "size=5000 type=null");
  EXPECT_EQ(outcome(sql_check_url(server.url("/unknown-total"), o)), "size=null type=null");
  EXPECT_EQ(outcome(sql_check_url(server.url("/odd-type"), o)), "size=12 type=null");
  EXPECT_EQ(outcome(sql_check_url(server.url("/overflow"), o)), "size=null type=null");
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Range"), "bytes=0-0");
  }
}

TEST(UrlCheck, StatusSentences) {
  LoopbackHttpServer server([](const HttpRequest& r) {
    int status = std::stoi(r.target.substr(1));
    return LoopbackHttpServer::response(status, "Whatever");
  });
  auto o = test_options();
  EXPECT_EQ(outcome(sql_check_url(server.url("/403"), o)),
            "127.0.0.1 refused access (403 Forbidden). A presigned URL may have expired.");
  EXPECT_EQ(outcome(sql_check_url(server.url("/401"), o)),
            "127.0.0.1 refused access (401 Unauthorized). A presigned URL may have expired.");
  EXPECT_EQ(outcome(sql_check_url(server.url("/404"), o)), "Nothing at that address (404 Not Found).");
  EXPECT_EQ(outcome(sql_check_url(server.url("/500"), o)), "127.0.0.1 answered 500 Internal Server Error.");
  EXPECT_EQ(outcome(sql_check_url(server.url("/599"), o)), "127.0.0.1 answered 599 <unknown status code>.");
}

TEST(UrlCheck, RedirectsAreCheckedAndCounted) {
  LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer server([&](const HttpRequest& r) {
    if (r.target.starts_with("/hop/")) {
      int n = std::stoi(r.target.substr(5));
      std::string next = n == 0 ? "/done" : "/hop/" + std::to_string(n - 1);
      return LoopbackHttpServer::response(302, "Found", {{"Location", next}});
    }
    if (r.target == "/to-private")
      return LoopbackHttpServer::response(301, "Moved Permanently",
                                          {{"Location", "http://127.0.0.2:" + std::to_string(self->port()) + "/done"}});
    if (r.target == "/to-ftp")
      return LoopbackHttpServer::response(307, "Temporary Redirect", {{"Location", "ftp://127.0.0.1/x"}});
    if (r.target == "/nowhere") return LoopbackHttpServer::response(302, "Found", {{"Location", ""}});
    return LoopbackHttpServer::response(206, "Partial Content", {{"Content-Range", "bytes 0-0/10"}}, "a");
  });
  self = &server;
  auto o = test_options();
  // Five redirects are followed; a sixth is one too many.
  EXPECT_EQ(outcome(sql_check_url(server.url("/hop/4"), o)), "size=10 type=null");
  EXPECT_EQ(outcome(sql_check_url(server.url("/hop/5"), o)),
            "Could not reach 127.0.0.1: too many redirects (more than 5)");
  EXPECT_EQ(outcome(sql_check_url(server.url("/to-private"), o)),
            "127.0.0.2 is a local or private address. Only public URLs can be opened.");
  EXPECT_EQ(outcome(sql_check_url(server.url("/to-ftp"), o)), "Only http:// and https:// URLs can be opened.");
  // An empty Location leads nowhere: the redirect is the answer.
  EXPECT_EQ(outcome(sql_check_url(server.url("/nowhere"), o)), "127.0.0.1 answered 302 Found.");
}

// Each hop is held to the check through the client's guard, however far
// down the chain it comes: a name that resolves only in the check's resolver
// is reached through the address checked for it, and a later hop to a
// private address, with credentials, another scheme or no URL at all ends
// the check with its sentence before that hop is sent.
TEST(UrlCheck, EveryHopOfAChainIsChecked) {
  LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer server([&](const HttpRequest& r) {
    const std::string port = std::to_string(self->port());
    if (r.target.starts_with("/first?to="))
      return LoopbackHttpServer::response(
          302, "Found", {{"Location", "http://second.example.test:" + port + "/second?to=" + r.target.substr(10)}});
    if (r.target.starts_with("/second?to=")) {
      const std::string to = r.target.substr(11);
      std::string next = to == "inner"   ? "http://inner.example.test:" + port + "/done"
                         : to == "creds" ? "http://u:p@second.example.test:" + port + "/done"
                         : to == "ftp"   ? "ftp://second.example.test/done"
                         : to == "bad"   ? "http://[/done"
                                         : "/done";
      return LoopbackHttpServer::response(307, "Temporary Redirect", {{"Location", next}});
    }
    return LoopbackHttpServer::response(206, "Partial Content", {{"Content-Range", "bytes 0-0/10"}}, "a");
  });
  self = &server;
  auto o = test_options();
  o.resolve = [](const std::string& host, uint16_t) -> Result<std::vector<IpAddress>> {
    if (host == "second.example.test") return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1)};
    if (host == "inner.example.test") return std::vector<IpAddress>{IpAddress::v4_of(10, 0, 0, 5)};
    if (auto literal = IpAddress::parse(host)) return std::vector<IpAddress>{*literal};
    return fail("unknown");
  };
  struct Case {
    const char* to;
    std::string outcome;
    size_t requests;
  } cases[] = {
      {"same", "size=10 type=null", 3},
      {"inner", "inner.example.test is a local or private address. Only public URLs can be opened.", 2},
      {"creds", "Remove the user name and password from the URL.", 2},
      {"ftp", "Only http:// and https:// URLs can be opened.", 2},
      {"bad", "That is not a valid URL.", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const size_t before = server.requests().size();
    EXPECT_EQ(outcome(sql_check_url(server.url(std::string("/first?to=") + c.to), o)), c.outcome);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    EXPECT_EQ(requests[before + 1].header("Host"), "second.example.test:" + std::to_string(server.port()));
  }
}

// A transfer that fails is told in the client's words and ours, never in
// the transfer library's or with bytes the server sent.
TEST(UrlCheck, TransferFailuresAreToldInOurOwnWords) {
  LoopbackHttpServer server([](const HttpRequest&) { return std::string("SECRET-BYTES not http at all\r\n\r\n"); });
  const std::string url = server.url("/x");
  EXPECT_EQ(outcome(sql_check_url(url, test_options())),
            "Could not reach 127.0.0.1: builder error for url (" + url + "): the server's answer was not valid HTTP");
}

TEST(UrlCheck, ConnectsOnlyToTheCheckedAddress) {
  // The name exists only in the check's own resolver: the request can only
  // reach the server through the address the check approved.
  LoopbackHttpServer server([](const HttpRequest& r) {
    return LoopbackHttpServer::response(
        206, "Partial Content", {{"Content-Range", "bytes 0-0/7"}, {"X-Host", r.header("Host").value_or("")}}, "a");
  });
  auto o = test_options();
  int lookups = 0;
  o.resolve = [&](const std::string& host, uint16_t) -> Result<std::vector<IpAddress>> {
    ++lookups;
    if (host == "files.example.test") return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1)};
    return fail("unknown");
  };
  std::string url = "http://FILES.example.test:" + std::to_string(server.port()) + "/data.parquet";
  EXPECT_EQ(outcome(sql_check_url(url, o)), "size=7 type=null");
  EXPECT_EQ(lookups, 1);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "files.example.test:" + std::to_string(server.port()));
}

TEST(UrlCheck, SilentServerIsGivenUpAtTheTimeLimit) {
  LoopbackHttpServer server([](const HttpRequest&) { return LoopbackHttpServer::kSilence; });
  auto o = test_options();
  o.timeout = std::chrono::milliseconds(700);
  std::string text = outcome(sql_check_url(server.url("/slow"), o));
  // The server got the request and never answered: only the time limit ends
  // the check, and the sentence says so.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(text.starts_with("Could not reach 127.0.0.1: ")) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST(UrlCheck, ContentRangeTotals) {
  EXPECT_EQ(content_range_total("bytes 0-0/5000"), 5000u);
  EXPECT_EQ(content_range_total("bytes 0-0/+5"), 5u);
  EXPECT_EQ(content_range_total("bytes 0-0/*"), std::nullopt);
  EXPECT_EQ(content_range_total("bytes 0-0/"), std::nullopt);
  EXPECT_EQ(content_range_total("bytes 0-0/5 "), std::nullopt);
  EXPECT_EQ(content_range_total("bytes 0-0/18446744073709551615"), UINT64_MAX);
}

}  // namespace
}  // namespace fw::sql
