#pragma once
// Admission of connections to the loopback servers (MCP, terminal access).
//
// A connection holds a slot from its accept to its close. It is unproven
// until it has sent a complete request that carried the right token; from
// then on it is busy while one of its requests is served and idle while it
// waits for the next. Any local program may open connections, so the
// servers accept at once, whatever arrives, and unproven connections never
// crowd out proven ones:
// - unproven connections hold at most `max_unproven` slots of a server, and
//   briefly up to twice that number: each has a grace of `kUnprovenGrace`
//   from its accept to send something. A new connection beyond the number
//   takes the slot of the oldest one that has sent nothing through its
//   grace, which is closed; while there is none, the server holds them all
//   and closes those beyond the number as their grace ends. One that has
//   sent something (its bytes read or waiting to be) keeps its slot until
//   its server's head deadline. Beyond twice the number the oldest goes at
//   once, one that has sent nothing before one that has. A client with the
//   token sends its request at once, so a burst of its connections,
//   accepted before any of their requests is read, keeps its slots beside
//   connections that never send a word, however often those are opened
//   again;
// - proven connections count against no such number: an agent may run as
//   many requests at once as it likes, and its idle keep-alive connections
//   are closed only when the process's descriptors run short.
//
// The slots of all servers together stay within a budget of the process's
// descriptors that leaves a reserve for files, databases and outgoing
// connections, so no other command meets "Too many open files". When the
// budget is spent, a new connection takes the slot of the oldest unproven
// connection, else of the one idle the longest; only while every slot is
// busy serving does a server stop accepting, until one closes.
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

  // The timer that closes connections beyond the number at the end of
  // their grace runs on `executor` (the io_context's).
  explicit ConnectionAdmission(boost::asio::any_io_executor executor, size_t max_unproven = kMaxUnproven);
  static constexpr size_t kMaxUnproven = 1024;
  static constexpr std::chrono::seconds kUnprovenGrace{3};
  ~ConnectionAdmission();
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // Whether a new connection can be given a slot now: false only while the
  // descriptor budget is spent and every connection of this server is busy.
  bool has_room() const;
  // Calls `resume` once, when has_room() turns true (at once when it is),
  // on the io_context thread.
  void when_room(std::function<void()> resume);

  // Gives a new connection its slot, closing another connection when that
  // is needed to make room. `close` ends the connection; it is called at
  // most once, and the connection drops its ticket when it closes.
  // `spoken` tells whether the peer has sent anything yet, read or waiting
  // to be read (none: it is taken as silent until it is proven).
  std::shared_ptr<Ticket> admit(std::function<void()> close, std::function<bool()> spoken = {});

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
