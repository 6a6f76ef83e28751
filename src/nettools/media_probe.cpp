/*
 * Sends one HTTP request and ends the exchange as soon as it knows what the link serves.
 * media_probe checks the URL and the method, then the head handler fills the result and decides
 * whether the body is wanted, and the body handler gathers a small HTML page. Both handlers stop
 * the transfer by returning a failure, so the code after send tells that planned stop from a real
 * error by a flag they share.
 */
#include "nettools/media_probe.hpp"

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "http/http_client.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
constexpr const char* kAccept = "audio/*,video/*,image/*,text/html;q=0.5,*/*;q=0.1";

}  // namespace

Json to_json(const MediaProbeResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["status"] = r.status;
  j["mime"] = r.mime;
  j["contentLength"] = r.content_length ? Json(*r.content_length) : Json(nullptr);
  j["html"] = r.html ? Json(*r.html) : Json(nullptr);
  return j;
}

std::string media_type_of(std::optional<std::string_view> content_type) {
  if (!content_type || !http::is_visible_header_value(*content_type)) return "";
  std::string_view v = *content_type;
  // Without a semicolon find gives npos and the whole value is kept. "Text/HTML; charset=utf-8"
  // ends as "text/html".
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return ascii_lower(v);
}

Result<MediaProbeResult> media_probe(std::string_view url_text, std::string_view method,
                                     const std::optional<std::string>& range) {
  FW_TRY(http::Url url, http::validate_http_url(url_text));
  if (method != "GET" && method != "HEAD") return fail("Unsupported method: " + std::string(method));

  http::ClientSettings settings;
  settings.timeout = std::chrono::seconds(15);
  settings.user_agent = kUserAgent;
  FW_TRY(http::Client client, http::Client::create(settings));

  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers.emplace_back("Accept", kAccept);
  if (range) request.headers.emplace_back("Range", *range);

  MediaProbeResult result;
  bool read_body = false;
  bool too_large = false;
  bool stopped_here = false;  // our own handler ended the exchange: not a failure
  std::string body;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    result.status = static_cast<uint16_t>(head.status);
    result.ok = head.status >= 200 && head.status <= 299;
    result.mime = media_type_of(head.header("content-type"));
    result.content_length = head.content_length();
    const bool html = result.mime.rfind("text/html", 0) == 0 || result.mime.rfind("application/xhtml", 0) == 0;
    // An unannounced length does not rule the page out, because on_body applies the limit again as
    // pieces arrive. A page announced as 262144 bytes is read, one of 262145 is not.
    read_body = method == "GET" && result.ok && html &&
                (!result.content_length || *result.content_length <= kMediaProbeHtmlLimit);
    if (!read_body) {  // media bodies are never read
      stopped_here = true;
      return fail("The probe has what it needs.");
    }
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Status {
    body.append(piece);
    if (body.size() > kMediaProbeHtmlLimit) {
      too_large = true;
      stopped_here = true;
      return fail("The probe has what it needs.");
    }
    return {};
  };
  http::SendResult sent = client.send(request, handlers);
  if (sent.failure) {
    const http::Failure& f = *sent.failure;
    // The flag and the kind must both match, so a network error is still reported even if a
    // handler had already asked to stop.
    if (!(stopped_here && f.kind == http::Failure::Kind::Stopped)) return fail(f.sentence(url_text));
  }
  // A page that outgrew the limit leaves html empty, yet the probe succeeds because the head has
  // already filled the other fields. A 404 also succeeds, with ok false.
  if (read_body && !too_large) result.html = utf8_lossy(body);
  return result;
}

}  // namespace fw::nettools
