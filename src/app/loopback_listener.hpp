#pragma once
// The one listener of the loopback servers (the MCP endpoint, terminal
// access, the development transport): it binds 127.0.0.1, accepts at once
// whatever arrives, gives each connection its slot by the admission rule
// (app/admission.hpp) and hands it to the server's own protocol code, which
// judges each request by the one loopback request check
// (app/loopback_request.hpp) through host_allowed() and origin_allowed().
//
// While every slot the process may give is busy, the listener waits for
// one to free instead of accepting. When accepting fails (the process is out
// of descriptors), it tries again after a pause rather than spinning; it
// never throws.
//
// Everything but bind() and stop() runs on the io_context thread.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/admission.hpp"
#include "app/loopback_request.hpp"
#include "app/result.hpp"

namespace fw {

// One connection of a loopback server, as the server's protocol code serves
// it.
class LoopbackSession {
 public:
  virtual ~LoopbackSession() = default;
  // Starts serving. The ticket is the connection's slot: the session tells
  // it when the connection is proven, busy or idle, and drops it when the
  // connection closes.
  virtual void start(std::shared_ptr<ConnectionAdmission::Ticket> ticket) = 0;
  // Ends the connection at once, whatever it is doing: its slot is given to
  // another.
  virtual void close() = 0;
  // Whether the peer has sent anything yet, read or still waiting on the
  // socket: of the connections without the token, those that have not are
  // closed first to make room.
  virtual bool peer_has_spoken() = 0;
};

// peer_has_spoken() of a session that reads into `buffered` bytes through
// `parser` (a Beast parser, or null between requests) from `socket`.
template <class Parser>
bool peer_has_spoken(boost::asio::ip::tcp::socket& socket, size_t buffered, const Parser* parser) {
  if (buffered > 0 || (parser && parser->got_some())) return true;
  boost::system::error_code ec;
  return socket.is_open() && socket.available(ec) > 0 && !ec;
}

struct LoopbackOptions {
  uint16_t port = 0;  // 0: the system chooses
  // Whether a Host or Origin may leave out the port.
  LoopbackPort form = LoopbackPort::OwnOrNone;
};

class LoopbackListener : public std::enable_shared_from_this<LoopbackListener> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Makes the session of a new connection; nullptr refuses it (it closes).
  using MakeSession = std::function<std::shared_ptr<LoopbackSession>(Socket)>;
  // The server's own sentence for a failure to listen, from the system's
  // error.
  using CannotListen = std::function<std::string(const boost::system::error_code&)>;

  // Binds 127.0.0.1 at the port and listens, on the process's io_context.
  // Every failure, including the system refusing the descriptors the I/O
  // runtime needs, is the server's sentence.
  static Result<std::shared_ptr<LoopbackListener>> bind(const LoopbackOptions& options,
                                                        const CannotListen& cannot_listen);

  LoopbackListener(boost::asio::ip::tcp::acceptor acceptor, uint16_t port, const LoopbackOptions& options);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The port bound.
  uint16_t port() const { return port_; }

  // The loopback request check with this listener's port and form.
  bool host_allowed(std::optional<std::string_view> host) const;
  bool origin_allowed(std::optional<std::string_view> origin) const;

  // Starts accepting, from any thread; each admitted connection goes to
  // `make`. At most `max_unproven` connections without the token hold slots
  // (ConnectionAdmission).
  void start(MakeSession make, size_t max_unproven = ConnectionAdmission::kMaxUnproven);

  // Closes the listener: nothing more is accepted and the port is free once
  // it returns (on a thread other than the io_context's, it waits for that
  // thread, bounded only so that a caller the io thread waits for cannot
  // hang the program). Sessions already handed over go on; a second call
  // does nothing.
  void stop();

 private:
  void accept();
  void admit(Socket socket);
  void close_now();

  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_;
  LoopbackPort form_;
  std::unique_ptr<ConnectionAdmission> admission_;
  boost::asio::steady_timer retry_;
  MakeSession make_;
  bool stopped_ = false;
};

}  // namespace fw
