/*
 * Runs the program as a local server for a browser instead of opening a window. The option parser
 * turns the first argument into a port, and the shell built with that port wires the plugin
 * providers, the updater settings and the transport together, then blocks in a GLib main loop.
 * Calls arriving from pages are posted to the core's queue, which the exit request uses too. The
 * order in run() matters: the plugin host must exist before the transport, and the transport must
 * listen before its login address is printed.
 */
#include "platform/dev/dev_shell.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>

#include "app/log.hpp"
#include "platform/dev/dev_transport.hpp"
#include "platform/gtk/shell_core.hpp"
#include "platform/process_restart.hpp"
#include "platform/updater/update.hpp"
#include "webui/app_config.hpp"

namespace fw {

namespace {

constexpr const char* kTarget = "fennowick::platform::dev_shell";

// The interface runs in a browser: there is no window to ask about.
class NoWindow : public plugins::WindowProvider {
 public:
  // Each request is answered before the method returns, so a caller's callback runs inside its own
  // call.
  void snapshot(std::string, std::function<void(Result<plugins::WindowSnapshot>)> done) override { done(refusal()); }
  void set_title(std::string, std::string, std::function<void(Status)> done) override { done(refusal()); }
  void toggle_maximize(std::string, std::function<void(Status)> done) override { done(refusal()); }

 private:
  static Error refusal() { return fail("The interface runs in a browser, so there is no window to ask about."); }
};

}  // namespace

std::optional<Result<uint16_t>> dev_transport_option(int argc, char** argv) {
  constexpr std::string_view kOption = "--dev-transport";
  // Only as the first argument, so that a terminal-client command line
  // (`fennowick secret run -- …`) is never read as this option.
  for (int i = 1; i < std::min(argc, 2); ++i) {
    std::string_view arg = argv[i];
    if (arg == kOption) return Result<uint16_t>(uint16_t{0});
    if (arg.starts_with(kOption) && arg.size() > kOption.size() && arg[kOption.size()] == '=') {
      std::string_view digits = arg.substr(kOption.size() + 1);
      uint16_t port = 0;
      // The whole text must be a number that fits 16 bits: "8765" passes, "70000" is out of range,
      // and "80x" stops early, so end falls short of the text's end.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return Result<uint16_t>(fail("--dev-transport takes a port from 0 to 65535, as --dev-transport=8765."));
      return Result<uint16_t>(port);
    }
  }
  return std::nullopt;
}

// The core is made here rather than in run(), so request_exit() has a queue to post to from the
// start.
DevShell::DevShell(uint16_t port, UpdaterAdjuster adjust_updates)
    : port_(port), adjust_updates_(std::move(adjust_updates)), core_(std::make_shared<gtk::ShellCore>()) {}

DevShell::~DevShell() = default;

int DevShell::run(App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) {
  gtk::ShellCore& core = *core_;
  core.app = &app;
  // Unlike gtk_init, this returns false without a display instead of ending the process.
  const bool display = gtk_init_check(nullptr, nullptr);
  const std::filesystem::path program = updater::running_program();
  plugins::Providers providers;
  if (display) {
    providers.dialog = gtk::make_dialogs(core_);
    providers.clipboard = gtk::make_clipboard(core.queue);
  }
  providers.window = std::make_shared<NoWindow>();
  providers.opener = gtk::make_gio_opener();
  providers.process = gtk::make_process_control(core_);
  plugins::UpdaterSettings updates;
  const auto& config = webui::app_config();
  if (!config.updater_endpoint.empty()) updates.endpoints.emplace_back(config.updater_endpoint);
  updates.pubkey = std::string(config.updater_pubkey);
  updates.current_version = std::string(config.version);
  updates.install_target = program;
  if (adjust_updates_) adjust_updates_(updates);
  core.plugins = std::make_shared<plugins::PluginHost>(app, std::move(providers), std::move(updates));
  app.add_event_sink(core.plugins);
  core.loop = g_main_loop_new(nullptr, FALSE);

  devtransport::Config transport_config;
  transport_config.key = shell::make_invoke_key();
  transport_config.port = port_;
  auto queue = core.queue;
  // Pages' calls arrive on network threads; posting moves them to the main loop.
  transport_config.post_main = [queue](std::function<void()> work) { queue->post(std::move(work)); };
  devtransport::Transport transport(app, core.plugins, std::move(transport_config));
  // A failed start returns before setup(), so on_exit() is not called either.
  auto started = transport.start();
  if (!started) {
    std::cerr << started.message() << std::endl;
    g_main_loop_unref(core.loop);
    return 1;
  }
  // The address carries this launch's key: it goes to the terminal of the
  // user who started the program, never to the log file.
  std::cout << "Development transport: " << transport.login_url() << std::endl;
  if (!display) log::info(kTarget, "no display: dialogs and the clipboard are not available in this run");

  setup();
  // GLib forgets a quit made before the loop runs, so an exit during setup() must skip the loop or
  // it would block.
  if (!core.exiting) g_main_loop_run(core.loop);
  on_exit();
  transport.stop();
  return core.end_run(kTarget, program);
}

void DevShell::request_exit(int code) {
  // The posted work holds its own reference, keeping the core alive until it has run.
  auto core = core_;
  core->queue->post([core, code] { core->quit(code); });
}

Status DevShell::open_url(std::string_view url) { return gtk::make_gio_opener()->open_url(std::string(url)); }

}  // namespace fw
