#pragma once
// AWS Signature Version 4 for API Client requests: the final request (its
// body already joined) gets X-Amz-Date, X-Amz-Content-SHA256, the session
// token when there is one, and the Authorization header. S3 paths are signed
// as sent; every other service's path is encoded once more, as AWS asks.
// A signed request follows no redirect (`api_send_task`).
#include <cstdint>

#include "apiclient/api_request.hpp"
#include "app/result.hpp"
#include "http/http_client.hpp"

namespace fw::apiclient {

// Signs `out` at `unix_seconds`. Headers the signature sets are replaced;
// missing keys or a region or service that is not a plain name fail with a
// sentence that says which.
Status sign_aws_request(http::Request& out, const AwsSigning& aws, int64_t unix_seconds);

}  // namespace fw::apiclient
