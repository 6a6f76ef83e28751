/*
 * Stands in for the app's window: each request is answered from a JSON script and recorded as a
 * JSON exchange that a test can inspect later. The script sits in memory or in a file that is read
 * again for every request, so another process can change the answers in between. One mutex guards
 * the script, the list of exchanges and the log file. It is held only inside the small accessors,
 * so a scripted delay does not block other threads.
 */
#include "scripted_window.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fw::vault::test {

using Json = nlohmann::ordered_json;

ScriptedWindow::ScriptedWindow(Json script) : script_(std::move(script)) {}

std::shared_ptr<ScriptedWindow> ScriptedWindow::from_files(std::filesystem::path script, std::filesystem::path log) {
  auto window = std::make_shared<ScriptedWindow>();
  window->script_file_ = std::move(script);
  window->log_file_ = std::move(log);
  return window;
}

void ScriptedWindow::set_script(Json script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

// Hands out a copy, so a test can look through it while other threads go on recording.
std::vector<Json> ScriptedWindow::exchanges() {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

Json ScriptedWindow::script() {
  std::lock_guard lock(mutex_);
  // Once a script file is set, the script in memory is no longer consulted.
  if (!script_file_) return script_;
  std::ifstream in(*script_file_);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a missing or half-written file into an empty object.
  // Operations then fail, approvals pass and passwords count as cancelled.
  Json parsed = Json::parse(text.str(), nullptr, false);
  return parsed.is_discarded() ? Json::object() : parsed;
}

void ScriptedWindow::record(Json exchange) {
  std::lock_guard lock(mutex_);
  if (log_file_) {
    // The stream closes at the end of this block, so the line, one exchange without inner line
    // breaks, is handed to the system before the caller gets its answer.
    std::ofstream out(*log_file_, std::ios::app);
    out << exchange.dump() << "\n";
  }
  exchanges_.push_back(std::move(exchange));
}

Result<Json> ScriptedWindow::call_window_op(App&, std::string_view op, const Json& args, std::chrono::seconds limit) {
  // Taken before the delay, so a script changed during the sleep affects only later calls. The
  // limit is recorded but does not shorten the delay.
  Json s = script();
  record({{"kind", "call"}, {"op", op}, {"args", args}, {"limit", limit.count()}});
  if (s.contains("delay_ms") && s["delay_ms"].contains(std::string(op)))
    std::this_thread::sleep_for(std::chrono::milliseconds(s["delay_ms"][std::string(op)].get<int>()));
  const Json* answer = nullptr;
  if (s.contains("ops") && s["ops"].contains(std::string(op))) answer = &s["ops"][std::string(op)];
  if (!answer) return fail("The app could not do that.");
  // An error wins over a value. With {"ops": {"x": {}}} the operation x succeeds with null, while
  // an operation not listed fails.
  if (answer->contains("error")) return fail((*answer)["error"].get<std::string>());
  return answer->contains("value") ? (*answer)["value"] : Json(nullptr);
}

Status ScriptedWindow::request_approval(App&, const ApprovalRequest& request) {
  Json offers = Json::array();
  for (const auto& o : request.offers)
    offers.push_back({{"key", o.key},
                      {"choice", o.choice},
                      {"label", o.label},
                      {"wide", o.wide},
                      {"grant_keys", o.grant_keys},
                      {"subject", o.subject},
                      {"short_label", o.short_label}});
  record({{"kind", "approval"},
          {"tool", request.tool},
          {"text", request.text},
          {"offers", offers},
          {"grant_keys", request.grant_keys},
          {"secrets", request.secrets},
          {"summary", request.summary ? Json(*request.summary) : Json(nullptr)}});
  Json s = script();
  // Without an "approval" entry the request is approved; any other string, such as "no", declines
  // it.
  if (s.value("approval", "approve") == "approve") return {};
  return fail("Declined in Fennowick; nothing was run.");
}

Result<std::string> ScriptedWindow::request_password(App&, const std::string& summary,
                                                     const std::optional<std::string>& error, const std::string& tool,
                                                     const std::string& kind) {
  // The prompt's own kind needs a separate key because "kind" already names the type of exchange.
  // The password given back is not part of the record.
  record({{"kind", "password"},
          {"summary", summary},
          {"error", error ? Json(*error) : Json(nullptr)},
          {"tool", tool},
          {"kind_of_prompt", kind}});
  Json s = script();
  // An empty string still counts as an entered password; a null or a number cancels.
  if (s.contains("password") && s["password"].is_string()) return s["password"].get<std::string>();
  return fail("Cancelled in Fennowick; nothing was saved.");
}

void ScriptedWindow::log_activity(App&, const TerminalLogEntry& entry) {
  record({{"kind", "log"},
          {"tool", entry.tool},
          {"summary", entry.summary},
          {"full", entry.full},
          {"detail", entry.detail},
          {"ok", entry.ok},
          {"approval", entry.approval},
          {"secrets", entry.secrets}});
}

// Only the length changes: of 7000 bytes the first 6000 remain, and shorter text comes back whole.
std::string ScriptedWindow::redact_for_log(std::string_view text) { return std::string(text.substr(0, 6000)); }

}  // namespace fw::vault::test
