#pragma once
// Connections to a loopback server from a program that means to slow every
// other client down, kept up on a thread of their own until the load is
// destroyed:
// - Idle: `count` connections that send nothing; each one the server closes
//   is opened again.
// - Slowloris: `count` connections that send a request head one byte at a
//   time and never finish it; each one closed is opened again.
// - Held: `count` connections that send nothing, opened once; those the
//   server closes stay closed.
// - Storm: `count` connections opened at once, closed, and opened again,
//   over and over.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace fw::test {

class ConnectionLoad {
 public:
  enum class Kind { Idle, Held, Slowloris, Storm };

  ConnectionLoad(Kind kind, uint16_t port, size_t count);
  ~ConnectionLoad();
  ConnectionLoad(const ConnectionLoad&) = delete;
  ConnectionLoad& operator=(const ConnectionLoad&) = delete;

  // Waits until the load is in full force: every connection opened once
  // (a storm: three rounds made). False at the test deadline.
  bool wait_established();
  // Connections opened so far.
  size_t opened() const { return opened_.load(); }

 private:
  void run();

  Kind kind_;
  uint16_t port_;
  size_t count_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> opened_{0};
  std::atomic<size_t> rounds_{0};
  std::thread thread_;
};

// A load by name, as a test or benchmark reports it.
struct NamedLoad {
  const char* what;
  ConnectionLoad::Kind kind;
  size_t count;
};

// The loads an MCP agent must get through, in its test and its benchmark.
inline constexpr NamedLoad kAgentLoads[] = {
    {"2,000 idle connections", ConnectionLoad::Kind::Idle, 2000},
    {"500 slowloris connections", ConnectionLoad::Kind::Slowloris, 500},
    {"a storm of 2,000 connections", ConnectionLoad::Kind::Storm, 2000},
    {"a storm of 3,500 connections", ConnectionLoad::Kind::Storm, 3500},
};

}  // namespace fw::test
