#pragma once
// Admission of connections to the loopback servers (MCP, terminal access).
//
// A connection holds a slot from its accept to its close. It is unproven
// until it has sent a complete request that carried the right token; from
// then on it is busy while one of its requests is served and idle while it
// waits for the next. Any local program may open connections, so unproven
// ones never crowd out proven ones: when every slot is taken, a new
// connection gets the slot of the oldest unproven connection, else of the one
// idle the longest, which is closed. A connection is never closed that way
// before it had a grace period (to send its request, or since its last
// answer), so every connection accepted gets its chance however fast others
// arrive. While no slot can be had the server accepts nothing: new
// connections wait in the system's listen queue, in the order they came, and
// their requests are served in turn.
//
// The slots of all servers together stay within a budget of the process's
// descriptors that leaves a reserve for files, databases and outgoing
// connections, so no other command meets "Too many open files".
//
// Everything here runs on the io_context thread.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

// Raises the soft limit on open descriptors to the hard limit (once; later
// calls do nothing).
void raise_open_file_limit();

// The descriptors that loopback connections of all servers may hold
// together: the soft limit less a reserve of a quarter of it (at least 256).
size_t connection_descriptor_budget();

class ConnectionAdmission {
 public:
  class Ticket;

  // `executor` runs the timer that wakes a waiting server when a slot's
  // grace period ends.
  ConnectionAdmission(boost::asio::any_io_executor executor, size_t max_connections,
                      std::chrono::milliseconds grace = kGrace);
  static constexpr std::chrono::milliseconds kGrace{2000};
  ~ConnectionAdmission();
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // Whether a new connection can be given a slot now: a free one, or one of
  // an unproven or idle connection past its grace period.
  bool has_room() const;
  // Calls `resume` once, when has_room() turns true (at once when it is),
  // on the executor's thread.
  void when_room(std::function<void()> resume);

  // Gives a new connection its slot, closing another connection when that
  // is needed to make room. `close` ends the connection; it is called at
  // most once, and the connection drops its ticket when it closes.
  std::shared_ptr<Ticket> admit(std::function<void()> close);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

class ConnectionAdmission::Ticket {
 public:
  ~Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // The connection sent a complete request with the right token, which is
  // now being served.
  void authorised();
  // A request of a proven connection is being served (busy) or the
  // connection waits for its next request (idle). No effect on an unproven
  // connection.
  void busy();
  void idle();

 private:
  friend class ConnectionAdmission;
  friend struct ConnectionAdmission::Core;
  Ticket() = default;
  std::shared_ptr<Core> core_;
  void* entry_ = nullptr;
};

}  // namespace fw
