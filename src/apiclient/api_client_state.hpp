#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fw::apiclient {
// Running API requests by id, each with its abort flag.
struct ApiClientState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;
};
// The API client's cookie jar, in memory only.
struct ApiCookies {};
}  // namespace fw::apiclient
