#pragma once
// URLs as browsers read them: a parser and serializer that follow the WHATWG
// URL Standard (special and non-special schemes, IPv4 in all its historic
// forms, IPv6, international domain names through UTS #46 with libidn2,
// percent-encoding, dot segments, file URLs). Every place that takes a URL
// from a user or from a server (a Location header) reads it here, so that
// "what host is this" has one answer in the whole program.
//
// Pure and thread-safe; nothing here touches the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/secret_memory.hpp"

namespace fw::http {

class Url {
 public:
  // Parses `input` as an absolute URL, or relative to `base` when one is
  // given. Leading and trailing C0 controls and spaces are dropped, tabs and
  // line breaks inside are removed, as the standard says. The failure is the
  // parser's short description ("relative URL without a base", "invalid port
  // number", "invalid international domain name", …).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialized URL (the standard's href).
  const std::string& href() const { return href_; }
  // Lower-case scheme without the colon.
  std::string_view scheme() const { return part(0, scheme_end_); }
  std::string_view username() const;
  std::string_view password() const;
  // The serialized host: a lower-case ASCII domain, a dotted IPv4 address, an
  // IPv6 address in brackets, or an opaque host; empty when there is none.
  std::string_view host() const;
  // The host as a name resolver wants it: IPv6 without brackets.
  std::string hostname() const;
  bool host_is_ip() const { return host_kind_ == HostKind::Ipv4 || host_kind_ == HostKind::Ipv6; }
  // The explicit port; none when absent or equal to the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default (80, 443, 21, …); 0 when
  // the scheme has none.
  uint16_t port_or_default() const;
  // The serialized path ("/a/b" for hierarchical URLs, the opaque text otherwise).
  std::string_view path() const;
  // Query and fragment without their leading "?" / "#"; none when absent
  // (an empty one is present and empty).
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // Whether the scheme is one of the standard's special schemes.
  bool is_special() const;

  // The href for messages and logs: without user name and password, without
  // the fragment, and with the values of query parameters whose names look
  // like credentials (token, key, secret, signature, password, …) replaced by
  // "REDACTED". Never shows a secret the user typed into the address.
  std::string redacted() const;

  // The href without user name and password (what a request line carries).
  std::string without_credentials() const;

  // Scheme, host and port equal (the standard's same-origin test for tuple
  // origins).
  bool same_origin(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  enum class HostKind : uint8_t { None, Empty, Domain, Opaque, Ipv4, Ipv6 };
  friend class UrlParser;
  std::string_view part(size_t begin, size_t end) const { return std::string_view(href_).substr(begin, end - begin); }

  // Offsets into href_ of each component (the layout the serializer writes).
  // A URL may carry a secret in its user part, path or query: its text is
  // overwritten whenever the URL is replaced or destroyed.
  WipingString href_;
  uint32_t scheme_end_ = 0;  // index of ':'
  uint32_t username_begin_ = 0, username_end_ = 0;
  uint32_t password_begin_ = 0, password_end_ = 0;  // empty range when none
  uint32_t host_begin_ = 0, host_end_ = 0;
  uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<uint32_t> query_begin_;     // index after '?'
  std::optional<uint32_t> fragment_begin_;  // index after '#'
  std::optional<uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
};

// The one check every feature applies to a URL the user typed or pasted
// before fetching it: the text must parse as an absolute URL ("Invalid URL:
// {reason}") and its scheme must be http or https ("Unsupported URL scheme:
// {scheme}"). Answers the parsed, normalised URL.
Result<Url> validate_http_url(std::string_view text);

// Whether the text starts with a scheme and "://" ("host:8080" and
// "user:pw@host" do not).
bool starts_with_scheme(std::string_view text);
// The text with `scheme` and "://" in front unless it starts with a scheme.
std::string with_default_scheme(std::string_view text, std::string_view scheme);

// Where the authority of an address written as text begins (after "://", or
// at 0 when the text starts with its host) and where its host begins (past
// the '@' that ends the user info; equal to `begin` when there is none), as
// offsets into the text. The URL reader decides: text it takes (read with
// "http://" in front when it has no scheme) has its user info where the
// reader finds it; text it refuses may hold a password anywhere up to its
// last '@', so all of that counts as user info.
struct AuthoritySpan {
  size_t begin = 0;
  size_t host_begin = 0;
};
AuthoritySpan authority_span(std::string_view text);

// For sentences about an address that need not parse: the host as the URL
// reader reads it, with its port when not the scheme's default ("that host"
// when there is none; text the reader refuses gives the text after the user
// info up to the first "/", "?" or "#"), and the address as written without
// user name and password.
std::string http_host_text(std::string_view url);
std::string strip_url_userinfo(std::string_view url);

}  // namespace fw::http
