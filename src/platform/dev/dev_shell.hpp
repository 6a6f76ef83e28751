#pragma once
// The program started with --dev-transport: no window; the interface runs in
// a browser through the development transport (dev_transport.hpp). When a
// display is there, dialogs and the clipboard still work through GTK.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/shell.hpp"

namespace fw::gtk {
struct ShellCore;
}

namespace fw::plugins {
struct UpdaterSettings;
}

namespace fw {

class DevShell : public Shell {
 public:
  // Changes the updater's settings of the run before the plugins take them.
  using UpdaterAdjuster = std::function<void(plugins::UpdaterSettings&)>;

  // The updater checks the configured address with the configured key; only
  // a program built for the tests passes `adjust_updates` (the shipped
  // program passes none).
  explicit DevShell(uint16_t port, UpdaterAdjuster adjust_updates = {});
  ~DevShell() override;

  int run(App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) override;
  bool has_window(std::string_view) override { return false; }
  bool maximize(std::string_view) override { return false; }
  void request_attention(std::string_view) override {}
  void request_exit(int code) override;
  Status open_url(std::string_view url) override;

 private:
  uint16_t port_;
  UpdaterAdjuster adjust_updates_;
  std::shared_ptr<gtk::ShellCore> core_;
};

// The option, as the first argument: none when absent; the port (0: any) when given as
// --dev-transport or --dev-transport=PORT; a sentence when the port is bad.
std::optional<Result<uint16_t>> dev_transport_option(int argc, char** argv);

}  // namespace fw
