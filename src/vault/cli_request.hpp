#pragma once
// The one way the terminal client talks to the running application: a POST
// of one JSON request to the terminal-access server named by the handshake
// file, with the caller details that the window shows to the user.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/result.hpp"

namespace fw::vault {

// The application data folder as the client finds it without the window
// program: $XDG_DATA_HOME (when absolute) or $HOME/.local/share, then the
// bundle identifier; nothing when HOME is not set.
std::optional<std::filesystem::path> app_data_dir_from_home();

// The name of the process that started the client ("a program" when it is
// gone), so the user sees which shell, editor or agent asks.
std::string parent_program_name();

// Sends the request and answers the server's JSON, or one sentence:
// "Cannot find the Fennowick data folder.", "Terminal access is off: …",
// "Fennowick is not running: …", "Fennowick is not running (or was
// restarted): …" (the stale handshake file is then removed), an answer's
// {"error": text}, or the HTTP layer's own description. Sets `cwd` and,
// when absent, `command_line` ("fennowick " + `own_arguments`) and
// `program`. Writes one waiting notice to standard error when a request
// other than list or show takes longer than 0.8 s. Blocks up to 150 s.
Result<nlohmann::ordered_json> secret_cli_request(nlohmann::ordered_json request, const std::string& own_arguments);

}  // namespace fw::vault
