#pragma once
// Managed state of the API client, registered at start-up. Both types are
// built from their headers alone (start-up creates them without linking the
// API client).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/cookie_jar.hpp"

namespace fw::apiclient {

// Running API requests by id, each with its abort flag. The mutex is held
// only for one insert, remove or remove-and-abort, never across a wait.
struct ApiClientState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;
};

// The API client's cookie jar for the whole run, in memory only. Exchanges
// share it through their HTTP client; the cookie commands list and remove.
struct ApiCookies {
  std::shared_ptr<http::CookieJar> jar = std::make_shared<http::CookieJar>();
};

}  // namespace fw::apiclient
