// The window's self-test mode (FENNOWICK_SELFTEST=<result file>): a few
// commands that only exist in this mode, the small files the checks load,
// and the run of the checks (gtk/selftest.js, after gtk/selftest_look.js,
// the look checks it shares with the browser tests) with a screenshot
// afterwards.
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/log.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "platform/gtk/shell_core.hpp"
#include "selftest_common_js.hpp"
#include "selftest_js.hpp"
#include "selftest_look_js.hpp"
#include "selftest_print_js.hpp"

namespace fw::gtk::selftest {

namespace {

constexpr const char* kTarget = "fennowick::platform::selftest";
// How long a run may take before it is ended as hung, times
// FENNOWICK_TIMEOUT_SCALE (a sanitizer build runs several times slower).
// Nothing else in the run has a time limit: every check and every command
// here waits for what it is about. The whole run takes about two minutes on
// a quiet machine; the limit only turns a hang into a result naming the
// check and the condition that never came.
constexpr unsigned kWatchdogSeconds = 900;

// Echoes what arrived: the raw bytes and a header, or the JSON value.
Result<Json> selftest_echo(Call& call) {
  if (const std::string* raw = call.raw_body()) {
    Json bytes = Json::array();
    for (unsigned char c : *raw) bytes.push_back(c);
    return Json{{"raw", true},
                {"bytes", bytes},
                {"header", call.header("x-selftest").value_or("")},
                {"key_header", call.header(shell::kKeyHeader).has_value()}};
  }
  return Json{{"raw", false}, {"args", call.arg<Json>("value")}};
}

// With `secret`, as an event whose payload holds secret values.
Result<Json> selftest_emit(Call& call) {
  auto event = call.arg<std::string>("event");
  auto payload = call.arg<Json>("payload");
  if (call.optional_arg<bool>("secret").value_or(false)) {
    call.app().emit_secret(event, payload);
  } else {
    call.app().emit(event, payload);
  }
  return Json(nullptr);
}

// Sends `count` small messages, then small bytes, a large message and large
// bytes (both too large to inline), then one more small message.
Result<Json> selftest_channel(Call& call) {
  Channel channel = call.channel("onEvent");
  auto count = call.arg<uint32_t>("count");
  for (uint32_t i = 0; i < count; ++i) channel.send(Json{{"n", i}});
  std::string small(256, '\0');
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>(i);
  channel.send_bytes(small);
  channel.send(Json(std::string(400000, 'x')));
  std::string large(100000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  channel.send_bytes(large);
  channel.send(Json{{"n", "last"}});
  return Json("sent");
}

// What the scripted desktop services saw and will answer.
struct Script {
  std::mutex mutex;
  std::deque<Json> answers;  // for the next dialogs, in order
  Json seen = Json{
      {"dialogs", Json::array()}, {"opened", Json::array()}, {"revealed", Json::array()}, {"refused", Json::array()}};
  std::weak_ptr<plugins::PluginHost> host;
  std::weak_ptr<ShellCore> core;
  // What the checks reported last: {check, waiting, checks}.
  Json progress = Json::object();
};

// The second launch while it runs (0 when none): a run ended as hung kills
// it, so that the command waiting for its end returns.
std::atomic<pid_t> g_second_launch{0};

// Waits for an answer of the main thread; none comes once the window has
// gone (the run ended), and then the answer is `gone`.
template <class T>
T await_main(std::future<T>& answer, const ShellCore& core, T gone) {
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (!core.window_open) return gone;
  return answer.get();
}

Script& script() {
  static Script s;
  return s;
}

std::optional<Json> next_answer(Json record) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.seen["dialogs"].push_back(std::move(record));
  if (s.answers.empty()) return std::nullopt;
  Json answer = std::move(s.answers.front());
  s.answers.pop_front();
  return answer;
}

class ScriptedDialogs : public plugins::DialogProvider {
 public:
  void message(plugins::MessageDialog dialog, std::function<void(Result<std::string>)> done) override {
    Json buttons = Json::array();
    for (const auto& b : dialog.buttons) buttons.push_back(b.label);
    auto answer = next_answer(Json{{"type", "message"},
                                   {"title", dialog.title},
                                   {"message", dialog.message},
                                   {"kind", dialog.kind},
                                   {"buttons", buttons}});
    done(answer && answer->is_string() ? answer->get<std::string>() : dialog.dismissed);
  }
  void open(plugins::FileDialog dialog, std::function<void(Result<std::vector<std::string>>)> done) override {
    auto answer = next_answer(Json{{"type", "open"}, {"title", dialog.title}, {"directory", dialog.directory}});
    std::vector<std::string> picked;
    if (answer && answer->is_array())
      for (const auto& p : *answer)
        if (p.is_string()) picked.push_back(p.get<std::string>());
    if (answer && answer->is_string()) picked.push_back(answer->get<std::string>());
    done(std::move(picked));
  }
  void save(plugins::FileDialog dialog, std::function<void(Result<std::optional<std::string>>)> done) override {
    auto answer = next_answer(Json{{"type", "save"}, {"title", dialog.title}, {"parent", dialog.parent}});
    done(answer && answer->is_string() ? std::optional<std::string>(answer->get<std::string>()) : std::nullopt);
  }
};

class RecordingOpener : public plugins::OpenerProvider {
 public:
  Status open_url(const std::string& url) override {
    std::lock_guard lock(script().mutex);
    script().seen["opened"].push_back(url);
    return {};
  }
  Status reveal(const std::vector<std::filesystem::path>& paths) override {
    std::lock_guard lock(script().mutex);
    for (const auto& p : paths) script().seen["revealed"].push_back(p.string());
    return {};
  }
};

// {answers: [...]}: what the next dialogs answer (a button's answer, a path,
// a list of paths, or null for a cancelled dialog).
Result<Json> selftest_dialog_answers(Call& call) {
  auto answers = call.arg<std::vector<Json>>("answers");
  std::lock_guard lock(script().mutex);
  for (auto& a : answers) script().answers.push_back(std::move(a));
  return Json(nullptr);
}

// What the dialogs showed and the opener was asked to open so far.
Result<Json> selftest_seen(Call&) {
  std::lock_guard lock(script().mutex);
  Json seen = script().seen;
  if (auto host = script().host.lock(); host && !host->updater()->endpoints.empty())
    seen["updater_endpoint"] = host->updater()->endpoints.front();
  // The window's icons, by width (the command runs on the main thread).
  if (auto core = script().core.lock(); core && core->window) {
    seen["window_icons"] = Json::array();
    GList* icons = gtk_window_get_icon_list(GTK_WINDOW(core->window));
    for (GList* i = icons; i; i = i->next) seen["window_icons"].push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
    g_list_free(icons);
  }
  return seen;
}

// {endpoint}: where the updater looks for its manifest from now on.
Result<Json> selftest_update_endpoint(Call& call) {
  auto endpoint = call.arg<std::string>("endpoint");
  auto host = script().host.lock();
  if (!host) return fail("No plugins are running.");
  plugins::UpdaterSettings settings = *host->updater();
  settings.endpoints = {endpoint};
  host->set_updater(std::move(settings));
  return Json(nullptr);
}

// When FENNOWICK_SELFTEST_RESTART_RESULT names a file, the run that sees it
// asks for a restart: the program started anew writes its result there (and
// does not restart again). Answers that file, or null.
Result<Json> selftest_restart_plan(Call&) {
  const char* next = std::getenv("FENNOWICK_SELFTEST_RESTART_RESULT");
  if (!next || !*next) return Json(nullptr);
  std::string file = next;
  ::setenv("FENNOWICK_SELFTEST", file.c_str(), 1);
  ::unsetenv("FENNOWICK_SELFTEST_RESTART_RESULT");
  return Json(file);
}

// {name}: a screenshot of the window as it is now, written beside the
// result as <result>.<name>.png; answers the file's path.
Result<Json> selftest_screenshot(Call& call) {
  auto name = call.arg<std::string>("name");
  if (name.empty() || !std::all_of(name.begin(), name.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
    return fail("A screenshot's name is lower-case letters, digits and dashes.");
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  if (!core || !core->selftest_output) return fail("No window is running.");
  std::string file = core->selftest_output->string() + "." + name + ".png";
  struct Shot {
    std::string file;
    std::promise<std::string> done;  // empty when written, else why not
  };
  auto shot = std::make_shared<Shot>();
  shot->file = file;
  auto written = shot->done.get_future();
  core->queue->post([core, shot] {
    if (!core->view) return shot->done.set_value("the window is gone");
    webkit_web_view_get_snapshot(
        core->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::string why;
          if (!surface) {
            why = error ? error->message : "no snapshot";
          } else {
            if (cairo_surface_write_to_png(surface, (*held)->file.c_str()) != CAIRO_STATUS_SUCCESS)
              why = "could not write " + (*held)->file;
            cairo_surface_destroy(surface);
          }
          g_clear_error(&error);
          (*held)->done.set_value(why);
        },
        new std::shared_ptr<Shot>(shot));
  });
  if (std::string why = await_main(written, *core, std::string("the window is gone")); !why.empty())
    return fail("The screenshot " + name + " failed: " + why);
  return Json(file);
}

// {width, height}: resizes the window so that its page is that large; the
// page waits for its own size to follow.
Result<Json> selftest_window_size(Call& call) {
  auto width = call.arg<uint32_t>("width");
  auto height = call.arg<uint32_t>("height");
  if (width < 100 || height < 100 || width > 4000 || height > 4000)
    return fail("A window size is between 100 and 4000 pixels each way.");
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  if (!core) return fail("No window is running.");
  core->queue->post([core, width, height] {
    if (core->window) gtk_window_resize(GTK_WINDOW(core->window), static_cast<int>(width), static_cast<int>(height));
  });
  return Json(nullptr);
}

// The page sizes in which the checks photograph and check every tool page in
// each theme (FENNOWICK_SELFTEST_LOOK, "900x600 1400x900"): [{width, height}],
// empty when not asked.
Result<Json> selftest_look_sizes(Call&) {
  Json sizes = Json::array();
  const char* text = std::getenv("FENNOWICK_SELFTEST_LOOK");
  std::istringstream words(text ? text : "");
  for (std::string word; words >> word;) {
    unsigned width = 0, height = 0;
    char x = 0, rest = 0;
    if (std::sscanf(word.c_str(), "%u%c%u%c", &width, &x, &height, &rest) != 3 || x != 'x')
      return fail("FENNOWICK_SELFTEST_LOOK holds sizes such as 900x600, not " + word + ".");
    sizes.push_back(Json{{"width", width}, {"height", height}});
  }
  return sizes;
}

// Starts the program a second time (outside the self-test) while this window
// runs, and answers how it ended: {code, output, raised}, raised counting the
// requests to raise this window so far.
Result<Json> selftest_second_launch(Call&) {
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  if (!core) return fail("No window is running.");
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("FENNOWICK_SELFTEST")) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("No pipe for the second launch.");
  Fd out_read(out[0]), out_write(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 2);
  std::string program = "/proc/self/exe";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  out_write.close_now();
  if (spawned != 0) return fail("The second launch did not start: " + errno_text(spawned));
  g_second_launch = pid;
  // Its output ends when it does (or when a hung run kills it).
  std::string output = read_all(out_read.get(), kNoReadLimit).bytes;
  out_read.close_now();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_second_launch = 0;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Json{{"code", code}, {"output", output}, {"raised", core->raised.load()}};
}

// The further windows now open: [{label, title}].
Result<Json> selftest_windows(Call&) {
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  Json windows = Json::array();
  if (!core) return windows;
  for (const auto& [label, extra] : core->extra_windows) {
    const char* title = extra.window ? gtk_window_get_title(GTK_WINDOW(extra.window)) : nullptr;
    windows.push_back(Json{{"label", label}, {"title", title ? title : ""}});
  }
  return windows;
}

// {label, script}: runs the body of an async function in that further
// window's page (outside its content policy, as the shell's own scripts
// do) and answers the JSON value it returns.
Result<Json> selftest_window_script(Call& call) {
  auto label = call.arg<std::string>("label");
  auto body = call.arg<std::string>("script");
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  if (!core) return fail("No window is running.");
  struct Run {
    std::promise<Result<Json>> done;
  };
  auto run = std::make_shared<Run>();
  auto answer = run->done.get_future();
  core->queue->post([core, run, label, body] {
    auto it = core->extra_windows.find(label);
    if (it == core->extra_windows.end() || !it->second.view)
      return run->done.set_value(fail("No window " + label + " is open."));
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        it->second.view, wrapped.data(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Run>> held(static_cast<std::shared_ptr<Run>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            (*held)->done.set_value(fail(std::string("The script failed: ") + (error ? error->message : "?")));
            g_clear_error(&error);
            return;
          }
          char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          Json parsed = text ? Json::parse(text, nullptr, false) : Json(nullptr);
          g_free(text);
          g_object_unref(value);
          (*held)->done.set_value(parsed.is_discarded() ? Json(nullptr) : parsed);
        },
        new std::shared_ptr<Run>(run));
  });
  return await_main(answer, *core,
                    Result<Json>(fail("The window closed before the script in " + label + " answered.")));
}

// Asks the desktop for attention to `main` as a shown approval does, then
// reads what the window shows: {urgent, active}. The hint is set only while
// the window lacks the focus.
Result<Json> selftest_attention(Call& call) {
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  WindowHost* host = call.app().window_host();
  if (!core || !host) return fail("No window is running.");
  host->request_attention("main");
  auto seen = std::make_shared<std::promise<Json>>();
  auto answer = seen->get_future();
  // The queue runs in order, so this reads the window after the request.
  core->queue->post([core, seen] {
    if (!core->window) return seen->set_value(Json(nullptr));
    GtkWindow* window = GTK_WINDOW(core->window);
    seen->set_value(Json{{"urgent", gtk_window_get_urgency_hint(window) == TRUE},
                         {"active", gtk_window_is_active(window) == TRUE}});
  });
  return await_main(answer, *core, Json(nullptr));
}

// The result file of this run; the checks put their files beside it.
// The address of a loopback listener of the test (FENNOWICK_SELFTEST_LISTENER,
// "http://127.0.0.1:PORT") that must receive nothing, or null.
Result<Json> selftest_listener(Call&) {
  const char* address = std::getenv("FENNOWICK_SELFTEST_LISTENER");
  return address && *address ? Json(std::string(address)) : Json(nullptr);
}

// {check, waiting, checks}: the check that runs now, what it waits for (or
// null) and the results so far, for the report of a run ended as hung.
Result<Json> selftest_progress(Call& call) {
  Json progress = {
      {"check", call.arg<Json>("check")}, {"waiting", call.arg<Json>("waiting")}, {"checks", call.arg<Json>("checks")}};
  std::lock_guard lock(script().mutex);
  script().progress = std::move(progress);
  return Json(nullptr);
}

Result<Json> selftest_output(Call&) {
  auto core = [] {
    std::lock_guard lock(script().mutex);
    return script().core.lock();
  }();
  if (!core || !core->selftest_output) return fail("No window is running.");
  return Json(core->selftest_output->string());
}

constexpr CommandSpec kCommands[] = {
    {"selftest_screenshot", CommandKind::Async, selftest_screenshot},
    {"selftest_second_launch", CommandKind::Async, selftest_second_launch},
    {"selftest_window_size", CommandKind::Sync, selftest_window_size},
    {"selftest_look_sizes", CommandKind::Sync, selftest_look_sizes},
    {"selftest_restart_plan", CommandKind::Sync, selftest_restart_plan},
    {"selftest_echo", CommandKind::Sync, selftest_echo},
    {"selftest_emit", CommandKind::Sync, selftest_emit},
    {"selftest_channel", CommandKind::Async, selftest_channel},
    {"selftest_dialog_answers", CommandKind::Sync, selftest_dialog_answers},
    {"selftest_seen", CommandKind::Sync, selftest_seen},
    {"selftest_update_endpoint", CommandKind::Sync, selftest_update_endpoint},
    {"selftest_windows", CommandKind::Sync, selftest_windows},
    {"selftest_window_script", CommandKind::Async, selftest_window_script},
    {"selftest_output", CommandKind::Sync, selftest_output},
    {"selftest_attention", CommandKind::Async, selftest_attention},
    {"selftest_listener", CommandKind::Sync, selftest_listener},
    {"selftest_progress", CommandKind::Sync, selftest_progress},
};

// (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add)
constexpr unsigned char kAddWasm[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01,
                                      0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07,
                                      0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01,
                                      0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b};

void write_result(const std::filesystem::path& file, const Json& result) {
  std::ofstream out(file, std::ios::trunc);
  out << result.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  if (!out) log::error(kTarget, "could not write " + file.string());
}

struct Finish {
  std::shared_ptr<ShellCore> core;
  int code;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface) {
    std::string png = finish->core->selftest_output->string() + ".png";
    if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS)
      log::error(kTarget, "could not write " + png);
    cairo_surface_destroy(surface);
  } else {
    log::error(kTarget, std::string("no screenshot: ") + (error ? error->message : "?"));
    finish->code = finish->code ? finish->code : 3;
  }
  g_clear_error(&error);
  finish->core->quit(finish->code);
}

void on_checks_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<ShellCore>> core(static_cast<std::shared_ptr<ShellCore>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  Json outcome;
  int code = 0;
  if (value) {
    char* text = jsc_value_to_string(value);
    outcome = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    g_object_unref(value);
    if (outcome.is_discarded() || !outcome.is_object()) {
      outcome = Json{{"error", "the checks did not answer a JSON object"}};
      code = 1;
    } else if (auto passed = outcome.find("passed"); passed == outcome.end() || *passed != true) {
      code = 1;
    }
  } else {
    outcome = Json{{"error", std::string("the checks failed to run: ") + (error ? error->message : "?")}};
    code = 1;
  }
  g_clear_error(&error);
  outcome["entry_page"] = (*core)->entry_page_builtin ? "builtin" : "assets";
  write_result(*(*core)->selftest_output, outcome);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, new Finish{*core, code});
}

}  // namespace

std::optional<std::filesystem::path> output_from_env() {
  const char* file = std::getenv("FENNOWICK_SELFTEST");
  if (!file || !*file) return std::nullopt;
  return std::filesystem::absolute(file);
}

std::span<const CommandSpec> commands() { return kCommands; }

std::shared_ptr<plugins::DialogProvider> scripted_dialogs() { return std::make_shared<ScriptedDialogs>(); }
std::shared_ptr<plugins::OpenerProvider> recording_opener() { return std::make_shared<RecordingOpener>(); }

void attach(const std::shared_ptr<ShellCore>& core) {
  std::lock_guard lock(script().mutex);
  script().host = core->plugins;
  script().core = core;
}

void note_refused_navigation(const std::string& uri) {
  std::lock_guard lock(script().mutex);
  script().seen["refused"].push_back(uri);
}

void capture_fatal_dialog(const std::shared_ptr<ShellCore>& core, GtkWidget* dialog, const std::string& message) {
  struct Capture {
    std::filesystem::path output;
    std::string message;
    GtkWidget* dialog;
    bool scheduled = false;
  };
  auto* capture = new Capture{*core->selftest_output, message, dialog};
  g_object_set_data_full(G_OBJECT(dialog), "fennowick-capture", capture,
                         [](gpointer data) { delete static_cast<Capture*>(data); });
  // Once the dialog has drawn itself, read its pixels back from the display.
  g_signal_connect_after(
      dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
        auto* drawn = static_cast<Capture*>(data);
        if (drawn->scheduled) return FALSE;
        drawn->scheduled = true;
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer idle_data) -> gboolean {
              auto* pending = static_cast<Capture*>(idle_data);
              GdkWindow* window = gtk_widget_get_window(pending->dialog);
              gdk_display_sync(gdk_window_get_display(window));
              GdkPixbuf* pixbuf =
                  gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
              std::string png = pending->output.string() + ".png";
              bool saved = pixbuf && gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
              if (pixbuf) g_object_unref(pixbuf);
              write_result(pending->output,
                           Json{{"passed", false}, {"fatal", pending->message}, {"dialog_screenshot", saved}});
              gtk_dialog_response(GTK_DIALOG(pending->dialog), GTK_RESPONSE_CLOSE);
              return G_SOURCE_REMOVE;
            },
            drawn, nullptr);
        return FALSE;
      }),
      capture);
}

void apply_updater_overrides(plugins::UpdaterSettings& settings) {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  if (auto endpoint = env("FENNOWICK_SELFTEST_UPDATER_ENDPOINT")) settings.endpoints = {*endpoint};
  if (auto key = env("FENNOWICK_SELFTEST_UPDATER_PUBKEY")) settings.pubkey = *key;
  if (auto ca = env("FENNOWICK_SELFTEST_UPDATER_CA")) settings.ca_file = std::filesystem::path(*ca);
  if (auto target = env("FENNOWICK_SELFTEST_UPDATER_TARGET")) settings.install_target = *target;
}

std::optional<std::pair<std::string, std::string>> builtin_file(std::string_view path) {
  if (path == "/__selftest__/worker.js")
    return std::pair{"text/javascript",
                     "import { base } from './dep.js';\n"
                     "self.onmessage = (e) => self.postMessage(base + e.data);\n"};
  if (path == "/__selftest__/dep.js") return std::pair{"text/javascript", "export const base = 40;\n"};
  if (path == "/__selftest__/add.wasm")
    return std::pair{"application/wasm", std::string(reinterpret_cast<const char*>(kAddWasm), sizeof kAddWasm)};
  if (path == "/__selftest__/frame.html")
    return std::pair{"text/html",
                     "<!doctype html><title>frame</title><script src=\"/__selftest__/frame.js\"></script>"};
  if (path == "/__selftest__/frame.js")
    return std::pair{"text/javascript", "window.sawRuntime = typeof window.__FENNOWICK_IPC__;\n"};
  // The content security policy must stop inline script.
  if (path == "/__selftest__/inline.html")
    return std::pair{"text/html", "<!doctype html><title>inline</title><script>window.inlineRan = true;</script>"};
  return std::nullopt;
}

std::string fallback_entry_page() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fennowick</title>"
         "<style>body{font:16px sans-serif;margin:2em;background:#f4f1ea;color:#222}</style></head>"
         "<body><div id=\"root\"><h1>Fennowick</h1>"
         "<p>Window self-test page: this build carries no interface.</p></div></body></html>";
}

void arm_watchdog(const std::shared_ptr<ShellCore>& core) {
  unsigned scale = 1;
  if (const char* text = std::getenv("FENNOWICK_TIMEOUT_SCALE"); text && std::atoi(text) > 1)
    scale = static_cast<unsigned>(std::atoi(text));
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kWatchdogSeconds * scale,
      [](gpointer data) -> gboolean {
        auto& shell = **static_cast<std::shared_ptr<ShellCore>*>(data);
        Json result = Json{{"passed", false}};
        if (!shell.selftest_started) {
          result["error"] = "the entry page did not finish loading";
        } else {
          std::lock_guard lock(script().mutex);
          const Json& progress = script().progress;
          const Json check = progress.value("check", Json(nullptr));
          const Json waiting = progress.value("waiting", Json(nullptr));
          std::string error = "the checks did not finish";
          if (check.is_string() && waiting.is_string())
            error = "the check " + check.get<std::string>() + " waited for " + waiting.get<std::string>() +
                    ", which never came";
          else if (check.is_string())
            error = "the check " + check.get<std::string>() + " never finished";
          result["error"] = error;
          result["checks"] = progress.value("checks", Json::object());
        }
        write_result(*shell.selftest_output, result);
        if (pid_t pid = g_second_launch.load(); pid > 0) ::kill(pid, SIGKILL);
        shell.quit(2);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<ShellCore>(core),
      [](gpointer data) { delete static_cast<std::shared_ptr<ShellCore>*>(data); });
}

void start_checks(const std::shared_ptr<ShellCore>& core) {
  if (!core->view) return;
  const char* which = std::getenv("FENNOWICK_SELFTEST_CHECKS");
  const bool print = which && std::string_view(which) == "print";
  // The window's checks also judge how each tool page looks, with the
  // browser tests' own checks.
  const std::string checks =
      std::string(k_selftest_common_js) +
      (print ? std::string(k_selftest_print_js) : std::string(k_selftest_look_js) + std::string(k_selftest_js));
  webkit_web_view_call_async_javascript_function(core->view, checks.data(), static_cast<gssize>(checks.size()), nullptr,
                                                 nullptr, "fennowick://localhost/__selftest__/checks.js", nullptr,
                                                 on_checks_done, new std::shared_ptr<ShellCore>(core));
}

}  // namespace fw::gtk::selftest
