/*
 * Decodes a JSON request, performs one HTTP exchange and packs the reply as JSON. The URL is
 * checked first, then the method, so a request that fails either check ends before a client is
 * built. Each call creates its own client, so calls share no connection.
 */
#include "apiclient/http_fetch.hpp"

#include <algorithm>
#include <chrono>

#include "apiclient/api_text.hpp"
#include "base/ascii.hpp"
#include "http/http_client.hpp"

namespace fw::apiclient {

HttpFetchRequest read_json(const json::Json& v, json::Tag<HttpFetchRequest>) {
  static constexpr std::string_view kExpectedArray = "struct HttpFetchRequest with 5 elements";
  if (v.is_array()) {
    // The array form must have exactly five elements, so optional fields can't be dropped from its
    // end: 4 and 6 are both reported, with different texts.
    if (v.size() < 5) json::invalid_length(v.size(), kExpectedArray);
    if (v.size() > 5) json::invalid_length(v.size(), "fewer elements in array");
  } else if (!v.is_object()) {
    json::invalid_type(v, "struct HttpFetchRequest");
  }
  json::RecordReader r(v, "struct HttpFetchRequest", {"url", "method", "headers", "body", "timeoutMs"});
  HttpFetchRequest out;
  out.method = r.optional<std::string>("method");
  out.headers = r.optional<std::map<std::string, std::string>>("headers");
  out.body = r.optional<std::string>("body");
  out.timeoutMs = r.optional<uint64_t>("timeoutMs");
  out.url = r.required<std::string>("url");
  return out;
}

Result<Json> run_http_fetch(const HttpFetchRequest& request) {
  FW_TRY(http::Url url, http::validate_http_url(request.url));
  // Upper-cased before the lookup, so "get" passes as "GET", and that form is what gets sent.
  const std::string method = ascii_upper(request.method.value_or("GET"));
  static constexpr std::string_view kMethods[] = {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE"};
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
    return fail("Unsupported method: " + method);

  http::ClientSettings settings;
  // The cap keeps the signed cast positive and leaves room for finer clock units: 10^12 ms is
  // 10^18 ns, still below the 64-bit limit of about 9.2 * 10^18.
  const uint64_t timeout_ms =
      std::min<uint64_t>(request.timeoutMs.value_or(kFetchDefaultTimeoutMs), 1'000'000'000'000ULL);
  settings.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_ms));
  FW_TRY(http::Client client, http::Client::create(std::move(settings)));

  http::Request out;
  out.method = method;
  out.url = std::move(url);
  if (request.headers)
    for (const auto& [name, value] : *request.headers) out.headers.emplace_back(name, value);
  out.body = request.body;

  FW_TRY(http::BufferedResponse response,
         http::fetch(client, out, kFetchMaxBodyBytes, "Response larger than 16 MB", request.url));

  // For each name the last line with a plain visible-ASCII value counts.
  Json headers = Json::object();
  for (const auto& [name, value] : response.head.headers) {
    // An empty value passes. Bytes from 0x80 up fail whether char is signed or not.
    bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
    if (plain) headers[utf8_lossy(name)] = value;
  }
  // The status isn't judged here: a 404 that fetch returns is a normal result. JSON strings must
  // be UTF-8, so a binary body doesn't survive unchanged.
  return Json{{"status", response.head.status},
              {"statusText", std::string(http::reason_phrase(response.head.status))},
              {"headers", std::move(headers)},
              {"body", utf8_lossy(response.body)}};
}

Result<Json> http_fetch(Call& call) { return run_http_fetch(call.arg<HttpFetchRequest>("request")); }

}  // namespace fw::apiclient
