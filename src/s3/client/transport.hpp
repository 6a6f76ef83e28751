#pragma once
// The one door from the S3 client into the program's HTTP layer.
//
// The HTTP layer reads every address by the WHATWG URL rules, which remove
// "." and ".." path segments (also as %2E). S3 keys may hold such segments
// ("a/../b" is a key of its own), and sending the rewritten path would act on
// another object. Until the HTTP layer can send a path verbatim, a request
// whose path would be rewritten is refused here as a request that cannot be
// built, never sent altered.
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
