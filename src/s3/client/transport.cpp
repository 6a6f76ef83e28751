#include "s3/client/transport.hpp"

#include "s3/client/s3_client.hpp"

namespace fw::s3::client {

http::SendResult send_over_http(const http::Client& client, const WireRequest& wire, const http::Handlers& handlers,
                                const std::atomic<bool>* abort, std::string& refusal) {
  auto url = http::Url::parse(wire.url);
  if (!url) {
    refusal = "the request address does not parse: " + url.message();
    return {};
  }
  std::string_view query = url->query().value_or("");
  if (url->path() != wire.path || query != wire.query) {
    refusal = "the address holds a \".\" or \"..\" path segment, which the HTTP layer would rewrite; it was not sent";
    return {};
  }
  http::Request request;
  request.method = wire.method;
  request.url = std::move(*url);
  request.headers = wire.headers;
  if (!wire.body.empty() || wire.method == "PUT" || wire.method == "POST") request.body = wire.body;
  return client.send(request, handlers, abort);
}

}  // namespace fw::s3::client
