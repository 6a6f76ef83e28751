#pragma once
// The API Client's HTTP engine: one streamed exchange per `api_send`, with
// `head`, `chunk` and `done` events on the command's channel, cancel through
// the running-request registry, and the run's shared cookie jar with its
// listing and removal commands.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "apiclient/api_client_state.hpp"
#include "apiclient/api_request.hpp"
#include "app/command.hpp"

namespace fw::apiclient {

inline constexpr uint64_t kMaxKeptBodyBytes = 67'108'864;  // 64 MiB of a response are kept or streamed
inline constexpr uint64_t kDefaultTimeoutMs = 120'000;
inline constexpr int kMaxRedirects = 10;

// Runs one exchange: checks and prepares the request, sends it, streams the
// response as events and ends with `done`. Completed (any status) or one
// sentence; "Cancelled" once `abort` turns true, after which no event is sent.
// Blocks; the cookie jar is used unless the request opts out.
Status api_send_task(const ApiRequest& request, const Channel& channel, std::shared_ptr<http::CookieJar> jar,
                     const std::atomic<bool>* abort);

// Removes the entry under `id` and, when there was one, aborts its exchange.
void cancel_api_request(const std::string& id, ApiClientState& state);

// Unexpired cookies as the interface shows them, by domain, then name.
Json list_api_cookies(const ApiCookies& cookies);
// Removes cookies (no domain: all) and answers how many unexpired ones went.
size_t remove_api_cookies(ApiCookies& cookies, const std::optional<std::string>& domain,
                          const std::optional<std::string>& path, const std::optional<std::string>& name);

std::span<const CommandSpec> commands();

}  // namespace fw::apiclient
