#pragma once
// The part of the standard AWS configuration loader that an S3 connection
// uses: the retry settings, the CA bundle and the HTTP proxies, read from the
// environment and from the active profile of the shared config file
// (~/.aws/config, or AWS_CONFIG_FILE; profile AWS_PROFILE, else "default").
// Environment settings win over the profile's.
//
// Credentials are deliberately not read: a connection always uses the keys
// the user gave it, and nothing from the environment or the credentials file
// may take their place.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fw::s3::client {

enum class RetryMode { Standard, Adaptive };

struct RetryConfig {
  RetryMode mode = RetryMode::Standard;
  uint32_t max_attempts = 3;                        // the first try included
  std::chrono::milliseconds initial_backoff{1000};  // the first retry waits up to this
  std::chrono::milliseconds max_backoff{20000};
};

// What the loader found. A retry setting that does not read is logged and
// left at its default; the CA bundle and proxy are checked when the client is
// built (a bad one makes every request of that client fail to build, so it
// is never silently bypassed).
struct LoadedAwsConfig {
  RetryConfig retry;
  std::optional<std::string> ca_bundle;  // a PEM file path
  std::optional<std::string> proxy;      // the proxy for the endpoint's scheme
  std::string no_proxy;
};

// A profile's settings by lower-case name.
using ProfileSettings = std::map<std::string, std::string>;

// Reads one profile of an AWS config file's text: "[default]" or "[profile
// name]" (a bare "[name]" also counts for "default"); "#" and ";" start
// comments; indented lines continue a nested setting and are skipped.
ProfileSettings parse_profile(std::string_view file_text, std::string_view profile);

// Loads the settings for a client whose endpoint uses `scheme` ("https"
// unless a custom endpoint says otherwise). Reads the environment and the
// config file on each call; never fails.
LoadedAwsConfig load_aws_config(std::string_view scheme);

}  // namespace fw::s3::client
