/*
 * Asks a site for its headers with a HEAD request and reports the status even when its certificate
 * is invalid. check_website parses the URL and builds the client; the on_head handler fills the
 * result while send runs, and a failure then becomes a sentence naming the host.
 */
#include "nettools/website_check.hpp"

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

Json to_json(const WebsiteCheckResult& r) {
  Json j = Json::object();
  j["status"] = r.status;
  j["status_text"] = r.status_text;
  j["headers"] = r.headers;
  // A result exists only when the check succeeded; failures travel in the Result instead.
  j["error"] = nullptr;
  return j;
}

Result<WebsiteCheckResult> check_website(std::string_view url_text) {
  auto url = http::Url::parse(url_text);
  if (!url) return fail("Invalid URL format: " + url.message());
  const std::string host(url->host());
  if (host.empty()) return fail("URL does not contain a valid hostname");

  http::ClientSettings settings;
  // This request inspects the site as it is: an expired, self-signed or
  // wrong-host certificate must not hide its headers.
  settings.accept_invalid_certificates = true;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.timeout = std::chrono::seconds(15);
  settings.max_redirects = 10;
  auto client = http::Client::create(settings, "Failed to create HTTP client: ");
  if (!client) return client.take_error();

  http::Request request;
  request.method = "HEAD";
  request.url = *url;
  WebsiteCheckResult result;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    result.status = static_cast<uint16_t>(head.status);
    std::string_view phrase = http::reason_phrase(head.status);
    result.status_text = phrase.empty() ? "Unknown" : std::string(phrase);
    // A header name that comes twice keeps its last value.
    for (const auto& [name, value] : head.headers)
      if (http::is_visible_header_value(value)) result.headers[name] = value;
    return {};
  };
  http::SendResult sent = client->send(request, handlers);
  if (sent.failure) {
    const http::Failure& f = *sent.failure;
    if (f.kind == http::Failure::Kind::Http) {
      const HttpFailure& h = f.http;
      // Timeout is tested first, so a connect that timed out is reported as a timeout.
      if (h.timeout) return fail("Connection timeout to " + host);
      if (h.connect) return fail("DNS resolution for " + host + "' may have failed or host is unreachable");
      if (h.kind == HttpFailure::Kind::Request) return fail("Request error for " + host + ": " + h.description());
      return fail("Network error for " + host + ": " + h.description());
    }
    // Once a head has arrived, a failure of this other kind is ignored: the status and headers are
    // already in the result.
    if (!sent.head) return fail("Network error for " + host + ": " + f.sentence(url_text));
  }
  return result;
}

}  // namespace fw::nettools
