/*
 * Decides whether a failed request may be tried again, how long to wait first and whether the
 * client can still afford it. S3Client::send calls these in that order of need: classify_for_retry
 * on the error, RetryQuota::acquire for the tokens, then retry_backoff for the delay. The first
 * and last are pure functions; the quota is the shared state, guarded by a mutex because requests
 * on several threads may use one client.
 */
#include "s3/client/retry.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace fw::s3::client {

namespace {

constexpr std::array<std::string_view, 4> kTransientCodes = {"RequestTimeout", "RequestTimeoutException",
                                                             "PriorRequestNotComplete", "InternalError"};
constexpr std::array<std::string_view, 14> kThrottlingCodes = {"Throttling",
                                                               "ThrottlingException",
                                                               "ThrottledException",
                                                               "RequestThrottledException",
                                                               "TooManyRequestsException",
                                                               "ProvisionedThroughputExceededException",
                                                               "TransactionInProgressException",
                                                               "RequestLimitExceeded",
                                                               "BandwidthLimitExceeded",
                                                               "LimitExceededException",
                                                               "RequestThrottled",
                                                               "SlowDown",
                                                               "PriorRequestNotComplete",
                                                               "EC2ThrottledException"};

bool listed(const auto& list, std::string_view code) { return std::find(list.begin(), list.end(), code) != list.end(); }

}  // namespace

RetryClass classify_for_retry(const S3Error& e) {
  // This comes first because a cancelled request can carry a kind and a transient mark that would
  // otherwise allow a retry.
  if (e.aborted) return RetryClass::None;
  switch (e.kind) {
    case ErrorKind::Construction:
      return RetryClass::None;
    case ErrorKind::Timeout:
      return RetryClass::Transient;
    case ErrorKind::Dispatch:
    case ErrorKind::Response:
      return e.transient ? RetryClass::Transient : RetryClass::None;
    case ErrorKind::Service:
      // Throttling is tested first, so PriorRequestNotComplete, which is in both lists, counts as
      // throttling. Codes go before the status because an error found in a 200 body has only its
      // code to go by: InternalError with status 200 is still transient.
      if (e.code && listed(kThrottlingCodes, *e.code)) return RetryClass::Throttling;
      if (e.code && listed(kTransientCodes, *e.code)) return RetryClass::Transient;
      if (e.status && (*e.status == 500 || *e.status == 502 || *e.status == 503 || *e.status == 504))
        return RetryClass::Transient;
      return RetryClass::None;
  }
  return RetryClass::None;
}

std::chrono::milliseconds retry_backoff(const RetryConfig& config, uint32_t retry, double unit) {
  double factor = 1.0;
  // Doubles retry − 1 times; the 1e9 bound ends the loop early for huge retry numbers. With the
  // defaults, retry 3 and unit 0.5 give 0.5 × 1000 × 4 = 2000 ms, and retry 6 with unit 0.9 gives
  // 28800, cut to 20000.
  for (uint32_t i = 1; i < retry && factor < 1e9; ++i) factor *= 2.0;
  double ms = unit * static_cast<double>(config.initial_backoff.count()) * factor;
  ms = std::min(ms, static_cast<double>(config.max_backoff.count()));
  return std::chrono::milliseconds(static_cast<int64_t>(std::max(ms, 0.0)));
}

bool RetryQuota::acquire(int cost) {
  std::lock_guard lock(mutex_);
  // All or nothing: with 4 tokens left a cost of 5 is refused and the 4 stay, so the count does
  // not go below zero.
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

void RetryQuota::refund(int cost) {
  std::lock_guard lock(mutex_);
  // The cap matters because rewards from other requests may have refilled the quota since the
  // tokens were taken.
  tokens_ = std::min(kCapacity, tokens_ + cost);
}

void RetryQuota::reward() {
  std::lock_guard lock(mutex_);
  tokens_ = std::min(kCapacity, tokens_ + 1);
}

int RetryQuota::available() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

}  // namespace fw::s3::client
