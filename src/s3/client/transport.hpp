#pragma once
// The one door from the S3 client into the program's HTTP layer.
//
// The path and query go out exactly as signed (the HTTP layer's verbatim
// target): S3 keys may hold "." and ".." segments ("a/../b" is a key of its
// own), which the WHATWG URL rules would rewrite into another object's path.
#include <atomic>
#include <string>

#include "http/http_client.hpp"

namespace fw::s3::client {

struct WireRequest;

// Sends the request; `refusal` receives the reason when it cannot be sent as
// it stands (the result then has no head and no failure).
http::SendResult send_over_http(const http::Client& client, const WireRequest& wire, const http::Handlers& handlers,
                                const std::atomic<bool>* abort, std::string& refusal);

}  // namespace fw::s3::client
