#pragma once
// The standard retry policy of AWS clients: transient faults (connection and
// transfer faults, time-outs, HTTP 500/502/503/504 and the transient error
// codes) and throttling answers are tried again, up to the configured number
// of attempts, after an exponential back-off with full jitter
// (random(0, 1) × initial × 2^(attempt−1), at most the maximum back-off),
// while a retry quota shared by all requests of one client lasts: each retry
// takes 5 tokens (10 after a time-out) from 500, a success after retries gives
// them back and a success at the first try adds 1.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "s3/client/aws_config.hpp"
#include "s3/client/s3_error.hpp"

namespace fw::s3::client {

enum class RetryClass { None, Transient, Throttling };

// Whether a failure is worth another attempt, and why.
RetryClass classify_for_retry(const S3Error& e);

// The wait before retry number `retry` (1 for the first retry); `unit` is a
// random number in [0, 1).
std::chrono::milliseconds retry_backoff(const RetryConfig& config, uint32_t retry, double unit);

class RetryQuota {
 public:
  static constexpr int kCapacity = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutRetryCost = 10;

  // Takes the cost of one retry; false (nothing taken) when the quota is spent.
  bool acquire(int cost);
  // A request that needed retries succeeded: its last retry's cost comes back.
  void refund(int cost);
  // A request succeeded at its first attempt.
  void reward();
  int available() const;

 private:
  mutable std::mutex mutex_;
  int tokens_ = kCapacity;
};

}  // namespace fw::s3::client
