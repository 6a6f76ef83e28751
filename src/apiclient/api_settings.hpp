#pragma once
// Preparing an API request before anything is sent: its method, its body
// (Base64 text or parts joined from texts and files) and the client settings
// of its connection (client certificate, extra CA certificates, proxy). Each
// step gives its result or one sentence that says what to do; nothing here
// touches shared state, only the files the request names.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/api_request.hpp"
#include "app/result.hpp"
#include "base/base64.hpp"
#include "http/http_client.hpp"

namespace fw::apiclient {

inline constexpr uint64_t kMaxBodyFileBytes = 268'435'456;  // 256 MiB per file part
inline constexpr uint64_t kMaxBodyBytes = 536'870'912;      // 512 MiB for the joined body

// Trims white space, upper-cases ASCII letters and checks the token
// ("Invalid method: {method as given}").
Result<std::string> parse_http_method(std::string_view method);

// Strict standard Base64 with padding after trimming the ends
// ("The body is not valid Base64: {reason}").
Result<std::string> decode_base64_body(std::string_view body);

// The parts joined in order with nothing between them. The limits are
// parameters so that tests need not fill memory.
Result<std::string> join_body_parts(const std::vector<BodyPart>& parts, uint64_t max_file = kMaxBodyFileBytes,
                                    uint64_t max_total = kMaxBodyBytes);

// Adds identity, extra roots and proxy of the connection to the settings;
// identity faults are reported first, then roots, then proxy.
Status apply_connection_settings(http::ClientSettings& settings, const Connection& connection);

// A whole PEM file, named in failures by its label ("client certificate",
// "client key", "CA certificate").
Result<std::string> read_pem_file(std::string_view path, std::string_view label);

// A leading "~/" becomes the home folder; anything else is kept.
std::filesystem::path expand_home_path(std::string_view path);

}  // namespace fw::apiclient
