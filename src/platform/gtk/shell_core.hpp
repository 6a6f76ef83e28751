#pragma once
// What the pieces of the GTK shell share: the window and web view (touched on
// the main thread only), this launch's invoke key, the queue to the main
// thread, the parked channel messages, the plugins and the page now shown.
// Responders and page sinks hold it by shared pointer because they may
// outlive the run.
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "platform/gtk/main_queue.hpp"
#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/single_instance.hpp"

namespace fw::gtk {

struct ShellCore {
  App* app = nullptr;
  std::string key;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  shell::MessageStore messages;
  std::shared_ptr<plugins::PageSink> sink;
  std::shared_ptr<plugins::PluginHost> plugins;
  const CommandTable* table = nullptr;

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  bool restart = false;
  // The document now shown: its listeners and resources end with it.
  std::shared_ptr<plugins::PageContext> page;
  // The web context every view of the run shares.
  WebKitWebContext* context = nullptr;
  // The further windows (print windows) by label, each with its own view
  // and page; they hold no plugin grants and get no global events.
  struct ExtraWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<plugins::PageContext> page;
    // Run once when the window goes away (exports still waiting).
    std::vector<std::function<void()>> on_close;
  };
  std::map<std::string, ExtraWindow, std::less<>> extra_windows;
  // Readable from any thread.
  std::atomic<bool> window_open{false};
  // The single-instance lock of this window run, and how often a later
  // launch asked for the window.
  std::shared_ptr<instance::InstanceLock> instance;
  std::atomic<int> raised{0};

  // Set when started with FENNOWICK_SELFTEST=<result file>.
  std::optional<std::filesystem::path> selftest_output;
  bool selftest_started = false;
  bool entry_page_builtin = false;

  // Ends the run with `code` (main thread).
  void quit(int code);
  // Once the main loop has returned: frees it, starts `program` anew when a
  // restart was asked for (a failure is logged under `log_target`), and
  // answers the run's exit code.
  int end_run(const char* log_target, const std::filesystem::path& program);
  // Runs a script in the page's main frame, fire and forget (main thread).
  void run_script(std::string_view script);
  // The same in a further window's page; nothing when it has gone.
  void run_script_in(std::string_view label, std::string_view script);
  // The page that a request of this web view comes from: the main window's,
  // a further window's, or none (main thread).
  std::shared_ptr<plugins::PageContext> page_of(WebKitWebView* view) const;
  // Starts a new page context for a newly committed document (main thread).
  void new_page();
};

// Answers one request of the private scheme (registered with the web context).
void handle_scheme_request(const std::shared_ptr<ShellCore>& core, WebKitURISchemeRequest* request);

// Sends a finished response for `request` with these bytes (main thread).
void finish_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                    std::string bytes);

// Delivers channel traffic to the main window's page, or with a label to
// that further window's page.
std::shared_ptr<plugins::PageSink> make_page_sink(const std::shared_ptr<ShellCore>& core, std::string label = {});

// The desktop services of the plugins, on the GTK main thread.
// Exit and restart of the run, for the window and the development transport
// alike; they hold the core weakly, as the plugins may outlive the run.
std::shared_ptr<plugins::ProcessControl> make_process_control(const std::shared_ptr<ShellCore>& core);
std::shared_ptr<plugins::DialogProvider> make_dialogs(const std::shared_ptr<ShellCore>& core);
std::shared_ptr<plugins::ClipboardProvider> make_clipboard(std::shared_ptr<MainQueue> queue);
std::shared_ptr<plugins::WindowProvider> make_window_provider(const std::shared_ptr<ShellCore>& core);
// The system's opener through GIO (no display needed to ask).
std::shared_ptr<plugins::OpenerProvider> make_gio_opener();

// The self-test mode: its extra commands, the files it serves, the scripted
// desktop services and the checks it runs in the page once the page has
// loaded.
namespace selftest {
std::optional<std::filesystem::path> output_from_env();
std::span<const CommandSpec> commands();
// A file served under /__selftest__/ or, when the interface is absent, the
// stand-in entry page; none for any other path.
std::optional<std::pair<std::string, std::string>> builtin_file(std::string_view path);
std::string fallback_entry_page();
// Dialogs answered from a script the checks set, and an opener that records
// instead of launching programs.
std::shared_ptr<plugins::DialogProvider> scripted_dialogs();
std::shared_ptr<plugins::OpenerProvider> recording_opener();
// The updater's settings from FENNOWICK_SELFTEST_UPDATER_* when set. Called
// in this mode only, and by the browser tests' program (tools/dev_test_main.cpp)
// for its development transport; the shipped program reads them nowhere else.
void apply_updater_overrides(plugins::UpdaterSettings& settings);
// The run (its plugins, window and view), for the commands that change the
// plugins' settings, take screenshots or launch the program again.
void attach(const std::shared_ptr<ShellCore>& core);
// Ends the run with a failure if the checks have not finished in time.
void arm_watchdog(const std::shared_ptr<ShellCore>& core);
void start_checks(const std::shared_ptr<ShellCore>& core);
// FENNOWICK_SELFTEST_CHECKS=print runs the print-window checks instead of
// the facility checks.
// Records a navigation the window refused, for the checks to see.
void note_refused_navigation(const std::string& uri);
// Writes the result and a screenshot of the start-up failure dialog once it
// shows, then closes it.
void capture_fatal_dialog(const std::shared_ptr<ShellCore>& core, GtkWidget* dialog, const std::string& message);
}  // namespace selftest

}  // namespace fw::gtk
