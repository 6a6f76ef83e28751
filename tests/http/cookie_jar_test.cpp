// The cookie store's RFC 6265 rules: what a response may set, what a request
// gets back, expiry, and removal.
#include "http/cookie_jar.hpp"

#include <gtest/gtest.h>

#include "http/url.hpp"

namespace fw::http {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

Url url(const char* text) { return *Url::parse(text); }

TEST(CookieDate, FormsServersSend) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480000},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480000},  // two-digit year
      {"Wed Oct 21 07:28:00 2015", 1445412480000},           // asctime
      {"21 oct 2015 7:28:0", 1445412480000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 29 Feb 2020 00:00:00 GMT", 1582934400000},
      {"Sat, 30 Feb 2020 00:00:00 GMT", std::nullopt},  // no such day
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
      {"Wed, 21 2015 07:28:00 GMT", std::nullopt},  // no month
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.ms) << c.text;
}

TEST(SetCookie, StorageRules) {
  struct Case {
    const char* from;
    const char* header;
    bool stored;
    const char* domain;
    const char* path;
    bool host_only;
  };
  const Case cases[] = {
      {"http://example.com/a/b", "sid=1", true, "example.com", "/a", true},
      {"http://example.com/", "sid=1; Path=/x", true, "example.com", "/x", true},
      {"http://example.com/a/b", "sid=1; Path=relative", true, "example.com", "/a", true},
      {"http://www.example.com/", "sid=1; Domain=example.com", true, "example.com", "/", false},
      {"http://www.example.com/", "sid=1; Domain=.Example.COM", true, "example.com", "/", false},
      {"http://www.example.com/", "sid=1; Domain=other.com", false, "", "", false},
      {"http://example.com/", "sid=1; Domain=www.example.com", false, "", "", false},
      {"http://www.example.com/", "sid=1; Domain=com", false, "", "", false},  // public suffix
      {"http://www.example.co.uk/", "sid=1; Domain=co.uk", false, "", "", false},
      {"http://127.0.0.1/", "sid=1; Domain=0.0.1", false, "", "", false},
      {"http://127.0.0.1/", "sid=1; Domain=127.0.0.1", true, "127.0.0.1", "/", false},
      {"http://example.com/", "=1", false, "", "", false},
      {"http://example.com/", "novalue", false, "", "", false},
      {"http://example.com/", "a=b\x01", false, "", "", false},
      {"http://example.com/", " sp = x y ; HttpOnly", true, "example.com", "/", true},
  };
  for (const auto& c : cases) {
    auto cookie = parse_set_cookie(c.header, url(c.from), kNow);
    ASSERT_EQ(cookie.has_value(), c.stored) << c.header;
    if (!cookie) continue;
    EXPECT_EQ(cookie->domain, c.domain) << c.header;
    EXPECT_EQ(cookie->path, c.path) << c.header;
    EXPECT_EQ(cookie->host_only, c.host_only) << c.header;
  }
  auto spaced = parse_set_cookie(" sp = x y ; HttpOnly; Secure", url("https://example.com/"), kNow);
  EXPECT_EQ(spaced->name, "sp");
  EXPECT_EQ(spaced->value, "x y");
  EXPECT_TRUE(spaced->http_only);
  EXPECT_TRUE(spaced->secure);
}

TEST(SetCookie, ExpiryFromMaxAgeAndExpires) {
  auto u = url("http://example.com/");
  EXPECT_EQ(parse_set_cookie("a=1", u, kNow)->expires_ms, std::nullopt);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=3600", u, kNow)->expires_ms, kNow + 3'600'000);
  // Max-Age wins over Expires, whatever their order.
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", u, kNow)->expires_ms,
            kNow + 60'000);
  EXPECT_EQ(parse_set_cookie("a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", u, kNow)->expires_ms, 1445412480000);
  EXPECT_LE(*parse_set_cookie("a=1; Max-Age=0", u, kNow)->expires_ms, kNow);
  EXPECT_LE(*parse_set_cookie("a=1; Max-Age=-5", u, kNow)->expires_ms, kNow);
  EXPECT_EQ(parse_set_cookie("a=1; Max-Age=1x", u, kNow)->expires_ms, std::nullopt);  // ignored attribute
  EXPECT_GT(*parse_set_cookie("a=1; Max-Age=99999999999999999999", u, kNow)->expires_ms, kNow);
}

TEST(CookieJar, SendsMatchingCookiesInOrder) {
  CookieJar jar;
  jar.store(
      url("https://www.example.com/docs/page"),
      {"site=1; Domain=example.com; Path=/", "deep=2; Path=/docs/api", "docs=3", "safe=4; Secure", "old=5; Max-Age=10"},
      kNow);
  jar.store(url("http://other.com/"), {"other=6"}, kNow + 1);

  EXPECT_EQ(jar.header_for(url("https://www.example.com/docs/api/x"), kNow), "deep=2; docs=3; safe=4; old=5; site=1");
  // Secure cookies stay off plain http; host-only ones off sub- and parent domains.
  EXPECT_EQ(jar.header_for(url("http://www.example.com/docs"), kNow), "docs=3; old=5; site=1");
  EXPECT_EQ(jar.header_for(url("https://example.com/docs"), kNow), "site=1");
  EXPECT_EQ(jar.header_for(url("https://a.www.example.com/"), kNow), "site=1");
  EXPECT_EQ(jar.header_for(url("https://www.example.com/docsx"), kNow), "site=1");
  // Expiry by the clock alone.
  EXPECT_EQ(jar.header_for(url("https://www.example.com/docs"), kNow + 10'000), "docs=3; safe=4; site=1");
}

TEST(CookieJar, ReplacesAndDeletesByIdentity) {
  CookieJar jar;
  auto u = url("http://example.com/");
  jar.store(u, {"a=1", "b=1"}, kNow);
  jar.store(u, {"a=2"}, kNow + 5);
  EXPECT_EQ(jar.header_for(u, kNow + 6), "a=2; b=1");  // keeps its place: creation time of the first
  jar.store(u, {"a=x; Max-Age=0"}, kNow + 7);
  EXPECT_EQ(jar.header_for(u, kNow + 8), "b=1");
  jar.store(u, {"b=3; Path=/sub"}, kNow + 9);
  EXPECT_EQ(jar.list(kNow + 10).size(), 2u);  // same name, other path: another cookie
}

TEST(CookieJar, RemovalCounts) {
  auto make = [] {
    auto jar = std::make_unique<CookieJar>();
    jar->store(url("http://a.com/x/y"), {"n=1; Path=/", "n=2; Path=/x", "m=3; Path=/x", "gone=4; Max-Age=1"}, kNow);
    jar->store(url("http://sub.a.com/"), {"n=5"}, kNow);
    jar->store(url("http://b.com/"), {"n=6"}, kNow);
    return jar;
  };
  const int64_t later = kNow + 2000;  // "gone" has expired
  struct Case {
    std::optional<std::string> domain, path, name;
    size_t removed;
    size_t left;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 5, 0},
      {std::nullopt, std::string("/x"), std::string("n"), 5, 0},  // no domain: clears all
      {std::string("a.com"), std::nullopt, std::nullopt, 3, 2},
      {std::string("A.com"), std::nullopt, std::nullopt, 0, 5},
      {std::string("a.com"), std::nullopt, std::string("n"), 2, 3},
      {std::string("a.com"), std::string("/x"), std::string("n"), 1, 4},
      {std::string("a.com"), std::string("/x/"), std::string("n"), 0, 5},
      {std::string("a.com"), std::nullopt, std::string("gone"), 0, 5},
      {std::string("nowhere"), std::nullopt, std::nullopt, 0, 5},
  };
  for (const auto& c : cases) {
    auto jar = make();
    EXPECT_EQ(jar->remove(c.domain, c.path, c.name, later), c.removed);
    EXPECT_EQ(jar->list(later).size(), c.left);
  }
  CookieJar empty;
  EXPECT_EQ(empty.remove(std::nullopt, std::nullopt, std::nullopt), 0u);
}

}  // namespace
}  // namespace fw::http
