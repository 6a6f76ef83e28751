/*
 * Runs the GTK and WebKit window program: one main window on the application's own origin, further
 * windows opened by label, and the navigation rules, save dialogs and PDF export for them.
 * GtkShell::run sets everything up in order, runs the main loop and tears down again. State lives
 * in a shared ShellCore that signal handlers and queued work hold on to. GTK is touched on the
 * main thread; calls from other threads post work to the core's queue, and those that need an
 * outcome wait on a promise. These waiting calls must not come from the main thread.
 */
#include "platform/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/paths.hpp"
#include "platform/gtk/shell_core.hpp"
#include "platform/process_restart.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater/update.hpp"
#include "webui/app_config.hpp"
#include "webui/app_context.hpp"

namespace fw {

namespace {

constexpr const char* kTarget = "fennowick::platform::gtk_shell";

// Set at the start of GtkShell::run; before that on_main_thread() is false on every thread.
std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// The scripts' results are not used. The call must still be finished to release the value and to
// learn of an error, which is logged at debug level only.
void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log::debug(kTarget, std::string("a delivery script failed: ") + error->message);
    g_error_free(error);
  }
}

// Where the window's own frames may go: the application's origin, the
// documents a page makes itself, and the one outside page the interface
// frames (the map of the IP location tool).
bool navigation_allowed(std::string_view uri) {
  const std::string_view origin = shell::kOrigin;
  // The origin must be the whole address or be followed by a slash, so a longer host name that
  // merely begins with the same characters does not pass.
  if (uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/')) return true;
  for (std::string_view prefix : {"about:", "blob:", "data:", "https://www.openstreetmap.org/"})
    if (uri.starts_with(prefix)) return true;
  return false;
}

// Navigation policy: the page owns drag-and-drop, and a file it does not
// handle must not replace the interface (WebKit's default is to open it).
// The window never leaves its own origin: an outside link the user followed
// goes to the system's browser or mail program, anything else is refused.
// A print window's page stays on our own origin: it may not even go to a
// data address or the map page the main window frames.
bool print_navigation_allowed(std::string_view uri) {
  const std::string_view origin = shell::kOrigin;
  return uri == "about:blank" ||
         (uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/'));
}

// Marks a web view as a print window's through its object data; on_decide_policy applies the
// narrower rule when it finds the mark.
constexpr const char* kPrintViewKey = "fennowick-print-window";

// FALSE leaves the decision to WebKit, which goes ahead; TRUE means it was settled here by
// ignoring the request. An allowed navigation goes ahead, while a request for a new window is
// always ignored here, even for an address on the own origin, and at most opens an outside link in
// the system's program.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool outside_link = std::string_view(uri).starts_with("http:") || std::string_view(uri).starts_with("https:") ||
                            std::string_view(uri).starts_with("mailto:") || std::string_view(uri).starts_with("tel:");
  const bool print_view = g_object_get_data(G_OBJECT(view), kPrintViewKey) != nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (print_view ? print_navigation_allowed(uri) : navigation_allowed(uri)))
    return FALSE;
  // Following an outside link within the window needs a user gesture, so a script that changes the
  // location alone falls through to the refusal below. A request for a new window needs no gesture
  // here.
  if (outside_link &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action))) {
    if (auto opened = shell->open_url(uri); !opened) log::warn(kTarget, opened.message());
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    log::warn(kTarget, "refused to leave the application for " + uri);
    gtk::selftest::note_refused_navigation(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A committed load is the point where the new document replaces the old one, so a reload also gets
// a fresh page context. The start of the checks is flagged so that later loads in the same run do
// not start them again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto core = *static_cast<std::shared_ptr<gtk::ShellCore>*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Parked messages, listeners and resources belong to the page that was
    // just replaced.
    core->messages.clear();
    core->new_page();
  } else if (event == WEBKIT_LOAD_FINISHED && core->selftest_output && !core->selftest_started) {
    core->selftest_started = true;
    gtk::selftest::start_checks(core);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  log::warn(kTarget, std::string("the page ") + (uri ? uri : "?") + " did not load: " + error->message);
  return FALSE;
}

// In the main window the reload commits a page again, so on_load_changed drops what belonged to
// the lost page and makes a new context.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log::error(kTarget, reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed; reloading"
                                                           : "the page's process ran out of memory; reloading");
  webkit_web_view_reload(view);
}

// The pointers are cleared at once because queued work tests them before use. Clearing
// `window_open` also releases threads waiting in on_main_and_wait. The quit does nothing if an
// exit is already under way, so an earlier exit code stands.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto& core = **static_cast<std::shared_ptr<gtk::ShellCore>*>(data);
  core.window = nullptr;
  core.view = nullptr;
  core.window_open = false;
  core.quit(0);
}

// Ends the state that request_attention sets. FALSE lets the event go on to GTK's own focus
// handling.
gboolean on_window_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

// GLib wants two signatures for releasing user data: signal connections pass the closure as well,
// while sources and URI schemes pass the data alone.
void delete_core_ref(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<gtk::ShellCore>*>(data); }
void delete_core_ref_plain(gpointer data) { delete static_cast<std::shared_ptr<gtk::ShellCore>*>(data); }

// Gives the handler its own strong reference to the core, on the heap, freed with the connection.
// Handlers connected this way must read their data as a pointer to a shared_ptr, not to the core
// itself.
template <class F>
void connect(gpointer instance, const char* signal, F handler, const std::shared_ptr<gtk::ShellCore>& core) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new std::shared_ptr<gtk::ShellCore>(core),
                        delete_core_ref, GConnectFlags(0));
}

// The command table the window serves: the program's, plus the self-test
// commands when running the self-test.
const CommandTable* serving_table(bool selftest) {
  if (!selftest) return &command_table();
  // Built on the first call with `selftest` set and then reused. Both objects are static, so the
  // list of tables outlives the CommandTable made from it.
  static std::vector<std::span<const CommandSpec>> tables = [] {
    auto program = subsystem_command_tables();
    std::vector<std::span<const CommandSpec>> all(program.begin(), program.end());
    all.push_back(gtk::selftest::commands());
    return all;
  }();
  static const CommandTable table(tables);
  return &table;
}

// The web view's own data (local storage, IndexedDB, caches) lives beside the
// application's, in folders of its own.
WebKitWebsiteDataManager* make_data_manager() {
  auto data = paths::data_dir();
  auto cache = paths::cache_dir();
  if (!data || !cache) {
    log::warn(kTarget, "no data folder for the web view; its storage lasts for this run only");
    return webkit_website_data_manager_new_ephemeral();
  }
  std::filesystem::path data_dir = *data / "webview";
  std::filesystem::path cache_dir = *cache / "webview";
  // Parents come before their children, so each folder's parent has been prepared when its turn
  // comes.
  for (const auto& dir : {*data, data_dir, *cache, cache_dir}) {
    if (auto made = paths::ensure_private_dir(dir); !made) {
      log::warn(kTarget, made.message());
      return webkit_website_data_manager_new_ephemeral();
    }
  }
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                         cache_dir.c_str(), nullptr);
}

plugins::UpdaterSettings updater_settings() {
  const auto& config = webui::app_config();
  plugins::UpdaterSettings settings;
  // With no endpoint configured the list stays empty instead of holding an empty address.
  if (!config.updater_endpoint.empty()) settings.endpoints.emplace_back(config.updater_endpoint);
  settings.pubkey = std::string(config.updater_pubkey);
  settings.current_version = std::string(config.version);
  settings.install_target = updater::running_program();
  return settings;
}

// The window's icon: the application's own PNGs among the embedded files.
void set_window_icon(GtkWindow* window) {
  const webui::AssetTable* assets = webui::app_context().assets;
  if (!assets) return;
  GList* icons = nullptr;
  for (const char* name : {"/32x32.png", "/64x64.png"}) {
    auto served = assets->serve(name);
    // The table may answer with an entry of another name than the one asked for; such a result is
    // not the icon and is passed over.
    if (!served || served->key != name) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const auto* bytes = reinterpret_cast<const guchar*>(served->bytes.data());
    if (gdk_pixbuf_loader_write(loader, bytes, served->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf, so the list takes a reference of its own before the loader is
      // released.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (!icons) return;
  gtk_window_set_icon_list(window, icons);
  // The default list serves windows that set no icon of their own, such as dialogs. GTK keeps its
  // own references, so the list and its pixbufs can be freed here.
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The run whose failure is shown in a dialog.
std::weak_ptr<gtk::ShellCore> g_fatal_core;

// A failure that ends start-up, shown to someone who has no terminal.
void present_fatal(const std::string& message) {
  auto core = g_fatal_core.lock();
  if (!core || !on_main_thread()) return;
  GtkWindow* parent = core->window ? GTK_WINDOW(core->window) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Fennowick could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Fennowick");
  if (core->selftest_output) gtk::selftest::capture_fatal_dialog(core, dialog, message);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// A later launch hands over to the window that runs already.
gboolean on_instance_knock(gint, GIOCondition, gpointer data) {
  auto& core = **static_cast<std::shared_ptr<gtk::ShellCore>*>(data);
  if (core.instance && core.instance->answer_one()) {
    ++core.raised;
    if (core.window) gtk_window_present(GTK_WINDOW(core.window));
  }
  return G_SOURCE_CONTINUE;
}

// The user scripts of a view: the runtime with the key, into the
// application's own top-level pages only (never into frames, never into
// pages of other origins), then the window's own start-up script.
WebKitUserContentManager* make_content_manager(const gtk::ShellCore& core, const std::string& init_script) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow_pattern = std::string(shell::kOrigin) + "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  // The runtime is added first, so the window's own script can rely on it. Both run before the
  // page's scripts, and an empty start-up script, as for the main window, adds nothing.
  for (const std::string& source : {shell::page_runtime(core.key), init_script}) {
    if (source.empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

// Runs `work` on the main thread and waits for the value it hands to its
// promise. Gives up with `gone` when the window program ends first, and
// never waits on the main thread itself.
template <class T, class Work>
T on_main_and_wait(const std::shared_ptr<gtk::ShellCore>& core, Work work, T gone,
                   std::chrono::seconds limit = std::chrono::hours(24)) {
  // Waiting on the main thread would block the very loop that has to run the work, so `gone` is
  // returned at once and the work is not queued.
  if (on_main_thread() || !core->window_open) return gone;
  // Shared with the work, because giving up does not cancel it: work that runs late still sets a
  // live promise that nobody reads. The work must therefore own copies of what it uses, and must
  // set the promise no more than once, since a second set_value throws.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  core->queue->post([core, promise, work = std::move(work)]() mutable { work(promise); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes every 200 ms to notice a closed window or a passed deadline; a result that is ready ends
  // the wait right away.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (!core->window_open || std::chrono::steady_clock::now() > deadline) return gone;
  }
  return future.get();
}

// One export into a PDF file: completed once, by "failed" or "finished", or
// as not written when its window goes away first (main thread only).
struct PdfExport {
  std::shared_ptr<std::promise<Status>> done;
  bool completed = false;
  void complete(Status status) {
    if (completed) return;
    completed = true;
    done->set_value(std::move(status));
  }
};

using PdfExportRef = std::shared_ptr<PdfExport>;

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  log::warn(kTarget, std::string("PDF export: ") + (error ? error->message : "failed"));
  (*static_cast<PdfExportRef*>(data))->complete(fail("Saving the PDF failed."));
}

// WebKit emits "finished" after "failed" as well. The success given here is then ignored because
// the export is already complete, and the operation's reference is dropped in this one place for
// both outcomes.
void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
  (*static_cast<PdfExportRef*>(data))->complete({});
  g_object_unref(operation);
}

void drop_export_ref(gpointer data, GClosure*) { delete static_cast<PdfExportRef*>(data); }

}  // namespace

// Called once before the first load and again at each commit in the main window. The old context
// leaves the plugin host before the new one joins, so the two are not registered together.
void gtk::ShellCore::new_page() {
  if (page) plugins->remove_page(page.get());
  page = std::make_shared<plugins::PageContext>(std::string(webui::app_config().window.label), true, sink);
  plugins->add_page(page);
}

// The first call decides the exit code: after quit(3), the quit(0) from destroying the window
// changes nothing. The loop may not exist yet, or no longer; the `exiting` flag then carries the
// request.
void gtk::ShellCore::quit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  if (loop) g_main_loop_quit(loop);
}

// Comes last in a run, after the windows are gone. The exit code is returned even when a restart
// was asked for; a restart that could not be made is only logged.
int gtk::ShellCore::end_run(const char* log_target, const std::filesystem::path& program) {
  g_main_loop_unref(loop);
  loop = nullptr;
  if (restart) {
    std::string reason = shell::restart_program(program, shell::own_arguments());
    log::error(log_target, "the program could not be started anew: " + reason);
  }
  return exit_code;
}

// The length is passed along because a string_view need not end in a zero byte. Without a view the
// script is dropped. The call returns before the script has run, and on_script_done receives the
// outcome.
void gtk::ShellCore::run_script(std::string_view script) {
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_script_done, nullptr);
}

void gtk::ShellCore::run_script_in(std::string_view label, std::string_view script) {
  auto it = extra_windows.find(label);
  if (it == extra_windows.end() || !it->second.view) return;
  webkit_web_view_evaluate_javascript(it->second.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_script_done, nullptr);
}

std::shared_ptr<plugins::PageContext> gtk::ShellCore::page_of(WebKitWebView* of) const {
  // Needed once the main window is gone: `view` is null then, and a null argument would match it
  // and give the main page.
  if (!of) return nullptr;
  if (of == view) return page;
  for (const auto& [label, extra] : extra_windows)
    if (extra.view == of) return extra.page;
  return nullptr;
}

// The core is a shared_ptr from the start so that queued work and signal handlers can hold it
// beyond a single call.
GtkShell::GtkShell() : core_(std::make_shared<gtk::ShellCore>()) {}

GtkShell::~GtkShell() = default;

int GtkShell::run(App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) {
  // Comes first, since the checks for the main thread in this file compare against it.
  g_main_thread = std::this_thread::get_id();
  gtk::ShellCore& core = *core_;
  core.app = &app;
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the message
  // below can be printed.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Fennowick needs a graphical display, and none could be opened.\n");
    return 1;
  }
  core.selftest_output = gtk::selftest::output_from_env();
  // One window per user: a second launch raises the first and ends.
  if (auto runtime = paths::private_temp_dir(); !runtime) {
    log::warn(kTarget, "no private runtime folder, so a second window cannot be told apart: " + runtime.message());
  } else if (auto lock = instance::acquire(*runtime); !lock) {
    log::warn(kTarget, "a second window cannot be told apart: " + lock.message());
  } else if (!*lock) {
    if (auto asked = instance::ask_to_raise(*runtime); !asked) {
      std::fprintf(stderr, "Fennowick is already running, but its window did not answer: %s\n",
                   asked.message().c_str());
      return 1;
    }
    std::printf("Fennowick is already running; its window was brought to the front.\n");
    return 0;
  } else {
    core.instance = std::make_shared<instance::InstanceLock>(std::move(**lock));
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, core.instance->listen_fd(), G_IO_IN, on_instance_knock,
                       new std::shared_ptr<gtk::ShellCore>(core_), delete_core_ref_plain);
  }
  g_fatal_core = core_;
  set_fatal_presenter(present_fatal);
  // The key must exist before make_content_manager, which writes it into the page's runtime
  // script. The sink, in turn, must exist before new_page hands it to the first page context.
  core.key = shell::make_invoke_key();
  core.table = serving_table(core.selftest_output.has_value());
  core.sink = gtk::make_page_sink(core_);
  // The process's program file is taken now: after an update has replaced
  // it, /proc/self/exe names a deleted file.
  const std::filesystem::path program = updater::running_program();
  plugins::Providers providers;
  providers.clipboard = gtk::make_clipboard(core.queue);
  providers.window = gtk::make_window_provider(core_);
  providers.process = gtk::make_process_control(core_);
  plugins::UpdaterSettings updates = updater_settings();
  if (core.selftest_output) {
    // Dialogs answer from the checks' script, opened addresses are only
    // recorded, and updates come from the test's own server.
    providers.dialog = gtk::selftest::scripted_dialogs();
    providers.opener = gtk::selftest::recording_opener();
    gtk::selftest::apply_updater_overrides(updates);
  } else {
    providers.dialog = gtk::make_dialogs(core_);
    providers.opener = gtk::make_gio_opener();
  }
  core.plugins = std::make_shared<plugins::PluginHost>(app, std::move(providers), std::move(updates));
  app.add_event_sink(core.plugins);
  if (core.selftest_output) gtk::selftest::attach(core_);
  core.new_page();
  core.loop = g_main_loop_new(nullptr, FALSE);
  if (core.selftest_output) gtk::selftest::arm_watchdog(core_);

  WebKitWebsiteDataManager* manager = make_data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const std::string scheme(shell::kScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        gtk::handle_scheme_request(*static_cast<std::shared_ptr<gtk::ShellCore>*>(data), request);
      },
      new std::shared_ptr<gtk::ShellCore>(core_), delete_core_ref_plain);
  // Secure: crypto.subtle and other secure-context features. CORS-enabled:
  // fetch, module scripts and module workers on this scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  core.context = context;
  WebKitUserContentManager* content = make_content_manager(core, {});

  // WebKit accepts the web context and the content manager only while the view is being
  // constructed, hence g_object_new with properties. The view holds its own reference to the
  // content manager.
  core.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(core.view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("FENNOWICK_DEVTOOLS") != nullptr);
  if (core.selftest_output) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The handler gets the bare shell pointer, so the shell must outlive its views; run destroys the
  // windows before it returns.
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  connect(core.view, "load-changed", on_load_changed, core_);
  g_signal_connect(core.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  const auto& config = webui::app_config().window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(config.title).c_str());
  set_window_icon(w);
  gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  // -1 tells GTK to use the window's own size request for the height, so only the width has a
  // configured minimum.
  hints.min_height = -1;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(core.view));
  connect(window, "destroy", on_window_destroy, core_);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_window_focus_in), nullptr);
  core.window = window;
  // From here on has_window finds the main window and on_main_and_wait accepts work, so it is set
  // before setup() runs.
  core.window_open = true;

  const std::string entry = std::string(shell::kOrigin) + "/" + std::string(config.url);
  webkit_web_view_load_uri(core.view, entry.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(core.view));

  setup();
  // A quit during setup would be lost, since g_main_loop_run starts the loop afresh; the flag is
  // tested so that the loop is not entered at all.
  if (!core.exiting) g_main_loop_run(core.loop);

  on_exit();
  set_fatal_presenter(nullptr);
  // Copied out first because destroying a window makes on_extra_destroy erase its entry from the
  // map, which would invalidate an iterator over it.
  std::vector<GtkWidget*> extras;
  for (const auto& [label, extra] : core.extra_windows) extras.push_back(extra.window);
  for (GtkWidget* extra : extras) gtk_widget_destroy(extra);
  if (core.window) gtk_widget_destroy(core.window);
  // Cleared so that work still queued for open_window is refused instead of using a released
  // context.
  core.context = nullptr;
  g_object_unref(context);
  return core.end_run(kTarget, program);
}

// Knows the main window's label only; maximize and request_attention therefore do nothing for
// further windows.
bool GtkShell::has_window(std::string_view label) {
  return core_->window_open && label == webui::app_config().window.label;
}

bool GtkShell::maximize(std::string_view label) {
  if (!has_window(label)) return false;
  auto core = core_;
  auto act = [core] {
    // Tested again here because the window may close between the check above and the moment the
    // queued work runs.
    if (core->window) gtk_window_maximize(GTK_WINDOW(core->window));
  };
  if (on_main_thread()) {
    act();
  } else {
    core->queue->post(act);
  }
  return true;
}

// The window manager's demands-attention state, until the window has the focus.
void GtkShell::request_attention(std::string_view label) {
  if (!has_window(label)) return;
  auto core = core_;
  core->queue->post([core] {
    // A window that is active already gets no new focus event, so a hint set on it would not be
    // cleared by on_window_focus_in.
    if (core->window && !gtk_window_is_active(GTK_WINDOW(core->window)))
      gtk_window_set_urgency_hint(GTK_WINDOW(core->window), TRUE);
  });
}

void GtkShell::request_exit(int code) {
  auto core = core_;
  core->queue->post([core, code] { core->quit(code); });
}

Status GtkShell::open_url(std::string_view url) {
  // Goes through the configured provider so that the self-test's recording opener sees the
  // address; before the plugin host exists, the system's opener is used directly.
  if (core_->plugins && core_->plugins->providers().opener)
    return core_->plugins->providers().opener->open_url(std::string(url));
  return gtk::make_gio_opener()->open_url(std::string(url));
}

namespace {

// What a further window's destroy handler needs.
struct ExtraRef {
  std::weak_ptr<gtk::ShellCore> core;
  std::string label;
};

void on_extra_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<ExtraRef*>(data);
  auto core = ref->core.lock();
  if (!core) return;
  auto it = core->extra_windows.find(ref->label);
  if (it == core->extra_windows.end()) return;
  // The callbacks are moved out and the entry erased before they run, so a callback that looks the
  // window up finds it gone. An export still under way gets its failure here.
  auto on_close = std::move(it->second.on_close);
  core->extra_windows.erase(it);
  for (auto& done : on_close) done();
}

}  // namespace

// Success means the window exists and its page has begun to load, not that the page is ready. The
// specification is captured by value because the caller may have stopped waiting before the work
// runs.
Status GtkShell::open_window(const WindowSpec& spec) {
  auto core = core_;
  return on_main_and_wait<Status>(
      core,
      [core, spec, this](const std::shared_ptr<std::promise<Status>>& done) {
        if (!core->context || core->exiting) return done->set_value(fail("the window program is ending"));
        // Labels are the keys of the map: a second window under the same label would overwrite the
        // first one's entry.
        if (core->extra_windows.contains(spec.label))
          return done->set_value(fail("a window labelled " + spec.label + " is open already"));
        WebKitUserContentManager* content = make_content_manager(*core, spec.init_script);
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        if (spec.label.starts_with("print-")) g_object_set_data(G_OBJECT(view), kPrintViewKey, GINT_TO_POINTER(1));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
        set_window_icon(GTK_WINDOW(window));
        gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect_data(
            window, "destroy", G_CALLBACK(on_extra_destroy), new ExtraRef{core, spec.label},
            [](gpointer data, GClosure*) { delete static_cast<ExtraRef*>(data); }, GConnectFlags(0));
        auto page = std::make_shared<plugins::PageContext>(spec.label, true, gtk::make_page_sink(core, spec.label));
        // Entered before the load starts, so page_of can already match the view to its page when
        // the first requests come in.
        core->extra_windows[spec.label] = gtk::ShellCore::ExtraWindow{window, view, page};
        const std::string uri = std::string(shell::kOrigin) + "/" + spec.page;
        webkit_web_view_load_uri(view, uri.c_str());
        gtk_widget_show_all(window);
        done->set_value({});
      },
      Status(fail("the window program is ending")), std::chrono::seconds(60));
}

// Closing is only requested; the entry leaves the map when the window is destroyed, so the label
// may still be in use for a moment after this returns.
Status GtkShell::close_window(std::string_view label) {
  auto core = core_;
  return on_main_and_wait<Status>(
      core,
      [core, label = std::string(label)](const std::shared_ptr<std::promise<Status>>& done) {
        auto it = core->extra_windows.find(label);
        if (it == core->extra_windows.end() || !it->second.window)
          return done->set_value(fail("The window " + label + " is gone."));
        gtk_window_close(GTK_WINDOW(it->second.window));
        done->set_value({});
      },
      Status(fail("the window program is ending")), std::chrono::seconds(60));
}

// Called off the main thread: the dialog is shown there, and its answer sets the promise from a
// later turn of the main loop while this thread waits, for up to the default 24 hours. A cancelled
// dialog comes back as an empty optional.
Result<std::optional<std::string>> GtkShell::ask_save_path(std::string_view parent_label, const SaveDialogSpec& spec) {
  using Answer = Result<std::optional<std::string>>;
  const Answer closed = fail("The save dialog closed unexpectedly.");
  auto core = core_;
  if (!core->plugins || !core->plugins->providers().dialog) return closed;
  plugins::FileDialog dialog;
  dialog.title = spec.title;
  dialog.parent = std::string(parent_label);
  dialog.default_path = spec.default_name;
  dialog.filters.push_back({spec.filter_name, spec.extensions});
  auto provider = core->plugins->providers().dialog;
  Answer answer = on_main_and_wait<Answer>(
      core,
      [provider, dialog](const std::shared_ptr<std::promise<Answer>>& done) {
        provider->save(dialog, [done](Answer picked) {
          if (!picked) log::warn(kTarget, "the save dialog failed: " + picked.message());
          done->set_value(picked ? std::move(picked) : Answer(fail("The save dialog closed unexpectedly.")));
        });
      },
      closed);
  // A cancelled dialog passes, as there is no path to test. "/tmp/report.pdf" passes as well,
  // while a bare "report.pdf" is refused.
  if (answer && *answer && !std::filesystem::path(**answer).is_absolute())
    return fail("Cannot save there: " + **answer + " is not a local file path.");
  return answer;
}

Status GtkShell::print_to_pdf(std::string_view label, const std::string& path) {
  auto core = core_;
  // Printing runs on the main thread; this waits for its outcome.
  return on_main_and_wait<Status>(
      core,
      [core, label = std::string(label), path](const std::shared_ptr<std::promise<Status>>& done) {
        auto it = core->extra_windows.find(label);
        if (it == core->extra_windows.end() || !it->second.view || !it->second.window) {
          log::warn(kTarget, "PDF export: no window");
          return done->set_value(fail("The print window is gone."));
        }
        GError* error = nullptr;
        // The print settings take the target as a file URI. The conversion fails for a path that
        // is not absolute, so this also refuses relative paths.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        if (!uri) {
          g_clear_error(&error);
          log::warn(kTarget, "PDF export: bad path");
          return done->set_value(fail("Cannot save to that path."));
        }
        GtkPrintSettings* settings = gtk_print_settings_new();
        // Names GTK's printer that writes to a file; with the format and target set as well, the
        // export needs no print dialog.
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        GtkPageSetup* setup = gtk_page_setup_new();
        gtk_page_setup_set_top_margin(setup, 18, GTK_UNIT_MM);
        gtk_page_setup_set_bottom_margin(setup, 18, GTK_UNIT_MM);
        gtk_page_setup_set_left_margin(setup, 16, GTK_UNIT_MM);
        gtk_page_setup_set_right_margin(setup, 16, GTK_UNIT_MM);
        WebKitPrintOperation* operation = webkit_print_operation_new(it->second.view);
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, setup);
        g_object_unref(settings);
        g_object_unref(setup);
        auto state = std::make_shared<PdfExport>(PdfExport{done});
        // If the window closes during printing, this answers the waiting thread. It stays
        // registered after a finished export too, where the completed flag makes it do nothing.
        it->second.on_close.push_back([state] { state->complete(fail("The PDF was not written.")); });
        g_signal_connect_data(operation, "failed", G_CALLBACK(on_print_failed), new PdfExportRef(state),
                              drop_export_ref, GConnectFlags(0));
        g_signal_connect_data(operation, "finished", G_CALLBACK(on_print_finished), new PdfExportRef(state),
                              drop_export_ref, GConnectFlags(0));
        // Returns before the printing is done. The operation's reference is kept on purpose until
        // "finished", and a caller that gives up after ten minutes does not stop the printing.
        webkit_print_operation_print(operation);
      },
      Status(fail("The PDF was not written.")), std::chrono::minutes(10));
}

}  // namespace fw
