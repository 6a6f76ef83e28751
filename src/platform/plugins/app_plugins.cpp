// The small plugins: the application's identity, logging from the page,
// global events, the process, and closing resources.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "webui/app_config.hpp"

namespace fw::plugins {

namespace {

// The identity answers read webui::app_config() when called and take no arguments. Each field is
// turned into a std::string first, so the Json value owns its own copy.
Result<Json> app_version(PluginCall&) { return Json(std::string(webui::app_config().version)); }
Result<Json> app_name(PluginCall&) { return Json(std::string(webui::app_config().product_name)); }
Result<Json> app_identifier(PluginCall&) { return Json(std::string(webui::app_config().identifier)); }
// The shell is built with the program, so its version is the program's.
Result<Json> app_shell_version(PluginCall&) { return Json(std::string(webui::app_config().version)); }

// The AppImage runtime sets APPIMAGE in the environment of the program it starts. A variable that
// is set but empty counts as not set, so both cases answer null.
Result<Json> app_bundle_type(PluginCall&) {
  const char* image = std::getenv("APPIMAGE");
  return image && *image ? Json("appimage") : Json(nullptr);
}

Result<Json> app_supports_multiple_windows(PluginCall&) { return Json(true); }

// Application lifecycle events of mobile systems; a desktop has none to send.
Result<Json> app_register_listener(PluginCall& call) {
  // The name is read and then dropped. The command table binds remove_listener to this function
  // too, so neither command may come to rely on a stored registration.
  call.arg<std::string>("event");
  return Json(nullptr);
}

// Records from the page. Debug and Trace are dropped by the log facility.
Result<Json> log_log(PluginCall& call) {
  auto level = call.arg<uint8_t>("level");
  auto message = call.arg<std::string>("message");
  auto location = call.optional_arg<std::string>("location");
  // The cast to log::Level further down checks nothing, so the range is enforced here: 0 and 6 are
  // refused, 1 and 5 pass.
  if (level < 1 || level > 5)
    return fail("invalid args `level` for command `plugin:log|log`: invalid value: integer `" + std::to_string(level) +
                "`, expected a level from 1 to 5");
  std::string target = "webview";
  if (location && !location->empty()) {
    // The target is one bracketed field of the log line: keep it on one line.
    std::string where = *location;
    // Each of these characters becomes one space, so the length stays the same: a location of
    // "a[1]" gives the target "webview:a 1 ". Without a location the target is plain "webview".
    for (char& c : where)
      if (c == '\n' || c == '\r' || c == '[' || c == ']') c = ' ';
    target += ":" + where;
  }
  log::write(static_cast<log::Level>(level), target, message);
  return Json(nullptr);
}

Status valid_event_name(const std::string& name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
      }))
    return {};
  return fail("The event name \"" + name + "\" is not valid: use letters, digits, -, /, : and _ only.");
}

Result<Json> event_listen(PluginCall& call) {
  auto event = call.arg<std::string>("event");
  call.optional_arg<Json>("target");  // every listener of a page hears every target
  auto handler = call.arg<uint32_t>("handler");
  // Checked before the page is touched, so a refused name leaves no listener behind. On success
  // the answer is whatever page().listen returns.
  FW_TRY_STATUS(valid_event_name(event));
  return Json(call.page().listen(std::move(event), handler));
}

Result<Json> event_unlisten(PluginCall& call) {
  auto event = call.arg<std::string>("event");
  auto id = call.arg<uint32_t>("eventId");
  // The name is not validated here: event_listen refuses bad names before registering. The answer
  // is null whether or not a listener matched.
  call.page().unlisten(event, id);
  return Json(nullptr);
}

Result<Json> event_emit(PluginCall& call) {
  auto event = call.arg<std::string>("event");
  // An omitted payload is sent as null, so emit is handed a value in either case.
  auto payload = call.optional_arg<Json>("payload").value_or(Json(nullptr));
  FW_TRY_STATUS(valid_event_name(event));
  call.host().app().emit(event, payload);
  return Json(nullptr);
}

// The target is {kind: "Any" | "AnyLabel" | "App" | "Window" | "Webview" |
// "WebviewWindow", label}: the kinds with a label reach that window's pages.
Result<Json> event_emit_to(PluginCall& call) {
  auto target = call.arg<Json>("target");
  auto event = call.arg<std::string>("event");
  auto payload = call.optional_arg<Json>("payload").value_or(Json(nullptr));
  FW_TRY_STATUS(valid_event_name(event));
  // The label alone decides the route; `kind` is not read. "main" and {kind: "Window", label:
  // "main"} both give the label main. {kind: "App"} has no label, so the event goes out through
  // the host's general emit. A target of some other type, or a label that is not a string, takes
  // that same route and is not an error.
  std::optional<std::string> label;
  if (target.is_string()) {
    label = target.get<std::string>();
  } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    label = target["label"].get<std::string>();
  }
  if (label) {
    call.host().emit_to(*label, event, payload);
  } else {
    call.host().emit(event, payload);
  }
  return Json(nullptr);
}

void process_exit(const std::shared_ptr<PluginCall>& call) {
  auto code = call->optional_arg<int32_t>("code").value_or(0);
  // Answered before exiting, because once the process ends no reply can reach the page. Without a
  // process provider the page still gets null and the program keeps running. The exit code is 0
  // unless the page gives one.
  call->answer(Json(nullptr));
  if (auto& process = call->host().providers().process) process->exit(code);
}

void process_restart(const std::shared_ptr<PluginCall>& call) {
  // As with exit, the answer has to go out before the process is replaced.
  call->answer(Json(nullptr));
  if (auto& process = call->host().providers().process) process->restart();
}

Result<Json> resources_close(PluginCall& call) {
  auto rid = call.arg<uint32_t>("rid");
  // The id is looked up among the calling page's own resources. When close returns false the page
  // gets an error and not a silent success.
  if (!call.page().resources().close(rid)) return fail("Resource " + std::to_string(rid) + " does not exist.");
  return Json(nullptr);
}

// Handlers that return a Result are wrapped in answer_with, which turns the result into the call's
// answer. The two process handlers stay unwrapped because they must answer before they act. A key
// added here also needs a grant in the ACL table, since Acl::check refuses a key that has none.
constexpr PluginCommand kCommands[] = {
    {"plugin:app|version", PluginRun::Inline, answer_with<app_version>},
    {"plugin:app|name", PluginRun::Inline, answer_with<app_name>},
    {"plugin:app|identifier", PluginRun::Inline, answer_with<app_identifier>},
    {"plugin:app|shell_version", PluginRun::Inline, answer_with<app_shell_version>},
    {"plugin:app|bundle_type", PluginRun::Inline, answer_with<app_bundle_type>},
    {"plugin:app|supports_multiple_windows", PluginRun::Inline, answer_with<app_supports_multiple_windows>},
    {"plugin:app|register_listener", PluginRun::Inline, answer_with<app_register_listener>},
    {"plugin:app|remove_listener", PluginRun::Inline, answer_with<app_register_listener>},
    {"plugin:log|log", PluginRun::Inline, answer_with<log_log>},
    {"plugin:event|listen", PluginRun::Inline, answer_with<event_listen>},
    {"plugin:event|unlisten", PluginRun::Inline, answer_with<event_unlisten>},
    {"plugin:event|emit", PluginRun::Inline, answer_with<event_emit>},
    {"plugin:event|emit_to", PluginRun::Inline, answer_with<event_emit_to>},
    {"plugin:process|exit", PluginRun::Inline, process_exit},
    {"plugin:process|restart", PluginRun::Inline, process_restart},
    {"plugin:resources|close", PluginRun::Inline, answer_with<resources_close>},
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const PluginCommand> app_commands() { return kCommands; }

}  // namespace fw::plugins
