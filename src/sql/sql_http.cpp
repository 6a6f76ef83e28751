/*
 * Performs one blocking HTTP GET on a fresh libcurl easy handle and turns the result into either a
 * response or an error text. During curl_easy_perform libcurl calls on_header and on_body, which
 * both fill the one Exchange on http_get's stack; its response is moved out after the transfer
 * ends. A status such as 404 still counts as a response, and only a failed transfer leaves the
 * outcome without one.
 */
#include "sql/sql_http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace fw::sql {

namespace {

// curl_global_init is not thread-safe in every libcurl build, so call_once lets one caller run it
// while concurrent first callers wait for it to finish.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks and http_get share for one transfer. libcurl holds a raw pointer to it, so it
// must outlive curl_easy_perform.
struct Exchange {
  HttpResponse response;
  bool read_body = true;
  bool headers_done = false;
};

// Cuts blanks and tabs at both ends, and at the back also the line ending libcurl leaves on a
// header line: " text/html\r\n" becomes "text/html". Text of blanks alone gives an empty string.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return std::string(s.substr(a, b - a));
}

// libcurl calls this once per header line, including status lines and the closing blank line. The
// data is not null-terminated, so its length is size * count; returning any other number would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, or the next after a redirect).
    ex->response.headers.clear();
    ex->headers_done = false;
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    ex->headers_done = true;
    return size * count;
  }
  // Splitting at the first colon keeps later ones in the value: "X: a:b" gives "X" and "a:b". A
  // line without a colon is skipped but still reported as consumed.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    ex->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * count;
}

// The body may arrive in several pieces, so each one is appended to what is already there.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->read_body) return 0;  // stops the transfer: the body is not wanted
  ex->response.body.append(data, size * count);
  return size * count;
}

}  // namespace

// The length check comes first so that name[i] stays in range. The casts to unsigned char are
// needed because std::tolower is undefined for negative char values.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

HttpOutcome http_get(const HttpGet& request) {
  global_init();
  HttpOutcome outcome;
  CURL* curl = curl_easy_init();
  if (!curl) {
    outcome.client_failed = true;
    outcome.error = "the HTTP library could not be initialised";
    return outcome;
  }
  Exchange ex;
  ex.read_body = request.read_body;
  // Zeroed so that the check after the transfer can tell whether libcurl wrote a detail text.
  // libcurl keeps the pointer, so the buffer must live as long as the handle is in use.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // curl_slist_append copies each string, but the lists themselves are not copied by the handle
  // and must stay until the transfer is over.
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_slist* pins = nullptr;
  for (const auto& p : request.pins) pins = curl_slist_append(pins, p.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (pins) curl_easy_setopt(curl, CURLOPT_RESOLVE, pins);
  if (request.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Without this block libcurl's default applies: a redirect is not followed and its 3xx status
  // comes back as the response.
  if (request.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  }
  // The pattern "*" matches every host, which also overrides proxies set through environment
  // variables.
  if (!request.use_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Refusing the body in on_body makes libcurl report a write error although the headers arrived
  // as wanted. That counts as success only if the body was declined and a status was received; a
  // response without a body ends with CURLE_OK instead.
  bool stopped_by_us = code == CURLE_WRITE_ERROR && !request.read_body && status != 0;
  if (code == CURLE_OK || stopped_by_us) {
    ex.response.status = status;
    outcome.response = std::move(ex.response);
  } else {
    outcome.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    outcome.error = curl_easy_strerror(code);
    if (errbuf[0]) outcome.error += std::string(": ") + errbuf;
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(pins);
  curl_easy_cleanup(curl);
  return outcome;
}

// The views point at string literals, so they stay valid for the whole run. Codes without a case,
// such as 0 or 306, take the default.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace fw::sql
