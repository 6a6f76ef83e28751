#pragma once
// Where a request goes: the AWS endpoint of a region or a custom endpoint,
// and path-style ("host/bucket/key") or virtual-host ("bucket.host/key")
// addressing. Buckets whose names cannot be a host name (upper case, "_",
// dots over https, fewer than 3 characters, …) and endpoints given as IP
// addresses always use path style, as AWS clients do.
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::s3::client {

struct EndpointConfig {
  std::optional<std::string> endpoint_url;  // none: AWS S3 in `region`
  std::string region;
  bool force_path_style = false;
};

struct ResolvedTarget {
  std::string scheme;  // "http" or "https"
  std::string host;    // the Host header: host, with ":port" when not the default
  std::string path;    // percent-encoded path as sent, "/" at least
};

// Resolves the target of a request on `bucket` (none: the service itself,
// as for ListBuckets) and `key` (none: the bucket itself). Fails with the
// cause of a construction failure: an invalid region or endpoint, an empty
// bucket name or an empty key (either would address another resource: an
// empty key turns an object request into a bucket request).
Result<ResolvedTarget> resolve_target(const EndpointConfig& config, const std::optional<std::string>& bucket,
                                      const std::optional<std::string>& key);

// Whether a bucket name can stand as the first label(s) of a host name.
bool virtual_hostable_bucket(std::string_view bucket, bool allow_dots);

// Whether a region can form an AWS host name.
bool valid_region_label(std::string_view region);

// The scheme of requests: the custom endpoint's, else "https".
std::string endpoint_scheme(const EndpointConfig& config);

}  // namespace fw::s3::client
