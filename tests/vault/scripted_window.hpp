#pragma once
// A window that answers terminal requests from a script instead of a user:
// the stand-in for the MCP core's exchanges in the vault tests.
//
// Script (JSON): {"ops": {"secret_list": {"value": …} | {"error": "…"},
// …}, "delay_ms": {"op": 1500}, "approval": "approve" | "decline",
// "password": "typed" | null}. Every exchange is recorded as one JSON
// object ({"kind": "call" | "approval" | "password" | "log", …}), in
// memory and, when a log file is given, as one line appended to it.
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "vault/window_link.hpp"

namespace fw::vault::test {

class ScriptedWindow : public WindowExchanges {
 public:
  explicit ScriptedWindow(nlohmann::ordered_json script = nlohmann::ordered_json::object());
  // Reads the script from the file at every exchange, so a test can change
  // it while a back end runs.
  static std::shared_ptr<ScriptedWindow> from_files(std::filesystem::path script, std::filesystem::path log);

  void set_script(nlohmann::ordered_json script);
  std::vector<nlohmann::ordered_json> exchanges();

  Result<nlohmann::ordered_json> call_window_op(App& app, std::string_view op, const nlohmann::ordered_json& args,
                                                std::chrono::seconds limit) override;
  Status request_approval(App& app, const ApprovalRequest& request) override;
  Result<std::string> request_password(App& app, const std::string& summary, const std::optional<std::string>& error,
                                       const std::string& tool, const std::string& kind) override;
  void log_activity(App& app, const TerminalLogEntry& entry) override;
  std::string redact_for_log(std::string_view text) override;

 private:
  nlohmann::ordered_json script();
  void record(nlohmann::ordered_json exchange);

  std::mutex mutex_;
  nlohmann::ordered_json script_;
  std::optional<std::filesystem::path> script_file_;
  std::optional<std::filesystem::path> log_file_;
  std::vector<nlohmann::ordered_json> exchanges_;
};

}  // namespace fw::vault::test
