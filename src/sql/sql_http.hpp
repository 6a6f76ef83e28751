#pragma once
// The SQL workspace's few HTTP exchanges (extension downloads, the public URL
// probe), one GET at a time on libcurl. Kept to one small function so that it
// can move onto the shared HTTP layer without touching its callers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::sql {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 0;               // limit on the whole exchange; 0 = none
  // Redirects followed by the client; 0 answers a redirect as it comes.
  long max_redirects = 0;
  // Schemes a followed redirect may lead to ("https" or "http,https").
  std::string redirect_protocols = "http,https";
  // Pins of host:port to addresses ("host:port:addr[,addr]"): the client
  // connects only there and resolves nothing itself.
  std::vector<std::string> pins;
  bool use_proxy = true;
  // False stops after the response headers: the body is never read.
  bool read_body = true;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response, in order
  std::string body;
  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpOutcome {
  std::optional<HttpResponse> response;
  bool client_failed = false;  // the client itself could not be made
  bool timed_out = false;
  std::string error;           // the client's text when there is no response
};

// Sends one GET and waits for it; blocks the calling thread.
HttpOutcome http_get(const HttpGet& request);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace fw::sql
