#include "http/http_failure.hpp"

#include <algorithm>
#include <cctype>

#include "base/ascii.hpp"
#include "http/url.hpp"

namespace fw {

namespace {

bool mentions(const HttpFailure& failure, std::string_view word) {
  auto has = [&](const std::string& text) { return ascii_lower(text).find(word) != std::string::npos; };
  if (has(failure.description())) return true;
  return std::any_of(failure.causes.begin(), failure.causes.end(), has);
}

// The most telling cause, or the client's description when there is none.
std::string first_cause(const HttpFailure& failure) {
  return failure.causes.empty() ? failure.description() : failure.causes.front();
}

}  // namespace

std::string HttpFailure::description() const {
  std::string phrase;
  switch (kind) {
    case Kind::Builder:
      phrase = "builder error";
      break;
    case Kind::Request:
      phrase = "error sending request";
      break;
    case Kind::Redirect:
      phrase = "error following redirect";
      break;
    case Kind::Body:
      phrase = "request or response body error";
      break;
    case Kind::Decode:
      phrase = "error decoding response body";
      break;
    case Kind::Upgrade:
      phrase = "error upgrading connection";
      break;
    case Kind::Status:
      phrase = status >= 500 ? "HTTP status server error" : "HTTP status client error";
      phrase += " (" + std::to_string(status) + (reason.empty() ? "" : " " + reason) + ")";
      break;
  }
  if (!url.empty()) phrase += " for url (" + http::strip_url_userinfo(url) + ")";
  return phrase;
}

std::string_view failed_url(const HttpFailure& failure, std::string_view url) {
  const bool hop_known = !failure.url.empty() && failure.kind != HttpFailure::Kind::Redirect;
  return hop_known ? std::string_view(failure.url) : url;
}

std::string describe_http_error(const HttpFailure& failure, std::string_view url) {
  const std::string host = http::http_host_text(failed_url(failure, url));
  const std::string description = failure.description();
  if (failure.timeout) {
    return "Timed out waiting for " + host +
           ". The host may be slow or unreachable \u2014 check your connection and try again. (" + description + ")";
  }
  if (failure.certificate) {
    return "The certificate of " + host + " is not trusted, so no connection was made (" + first_cause(failure) +
           "). Check the address; if it is right, the certificate has expired, names another host, or comes from "
           "an authority this computer does not trust.";
  }
  if (failure.connect && !failure.proxy.empty()) {
    if (mentions(failure, "dns")) {
      return "Could not find the proxy " + failure.proxy +
             ". Either there is no network connection, or that host name does not resolve \u2014 check both. (" +
             description + ")";
    }
    return "Could not connect to the proxy " + failure.proxy +
           ". The proxy refused the connection, or there is no route to it. (" + description + ")";
  }
  if (failure.connect) {
    if (mentions(failure, "dns")) {
      return "Could not find " + host +
             ". Either there is no network connection, or that host name does not resolve \u2014 check both. (" +
             description + ")";
    }
    return "Could not connect to " + host + ". The host refused the connection, or there is no route to it. (" +
           description + ")";
  }
  switch (failure.kind) {
    case HttpFailure::Kind::Builder:
      return "The request to " + host + " was not sent: " + first_cause(failure) + ".";
    case HttpFailure::Kind::Redirect:
      return "The request to " + host + " was redirected, and the redirect was not followed: " + first_cause(failure) +
             ".";
    case HttpFailure::Kind::Body: {
      std::string phrase = describe_http_interruption(failure, url);
      phrase[0] = 'T';
      return phrase + " (" + first_cause(failure) + "). Try again.";
    }
    case HttpFailure::Kind::Request:
      return "That URL could not be requested: " + description;
    case HttpFailure::Kind::Decode:
      return "The response from " + host + " could not be read: " + description;
    case HttpFailure::Kind::Status:
    case HttpFailure::Kind::Upgrade:
      break;
  }
  return "Request to " + host + " failed: " + description;
}

std::string describe_http_interruption(const HttpFailure& failure, std::string_view url) {
  const std::string host = http::http_host_text(failed_url(failure, url));
  if (failure.timeout) return "timed out waiting for " + host;
  return "the connection to " + host + " was dropped before the whole answer arrived";
}

}  // namespace fw
