#pragma once
// The checks every request to the terminal-access server passes before its
// body is read: the path and the bearer token (that it comes from this
// computer is the one loopback rule, app/loopback_request.hpp). Pure
// functions, so they are tested without a socket.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::vault {

// The body limit of one request: 8 MiB.
inline constexpr uint64_t kHelperBodyLimit = 8 * 1024 * 1024;

// The request target's path without its query is exactly "/v1".
bool helper_path_ok(std::string_view target);

// Whether a TCP connection to 127.0.0.1:port is accepted within the limit.
bool loopback_port_answers(uint16_t port, std::chrono::milliseconds limit);

}  // namespace fw::vault
