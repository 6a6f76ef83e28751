// The URL parser against cases of the URL Standard: what browsers make of
// each text, and which texts they refuse.
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace fw::http {
namespace {

struct Case {
  const char* input;
  const char* expected;  // href, or "!" + failure text
};

std::string outcome(const char* input, const Url* base = nullptr) {
  auto u = Url::parse(input, base);
  return u ? u->href() : "!" + u.message();
}

TEST(Url, AbsoluteUrls) {
  const Case cases[] = {
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:0080/", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"  http://example.com/ \n", "http://example.com/"},
      {"http://exa\tmple.com/\r\n", "http://example.com/"},
      {"http:example.com/", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:////example.com/", "http://example.com/"},
      {"http://example.com/a b", "http://example.com/a%20b"},
      {"http://example.com/{x}|^", "http://example.com/%7Bx%7D|^"},
      {"http://example.com/\xC3\xA4?\xC3\xA4#\xC3\xA4", "http://example.com/%C3%A4?%C3%A4#%C3%A4"},
      {"http://example.com/?a='b\"c", "http://example.com/?a=%27b%22c"},
      {"foo://example.com/?a='b", "foo://example.com/?a='b"},
      {"http://example.com/%2e%2E/a", "http://example.com/a"},
      {"http://example.com/a/%2e", "http://example.com/a/"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/a?b#c d", "http://example.com/a?b#c%20d"},
      {"http://example.com/%zz", "http://example.com/%zz"},
      // Bytes that are not UTF-8: one U+FFFD for each maximal invalid
      // sequence (an overlong form's lead byte and each of its two
      // continuation bytes), one for a sequence cut short
      {"http://example.com/\xE0\x80\x80", "http://example.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://example.com/\xE2\x82x\xFF", "http://example.com/%EF%BF%BDx%EF%BF%BD"},
      // User info
      {"http://user:pass@host/", "http://user:pass@host/"},
      {"http://us er:p@ss@host/", "http://us%20er:p%40ss@host/"},
      {"http://a@b@host/", "http://a%40b@host/"},
      {"http://:@host/", "http://host/"},
      {"http://user:@host/", "http://user@host/"},
      // Hosts
      {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/"},
      {"http://XN--MNCHEN-3YA.de/", "http://xn--mnchen-3ya.de/"},
      {"http://example.com./", "http://example.com./"},
      {"http://%65xample.com/", "http://example.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://%30%78%37%66.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD:EF01::1]/", "http://[abcd:ef01::1]/"},
      {"sc://\xC3\xB1.test/", "sc://%C3%B1.test/"},
      {"sc://host/a/../b", "sc://host/b"},
      // Opaque paths and other schemes
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"data:text/plain,hello world", "data:text/plain,hello world"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"file:///C:/a/../..", "file:///C:/"},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar"},
      // Failures
      {"example.com", "!relative URL without a base"},
      {"", "!relative URL without a base"},
      {"http://", "!empty host"},
      {"http://@/", "!empty host"},
      {"http://:80/", "!empty host"},
      {"http://example.com:65536/", "!invalid port number"},
      {"http://example.com:8a/", "!invalid port number"},
      {"http://exa mple.com/", "!invalid domain character"},
      {"http://exa%mple.com/", "!invalid domain character"},
      {"http://a<b/", "!invalid domain character"},
      {"http://192.168.0.257/", "!invalid IPv4 address"},
      {"http://1.2.3.4.5/", "!invalid IPv4 address"},
      {"http://4294967296/", "!invalid IPv4 address"},
      {"http://0x100000000/", "!invalid IPv4 address"},
      {"http://[::1/", "!invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "!invalid IPv6 address"},
      {"http://[1::2::3]/", "!invalid IPv6 address"},
      {"http://[::1.2.3]/", "!invalid IPv6 address"},
      {"sc://a b/", "!invalid domain character"},
      {"http://\xE2\x80\x8B/", "!empty host"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(Url, RelativeReferences) {
  auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const Case cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"\\g", "http://a/g"},
      {"https://x/", "https://x/"},
      {"http:g", "http://a/b/c/g"},
      {"mailto:x", "mailto:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, &*base), c.expected) << c.input;

  auto opaque = Url::parse("mailto:x@y");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(outcome("#f", &*opaque), "mailto:x@y#f");
  EXPECT_EQ(outcome("g", &*opaque), "!relative URL with a cannot-be-a-base base");
}

TEST(Url, Components) {
  auto u = Url::parse("https://us%20er:pa%3Ass@[::1]:8443/p/q?x=1&y#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "pa%3Ass");
  EXPECT_EQ(u->host(), "[::1]");
  EXPECT_EQ(u->hostname(), "::1");
  EXPECT_TRUE(u->host_is_ip());
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/p/q");
  EXPECT_EQ(u->query(), "x=1&y");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->without_credentials(), "https://[::1]:8443/p/q?x=1&y#frag");

  auto plain = Url::parse("http://h/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(Url::parse("http://h/?")->query(), "");

  auto a = Url::parse("http://h:80/x"), b = Url::parse("http://H/y"), c = Url::parse("https://h/");
  EXPECT_TRUE(a->same_origin(*b));
  EXPECT_FALSE(a->same_origin(*c));
}

TEST(Url, RedactedFormKeepsSecretsOut) {
  const Case cases[] = {
      {"https://u:p@h/p?token=abc&x=1&api_key=k#frag", "https://h/p?token=REDACTED&x=1&api_key=REDACTED"},
      {"https://h/?X-Amz-Signature=s&X-Amz-Credential=c&prefix=a",
       "https://h/?X-Amz-Signature=REDACTED&X-Amz-Credential=REDACTED&prefix=a"},
      {"http://h/?password=%70&sig=1&key=2&page=3", "http://h/?password=REDACTED&sig=REDACTED&key=REDACTED&page=3"},
      {"http://h/?access%5Ftoken=z", "http://h/?access%5Ftoken=REDACTED"},
      {"http://h:8080/a", "http://h:8080/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Url::parse(c.input)->redacted(), c.expected) << c.input;
}

TEST(Url, ValidateHttpUrl) {
  const Case cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTPS://Example.com/a", "https://example.com/a"},
      {"  https://example.com/  ", "https://example.com/"},
      {"ftp://example.com/", "!Unsupported URL scheme: ftp"},
      {"file:///etc/passwd", "!Unsupported URL scheme: file"},
      {"javascript:alert(1)", "!Unsupported URL scheme: javascript"},
      {"example.com/path", "!Invalid URL: relative URL without a base"},
      {"http://exa mple.com/", "!Invalid URL: invalid domain character"},
  };
  for (const auto& c : cases) {
    auto u = validate_http_url(c.input);
    EXPECT_EQ(u ? u->href() : "!" + u.message(), c.expected) << c.input;
  }
}

// Host texts and addresses without credentials for sentences, from text
// that need not parse as a URL.
TEST(Url, HostTextAndAddressWithoutCredentials) {
  const std::pair<const char*, const char*> hosts[] = {
      {"https://files:8443/a?b#c", "files:8443"},
      {"files:8443/a?b#c", "files:8443"},
      {"https://", "that host"},
      {"", "that host"},
      {"https://user:secret@example.org/x", "example.org"},
      {"https://a@b@example.org:1/x", "example.org:1"},
      {"http://host?q=1", "host"},
      {"http://alice:s3cr?et@proxy.invalid:8080/x", "proxy.invalid:8080"},
      {"http://alice:s3cr/et@proxy.invalid:8080/x", "proxy.invalid:8080"},
      {"alice:pw://x@proxy:1", "proxy:1"},
      {"HTTPS://Example.ORG:443/", "example.org"},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(http_host_text(url), host) << url;
  const std::pair<const char*, const char*> stripped[] = {
      {"https://user:secret@example.org:9000/b?x=1", "https://example.org:9000/b?x=1"},
      {"https://a@b@example.org", "https://example.org"},
      {"http://example.org/p@q", "http://example.org/p@q"},  // an @ in the path is no user name
      {"", ""},
      {"bob:hunter2@proxy:99999", "proxy:99999"},  // no scheme: the text starts with the host
      {"proxy:3128/p@q", "proxy:3128/p@q"},
      // A password holding "?", "/" or "://": the URL reader refuses these
      // addresses, so all up to the last '@' may be a password.
      {"http://alice:s3cr?et@proxy.invalid:8080/x", "http://proxy.invalid:8080/x"},
      {"http://alice:s3cr/et@proxy.invalid:8080/x", "http://proxy.invalid:8080/x"},
      {"alice:pw://x@proxy:1", "proxy:1"},
      {"http://u:p@host:99999/a@b", "http://b"},
      {"socks5://u:p@[::1]:1080", "socks5://[::1]:1080"},
  };
  for (const auto& [url, want] : stripped) EXPECT_EQ(strip_url_userinfo(url), want) << url;
}

}  // namespace
}  // namespace fw::http
