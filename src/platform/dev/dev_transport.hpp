#pragma once
// The development transport: the window's command channel over loopback
// HTTP and one WebSocket per page, so that the interface runs in an ordinary
// browser (and under Playwright) against the real back end, with the same
// dispatcher, plugins, channels and events as the window.
//
// Off unless the program is started with --dev-transport. It listens on
// 127.0.0.1 only and requires this launch's random key on every request:
// the login address printed at start (/__fennowick__/login?token=…) sets it
// as a SameSite=Strict, HttpOnly cookie that every later request carries,
// and each call on the socket carries it again. Requests whose Host is not
// the loopback address and port (DNS rebinding), and upgrades from another
// origin, are refused.
//
// GET  /__fennowick__/login?token=KEY   sets the cookie, redirects to /
// GET  /__fennowick__/runtime.js        the page runtime (socket flavour)
// GET  /__fennowick__/socket            the WebSocket (see gtk/ipc_runtime.js)
// GET  anything else                    the embedded interface; documents get
//                                       the runtime's script tag and the
//                                       content security policy
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/result.hpp"

namespace fw::plugins {
class PluginHost;
}

namespace fw::devtransport {

struct Config {
  std::string key;    // this launch's key (shell::make_invoke_key)
  uint16_t port = 0;  // 0: the system chooses
  // Where invocations start (the shell's main thread); in place when unset.
  std::function<void(std::function<void()>)> post_main;
  const CommandTable* table = nullptr;  // the program's table when unset
};

class Transport {
 public:
  Transport(App& app, std::shared_ptr<plugins::PluginHost> plugins, Config config);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Binds 127.0.0.1 and starts serving on the process's io_context.
  Result<uint16_t> start();
  void stop();
  uint16_t port() const;
  // The address to open first: it carries the key once.
  std::string login_url() const;
  // Pages connected now.
  size_t page_count() const;

  // The server's state, shared with its connections.
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The pure checks of every request, exposed for the tests.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
std::string cookie_name(uint16_t port);
// Browsers send Sec-Fetch-Site: only "same-origin" and "none" (typed in,
// bookmarks) are ours; another port of 127.0.0.1 is "same-site".
bool fetch_site_allowed(std::optional<std::string_view> site);
// Sec-Fetch-Dest of a file that is no page and carries no secret (image,
// font, style, media), served whatever page asks.
bool passive_destination(std::optional<std::string_view> dest);
// The JSON text with every escaped lone UTF-16 surrogate replaced by U+FFFD,
// or nothing when it holds none.
std::optional<std::string> without_lone_surrogates(std::string_view json);
// Puts the runtime's script tag first in the document's head.
std::string with_runtime_tag(std::string html);

}  // namespace fw::devtransport
