#pragma once
// A buffered fetch for the interface: one request, the whole response (at
// most 16 MiB) read into memory and answered as {status, statusText,
// headers, body}. No state, no cookies, no connection settings, no cancel.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/command.hpp"

namespace fw::apiclient {

inline constexpr uint64_t kFetchMaxBodyBytes = 16'777'216;
inline constexpr uint64_t kFetchDefaultTimeoutMs = 30'000;

struct HttpFetchRequest {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<uint64_t> timeoutMs;
};
HttpFetchRequest read_json(const json::Json& v, json::Tag<HttpFetchRequest>);

// The fetch itself; failures are the user's sentences.
Result<Json> run_http_fetch(const HttpFetchRequest& request);

// The command `http_fetch`.
Result<Json> http_fetch(Call& call);

}  // namespace fw::apiclient
