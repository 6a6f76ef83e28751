/*
 * Turns an endpoint configuration, a bucket and a key into the scheme, Host and path of one
 * request. resolve_target first refuses unusable names, then takes the base host from the custom
 * URL or from the region, and last puts the bucket either in front of that host or into the path.
 * The bucket and region checks decide which of these forms is possible. No state is kept between
 * calls.
 */
#include "s3/client/s3_endpoint.hpp"

#include "base/ascii.hpp"
#include "http/url.hpp"
#include "s3/client/sigv4.hpp"

namespace fw::s3::client {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || ascii_digit(c); }

bool looks_like_ipv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view p = s.substr(i, j - i);
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
      if (!ascii_digit(c)) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

bool virtual_hostable_bucket(std::string_view b, bool allow_dots) {
  if (b.size() < 3 || b.size() > 63) return false;
  if (!is_lower_alnum(b.front()) || !is_lower_alnum(b.back())) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (c == '.') {
      if (!allow_dots) return false;
      // The first and last characters are known to be letters or digits by now, so a dot is never
      // at either end and both neighbours can be read.
      if (b[i + 1] == '.' || b[i + 1] == '-' || b[i - 1] == '-') return false;
    } else if (c != '-' && !is_lower_alnum(c)) {
      return false;
    }
  }
  return !looks_like_ipv4(b);
}

// Upper case passes because resolve_target lowers the whole host name afterwards.
bool valid_region_label(std::string_view r) {
  if (r.empty() || r.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c); };
  if (!alnum(r.front())) return false;
  for (char c : r)
    if (!alnum(c) && c != '-') return false;
  return true;
}

std::string endpoint_scheme(const EndpointConfig& config) {
  if (!config.endpoint_url) return "https";
  auto url = http::Url::parse(*config.endpoint_url);
  // A URL that does not parse gives https here; resolve_target is what reports it.
  return url ? std::string(url->scheme()) : std::string("https");
}

Result<ResolvedTarget> resolve_target(const EndpointConfig& config, const std::optional<std::string>& bucket_name,
                                      const std::optional<std::string>& key) {
  if (bucket_name && bucket_name->empty()) return fail("the bucket name cannot be empty");
  if (key && !bucket_name) return fail("an object request needs a bucket");
  std::string_view bucket = bucket_name ? std::string_view(*bucket_name) : std::string_view();
  if (key && key->empty()) return fail("the object key cannot be empty");

  ResolvedTarget t;
  std::string base_path;
  bool ip_host = false;
  if (config.endpoint_url) {
    auto url = http::Url::parse(*config.endpoint_url);
    if (!url) return fail("invalid endpoint URL " + *config.endpoint_url + ": " + url.message());
    if (url->scheme() != "http" && url->scheme() != "https")
      return fail("the endpoint URL must use http or https, not " + std::string(url->scheme()));
    if (url->host().empty()) return fail("the endpoint URL has no host");
    t.scheme = std::string(url->scheme());
    t.host = std::string(url->host());
    if (url->port()) t.host += ":" + std::to_string(*url->port());
    ip_host = url->host_is_ip();
    base_path = std::string(url->path());
    while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  } else {
    // The region becomes part of the host name, so it is checked in this branch only.
    if (!valid_region_label(config.region)) return fail("Invalid region: region was not a valid DNS name.");
    t.scheme = "https";
    std::string suffix = config.region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
    // Host names compare without case and go out in lower case; the signed
    // Host must be what is sent.
    t.host = "s3." + config.region + "." + suffix;
    for (char& c : t.host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  // A dotted bucket goes into the host over http only: a wildcard certificate covers a single
  // label, so it would not match such a name over https.
  bool virtual_host =
      !bucket.empty() && !config.force_path_style && !ip_host && virtual_hostable_bucket(bucket, t.scheme == "http");
  t.path = base_path;
  if (virtual_host) {
    t.host = std::string(bucket) + "." + t.host;
    t.path += "/";
    if (key) t.path += uri_encode(*key, true);
  } else {
    if (!bucket.empty()) t.path += "/" + uri_encode(bucket, false);
    if (key) t.path += "/" + uri_encode(*key, true);
  }
  if (t.path.empty()) t.path = "/";
  return t;
}

}  // namespace fw::s3::client
