#pragma once
// The process's one Asio io_context for servers, timers and signals, run by a
// thread of its own that starts on first use.
#include <boost/asio/io_context.hpp>

namespace fw::runtime {
boost::asio::io_context& io();
}
