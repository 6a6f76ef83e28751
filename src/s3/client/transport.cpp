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
  http::Request request;
  request.method = wire.method;
  request.url = std::move(*url);
  // The path and query go out exactly as signed: a key such as "a/../b" is an
  // object of its own, and the URL rules would rewrite it into another one.
  request.target = wire.query.empty() ? wire.path : wire.path + "?" + wire.query;
  request.headers = wire.headers;
  if (!wire.body.empty() || wire.method == "PUT" || wire.method == "POST") request.body = wire.body;
  return client.send(request, handlers, abort);
}

}  // namespace fw::s3::client
