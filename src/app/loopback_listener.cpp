#include "app/loopback_listener.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <system_error>

#include "app/io.hpp"

namespace fw {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a lasting accept failure (out of descriptors) waits before the
// next try.
constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

Result<std::shared_ptr<LoopbackListener>> LoopbackListener::bind(const LoopbackOptions& options,
                                                                 const CannotListen& cannot_listen) {
  // The I/O runtime makes its descriptors (the reactor's, its wake-up's and
  // timers') on first use and throws when the system refuses them.
  try {
    tcp::acceptor acceptor(runtime::io());
    error_code ec;
    const tcp::endpoint where(asio::ip::address_v4::loopback(), options.port);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(cannot_listen(ec));
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) return fail(cannot_listen(ec));
    return std::make_shared<LoopbackListener>(std::move(acceptor), local.port(), options);
  } catch (const boost::system::system_error& e) {
    return fail(cannot_listen(e.code()));
  } catch (const std::system_error& e) {
    return fail(cannot_listen(error_code(e.code().value(), boost::system::system_category())));
  }
}

LoopbackListener::LoopbackListener(tcp::acceptor acceptor, uint16_t port, const LoopbackOptions& options)
    : acceptor_(std::move(acceptor)), port_(port), form_(options.form), retry_(acceptor_.get_executor()) {}

bool LoopbackListener::host_allowed(std::optional<std::string_view> host) const {
  return loopback_host_allowed(host, port_, form_);
}

bool LoopbackListener::origin_allowed(std::optional<std::string_view> origin) const {
  return loopback_origin_allowed(origin, port_, form_);
}

void LoopbackListener::start(MakeSession make, size_t max_unproven) {
  asio::post(acceptor_.get_executor(), [self = shared_from_this(), make = std::move(make), max_unproven]() mutable {
    if (self->stopped_ || self->admission_) return;
    self->make_ = std::move(make);
    self->admission_ = std::make_unique<ConnectionAdmission>(self->acceptor_.get_executor(), max_unproven);
    self->accept();
  });
}

void LoopbackListener::stop() {
  if (runtime::io().get_executor().running_in_this_thread()) {
    close_now();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(acceptor_.get_executor(), [self = shared_from_this(), done] {
    self->close_now();
    done->set_value();
  });
  finished.wait_for(std::chrono::seconds(30));
}

void LoopbackListener::close_now() {
  if (stopped_) return;
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  make_ = nullptr;
  // Dropped here, on the io thread where admission runs; nothing uses it
  // once stopped.
  admission_.reset();
}

// Accepts at once while there is room, which is missing only while every
// slot the process may give is busy serving.
void LoopbackListener::accept() {
  if (stopped_) return;
  if (!admission_->has_room()) {
    admission_->when_room([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->accept();
    });
    return;
  }
  acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (self->stopped_) return;
    if (ec) {
      self->retry_.expires_after(kRetryPause);
      self->retry_.async_wait([self](error_code wait_ec) {
        if (!wait_ec) self->accept();
      });
      return;
    }
    self->admit(std::move(socket));
    self->accept();
  });
}

void LoopbackListener::admit(Socket socket) {
  // Answers go out at once: no waiting for the peer's delayed
  // acknowledgement of the previous segment.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<LoopbackSession> session = make_ ? make_(std::move(socket)) : nullptr;
  if (!session) return;
  std::weak_ptr<LoopbackSession> weak = session;
  session->start(admission_->admit(
      [weak] {
        if (auto victim = weak.lock()) victim->close();
      },
      [weak] {
        auto peer = weak.lock();
        return peer && peer->peer_has_spoken();
      }));
}

}  // namespace fw
