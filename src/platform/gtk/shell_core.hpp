#pragma once
// What the pieces of the GTK shell share: the window and web view (touched on
// the main thread only), this launch's invoke key, the queue to the main
// thread and the parked channel messages. Responders, channel sinks and event
// sinks hold it by shared pointer because they may outlive the run.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <webkit2/webkit2.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "platform/gtk/main_queue.hpp"
#include "platform/ipc_protocol.hpp"

namespace fw::gtk {

struct ShellCore {
  App* app = nullptr;
  std::string key;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  shell::MessageStore messages;
  std::shared_ptr<ChannelSink> channels;
  const CommandTable* table = nullptr;

  // Main thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exiting = false;
  // Readable from any thread.
  std::atomic<bool> window_open{false};

  // Set when started with FENNOWICK_SELFTEST=<result file>.
  std::optional<std::filesystem::path> selftest_output;
  bool selftest_started = false;
  bool entry_page_builtin = false;

  // Ends the run with `code` (main thread).
  void quit(int code);
  // Runs a script in the page's main frame, fire and forget (main thread).
  void run_script(const std::string& script);
};

// Answers one request of the private scheme (registered with the web context).
void handle_scheme_request(const std::shared_ptr<ShellCore>& core, WebKitURISchemeRequest* request);

// Sends a finished response for `request` with these bytes (main thread).
void finish_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                    std::string bytes);

std::shared_ptr<ChannelSink> make_page_channels(const std::shared_ptr<ShellCore>& core);
std::shared_ptr<EventSink> make_page_events(const std::shared_ptr<ShellCore>& core);

// The self-test mode: its extra commands, the files it serves and the checks
// it runs in the page once the page has loaded.
namespace selftest {
std::optional<std::filesystem::path> output_from_env();
std::span<const CommandSpec> commands();
// A file served under /__selftest__/ or, when the interface is absent, the
// stand-in entry page; none for any other path.
std::optional<std::pair<std::string, std::string>> builtin_file(std::string_view path);
std::string fallback_entry_page();
// Ends the run with a failure if the checks have not finished in time.
void arm_watchdog(const std::shared_ptr<ShellCore>& core);
void start_checks(const std::shared_ptr<ShellCore>& core);
}  // namespace selftest

}  // namespace fw::gtk
