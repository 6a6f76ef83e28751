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

// Equal strings, compared in time that depends only on the two lengths:
// the XOR of the lengths, ORed with the XOR of every byte pair up to the
// longer length (a fixed filler beyond the shorter one).
bool tokens_equal(std::string_view given, std::string_view expected);

// The Authorization header (absent: nullopt) carries "Bearer " and the
// expected token, only visible ASCII and tabs, and the expected token is
// not empty.
bool authorization_ok(std::optional<std::string_view> header, std::string_view expected_token);

// The request target's path without its query is exactly "/v1".
bool helper_path_ok(std::string_view target);

// Whether a TCP connection to 127.0.0.1:port is accepted within the limit.
bool loopback_port_answers(uint16_t port, std::chrono::milliseconds limit);

}  // namespace fw::vault
