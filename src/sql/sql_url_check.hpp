#pragma once
// The public URL check the interface runs before it adds a remote file:
// only http(s) URLs without credentials whose host resolves to public
// addresses only, probed with a one-byte range request. The request goes to
// exactly the addresses that were checked (the name is not resolved again
// by the client), and every redirect is checked the same way before it is
// followed.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "http/public_address.hpp"

namespace fw::http {
struct Failure;
}

namespace fw::sql {

using http::IpAddress;
// The check of this workspace is the HTTP layer's.
inline bool sql_is_private_address(const IpAddress& address) { return http::is_private_address(address); }

struct UrlCheckResult {
  std::optional<uint64_t> size;
  std::optional<std::string> content_type;
};

struct UrlCheckOptions {
  // Host (without brackets) and port → addresses, or the resolver's text.
  std::function<Result<std::vector<IpAddress>>(const std::string& host, uint16_t port)> resolve;
  // Addresses that may not be reached.
  std::function<bool(const IpAddress&)> refused = sql_is_private_address;
  std::chrono::milliseconds timeout{20'000};  // the whole exchange, redirects included
  int max_redirects = 5;
};

using http::resolve_host;

// Body of sql_check_url.
Result<UrlCheckResult> sql_check_url(std::string_view url, const UrlCheckOptions& options = {});

// Why an exchange failed, as the HTTP client's phrase and its first cause
// ("error sending request for url (…): operation timed out").
std::string sql_failure_text(const http::Failure& failure, std::string_view url);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view sql_reason_phrase(int status);

// The number after the last "/" of a Content-Range value ("*", empty text,
// other characters or overflow give none; a leading "+" is allowed).
std::optional<uint64_t> content_range_total(std::string_view value);

}  // namespace fw::sql
