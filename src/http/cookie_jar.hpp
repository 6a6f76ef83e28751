#pragma once
// An in-memory cookie store with the rules of RFC 6265: Set-Cookie parsing
// (Expires in every date form servers send, Max-Age, Domain, Path, Secure,
// HttpOnly), domain and path matching, host-only cookies, public suffixes
// refused as cookie domains (libpsl), and the Cookie header for a request.
//
// A cookie is identified by (domain, path, name); storing one with the same
// three replaces it. Expired cookies may linger in the store but are never
// sent, listed or counted. Thread-safe: readers share a lock, writers take it
// alone. Construction is header-only so that owners can be declared anywhere.
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw::http {

class Url;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case; the request host for a host-only cookie
  std::string path;
  std::optional<int64_t> expires_ms;  // ms since 1970 UTC; none: until the program quits
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  int64_t created_ms = 0;
  uint64_t created_seq = 0;  // orders cookies created in the same millisecond
};

// Milliseconds since 1970 UTC by the system clock.
int64_t now_ms();

class CookieJar {
 public:
  CookieJar() = default;
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores the cookies that one response from `url` sets (the values of its
  // Set-Cookie header lines). Cookies the rules refuse are dropped silently.
  void store(const Url& url, const std::vector<std::string>& set_cookie_values, int64_t now = now_ms());

  // The value of the Cookie header for a request to `url` ("a=1; b=2"):
  // unexpired cookies whose domain and path match, Secure ones only over
  // https, longer paths first, then older first. Empty when none matches.
  std::string header_for(const Url& url, int64_t now = now_ms()) const;

  // Every unexpired cookie, ordered by domain, path and name.
  std::vector<Cookie> list(int64_t now = now_ms()) const;

  // Removes cookies and answers how many unexpired cookies went, all under
  // one hold of the write lock. Without a domain the store is cleared
  // (expired cookies too) and path and name are not looked at. With a domain,
  // every unexpired cookie whose domain equals it byte for byte and whose
  // name and path equal the given ones (when given) goes.
  size_t remove(const std::optional<std::string>& domain, const std::optional<std::string>& path,
                const std::optional<std::string>& name, int64_t now = now_ms());

 private:
  using NameMap = std::map<std::string, Cookie>;
  using PathMap = std::map<std::string, NameMap>;
  size_t count_unexpired(int64_t now) const;

  mutable std::shared_mutex mutex_;
  std::map<std::string, PathMap> cookies_;  // domain → path → name → cookie
  uint64_t next_seq_ = 0;
};

// Parses one Set-Cookie value received from `url` into a cookie by the
// storage rules of RFC 6265 (none when it must be ignored). Exposed for tests.
std::optional<Cookie> parse_set_cookie(std::string_view value, const Url& url, int64_t now);

// The cookie-date algorithm of RFC 6265 §5.1.1; ms since 1970 UTC, or none.
std::optional<int64_t> parse_cookie_date(std::string_view text);

}  // namespace fw::http
