/*
 * Answers one request of the terminal client. handle_terminal_request checks the JSON and the
 * command, then a Handler runs the matching method, which sends named operations to the app's
 * window through WindowExchanges and returns its answer. Saving, removing and importing wait for
 * the user first, by an approval or by typing the value; a failure there ends the command through
 * the FW_TRY macros. env and render work the other way round: they fetch the answer, learn from it
 * which secrets are used, ask, and only then return it.
 */
#include "vault/terminal_request.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "base/utf8.hpp"

namespace fw::vault {

using Json = nlohmann::ordered_json;

namespace {

// Passed with each window operation. Approvals and password prompts are not given this limit.
constexpr auto kWindowLimit = std::chrono::seconds(30);
constexpr size_t kShownCommandChars = 300;

// Who asks, as the window shows it.
struct Caller {
  std::string program;
  std::string shown_command;
  std::string full_command;
  std::string folder;
};

// Members that are absent or not strings become empty, so an incomplete request still gets a
// readable prompt.
Caller caller_details(const Json& request) {
  Caller c;
  c.program = json_str_field(request, "program").value_or("");
  c.full_command = json_str_field(request, "command_line").value_or("");
  c.shown_command = c.full_command;
  // Counted in characters, not bytes, so the cut never splits a UTF-8 sequence. A command of 350
  // characters shows its first 300 and an ellipsis.
  if (utf8_char_count(c.shown_command) > kShownCommandChars)
    c.shown_command = std::string(first_utf8_chars(c.shown_command, kShownCommandChars)) + "\u2026";
  c.folder = json_str_field(request, "cwd").value_or("");
  return c;
}

std::string header(const Caller& c) { return "$ " + c.shown_command + "\nFolder: " + c.folder; }

// A string of the request, or null.
Json str_or_null(const Json& request, std::string_view key) {
  // An absent or mistyped member is sent as an explicit null, so the window's arguments have the
  // same keys for each request of a kind.
  auto s = json_str_field(request, key);
  return s ? Json(*s) : Json(nullptr);
}
// Any value of the request passed on unchanged, or null.
Json any_or_null(const Json& request, std::string_view key) {
  if (request.is_object()) {
    auto it = request.find(std::string(key));
    if (it != request.end()) return *it;
  }
  return nullptr;
}
// Only a JSON true counts: the string "true", the number 1 and an absent key all read as false.
bool is_true(const Json& request, std::string_view key) {
  Json v = any_or_null(request, key);
  return v.is_boolean() && v.get<bool>();
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0; the cast would otherwise turn a negative count into a huge
  // number.
  return ms.count() > 0 ? static_cast<uint64_t>(ms.count()) : 0;
}

// Serves a single request. It holds the app, the window and the request by reference, so it must
// not outlive the call that made it.
class Handler {
 public:
  Handler(App& app, WindowExchanges& window, const Json& request)
      : app_(app), window_(window), request_(request), caller_(caller_details(request)) {}

  Result<Json> run(const std::string& cmd) {
    if (cmd == "list") return list();
    if (cmd == "show") return show();
    if (cmd == "set") return set();
    if (cmd == "rm") return rm();
    if (cmd == "import") return import();
    if (cmd == "env") return env();
    // Takes "get" and "inject". This catch-all relies on handle_terminal_request having refused
    // unknown names before.
    return render(cmd);
  }

 private:
  Result<Json> call(std::string_view op, const Json& args) {
    return window_.call_window_op(app_, op, args, kWindowLimit);
  }

  // The command line passes through the window's redaction before it is logged. list and show
  // write their entry before calling the window, so it stands even when that call fails.
  void log_access(const std::string& tool, const std::vector<std::string>& paths, const std::string& detail) {
    TerminalLogEntry entry;
    entry.at_ms = now_ms();
    entry.tool = tool;
    entry.summary = window_.redact_for_log(caller_.shown_command);
    entry.full = entry.summary;
    entry.ok = true;
    entry.detail = detail;
    entry.secrets = paths;
    window_.log_activity(app_, entry);
  }

  // The action completes the sentence "A command wants ...", so it starts with "to" or with a
  // noun. No offers or grant keys are set here; env, which needs them, builds its own request.
  Status approval(const std::string& tool, const std::string& action, const std::string& shown_secrets,
                  const std::vector<std::string>& paths) {
    ApprovalRequest ask;
    ask.tool = tool;
    ask.text = "A command wants " + action + "\n\n" + header(caller_) + "\n\nSecrets: " + shown_secrets;
    ask.secrets = paths;
    ask.summary = caller_.shown_command;
    return window_.request_approval(app_, ask);
  }

  // Holds one path or none: a request without a path gives an empty list, not an empty string.
  std::vector<std::string> path_list() const {
    auto path = json_str_field(request_, "path");
    return path ? std::vector<std::string>{*path} : std::vector<std::string>{};
  }

  // The path "/app/db" with the field "password" shows as "/app/db#password"; without a field,
  // only the path shows.
  std::string shown_reference() const {
    std::string shown = json_str_field(request_, "path").value_or("");
    if (auto field = json_str_field(request_, "field")) shown += "#" + *field;
    return shown;
  }

  Result<Json> list() {
    // Listing is logged but needs no approval, and the same holds for show below.
    log_access("terminal_list", {}, "Listed names, no values");
    Json args;
    args["folder"] = str_or_null(request_, "folder");
    args["query"] = str_or_null(request_, "query");
    return call("secret_list", args);
  }

  Result<Json> show() {
    log_access("terminal_show", path_list(), "Showed the secret, Secret values masked");
    Json args;
    args["path"] = str_or_null(request_, "path");
    // The window's sentences name this command where an agent's name a tool.
    args["list_command"] = "fennowick secret list";
    return call("secret_read", args);
  }

  // The value to save (piped or typed) goes to the window in the call's
  // arguments, which are wiped once it answered.
  Result<Json> set() {
    // The wipe sits in a destructor so that it also runs on the early returns, when the approval,
    // the prompt or a window call fails.
    struct WipedArgs {
      Json value;
      ~WipedArgs() { json::wipe_strings(value); }
    } args;
    // The last member is the value: the object holds all its members first,
    // so it never copies the value while it grows.
    args.value = Json::object();
    // Seven counts path, field, ref, reason, text, fieldExample and value. ordered_json keeps
    // members in a vector, so another member set below needs a larger number here, or adding the
    // value may reallocate it.
    args.value.get_ref<Json::object_t&>().reserve(7);
    args.value["path"] = str_or_null(request_, "path");
    args.value["field"] = str_or_null(request_, "field");
    args.value["ref"] = str_or_null(request_, "ref");
    args.value["reason"] = str_or_null(request_, "reason");
    args.value["text"] = is_true(request_, "text");
    // A missing field is named as the terminal's `set` takes it.
    args.value["fieldExample"] = "reference";
    // A value that came with the request needs an approval and then a single call. Without one,
    // the user's typing takes the place of the approval.
    if (auto value = json_str_field(request_, "value")) {
      args.value["value"] = std::move(*value);
      FW_TRY_STATUS(approval("terminal_set", "to save a value it read from standard input as this secret.",
                             shown_reference(), path_list()));
      return call("secret_ask", args.value);
    }
    // The first call carries no value and only fetches the prompt to show. If it fails, the user
    // is not asked to type anything. The same operation is then repeated with the value added to
    // the same arguments.
    FW_TRY(Json asked, call("secret_ask", args.value));
    std::string prompt = json_str_field(asked, "prompt").value_or("Type the value.");
    std::string summary = prompt + "\nAsked by `" + caller_.program + "` in your terminal (" + caller_.folder + ").";
    FW_TRY(std::string typed, window_.request_password(app_, summary, std::nullopt, "terminal_set", "secret"));
    log_access("terminal_set", path_list(), "You typed the value");
    args.value["value"] = std::move(typed);
    return call("secret_ask", args.value);
  }

  Result<Json> rm() {
    FW_TRY_STATUS(approval("terminal_rm", "to remove this from My Secrets (a whole secret goes to its trash).",
                           shown_reference(), path_list()));
    Json args;
    args["path"] = str_or_null(request_, "path");
    args["field"] = str_or_null(request_, "field");
    args["ref"] = str_or_null(request_, "ref");
    return call("terminal_remove", args);
  }

  Result<Json> import() {
    // Read before asking, so that the prompt tells the user when existing fields may be
    // overwritten.
    const bool replace = is_true(request_, "replace");
    FW_TRY_STATUS(approval("terminal_import",
                           replace ? "to import fields into this secret, replacing fields already there."
                                   : "to import fields into this secret.",
                           json_str_field(request_, "path").value_or(""), path_list()));
    Json args;
    args["path"] = str_or_null(request_, "path");
    args["text"] = str_or_null(request_, "text");
    args["replace"] = any_or_null(request_, "replace");
    args["as_text"] = any_or_null(request_, "as_text");
    return call("terminal_import", args);
  }

  Result<Json> env() {
    Json args;
    args["from"] = str_or_null(request_, "from");
    args["env_file"] = str_or_null(request_, "env_file");
    args["pairs"] = any_or_null(request_, "pairs");
    args["syntax"] = str_or_null(request_, "syntax");
    // The request may name its secrets in several ways, so the list of paths for the prompt is
    // taken from the window's answer.
    FW_TRY(Json answer, call("terminal_env", args));
    auto paths = json_str_list(answer, "paths");
    // No stored secret is involved, so there is nothing to approve.
    if (paths.empty()) return answer;
    ApprovalRequest ask;
    ask.tool = "terminal_run";
    // Without masking the values reach the program's output as they are
    // (a pipe, an agent): no grant covers that, so it asks every time.
    if (is_true(request_, "no_mask")) {
      ask.text =
          "A command wants these secrets as environment variables, with masking off (--no-mask): their "
          "values show in its output as they are.\n\n" +
          header(caller_) + "\n\nSecrets: " + join(paths, ", ");
    } else {
      // Offers and grant keys are set only in this branch; with masking off both stay empty.
      RunOffers offers = approval_offers(paths);
      ask.text = "A command wants these secrets as environment variables.\n\n" + header(caller_) +
                 "\n\nSecrets: " + join(paths, ", ");
      ask.offers = std::move(offers.offers);
      ask.grant_keys = std::move(offers.grant_keys);
    }
    ask.secrets = paths;
    ask.summary = caller_.shown_command;
    FW_TRY_STATUS(window_.request_approval(app_, ask));
    // Reached only after approval. A refusal drops the answer here, and the client never receives
    // it.
    return answer;
  }

  // `get` and `inject`.
  Result<Json> render(const std::string& cmd) {
    Json args;
    args["text"] = str_or_null(request_, "text");
    args["syntax"] = str_or_null(request_, "syntax");
    args["from"] = str_or_null(request_, "from");
    // As in env, the answer comes first because it names the paths, and it is held back until the
    // approval below.
    FW_TRY(Json answer, call("terminal_render", args));
    auto paths = json_str_list(answer, "paths");
    std::string destination;
    // The destination ends the prompt's sentence, as in "A command wants these secrets printed in
    // the terminal." For get it depends on the request's pipe flag, for inject on whether an
    // output file is named.
    if (cmd == "get") {
      destination = is_true(request_, "pipe") ? "printed into a pipe (another program reads it, e.g. an AI agent)"
                                              : "printed in the terminal";
    } else if (auto output = json_str_field(request_, "output")) {
      destination = "written to " + *output;
    } else {
      destination = "printed";
    }
    FW_TRY_STATUS(approval("terminal_" + cmd, "these secrets " + destination + ".", join(paths, ", "), paths));
    return answer;
  }

  App& app_;
  WindowExchanges& window_;
  const Json& request_;
  Caller caller_;
};

}  // namespace

Result<Json> handle_terminal_request(const Json& request, App& app) {
  // Paths, folders, programs and files are names: a NUL would cut them
  // short where they are used, and show one thing while meaning another.
  if (request.is_object()) {
    // The exception is caught inside the loop so that the message can name the member at fault. A
    // request that is no object skips the loop and ends below as an unknown command.
    for (auto it = request.begin(); it != request.end(); ++it) {
      try {
        json::refuse_nul(it.key(), it.value());
      } catch (const json::DecodeError& e) {
        return fail("The request's `" + it.key() + "` is not usable: " + e.what());
      }
    }
  }
  // Keep this list in step with Handler::run: a name added only here would be treated there as a
  // kind of get.
  static const char* const kCommands[] = {"list", "show", "set", "rm", "import", "env", "get", "inject"};
  auto cmd = json_str_field(request, "cmd");
  bool known = false;
  for (const char* name : kCommands) known = known || (cmd && *cmd == name);
  if (!known) return fail("Unknown command.");
  auto window = window_exchanges();
  if (!window) return fail(kNoWindowExchanges);
  return Handler(app, *window, request).run(*cmd);
}

// Builds the two standing choices shown beside a request: these secrets, or all of them. For "/a"
// and "/b" the first has the key "run|any|/a, /b" but grants "run|any|/a" and "run|any|/b"
// separately, so the grants do not depend on which secrets were asked for together. The second
// grants the single key "run|all".
RunOffers approval_offers(const std::vector<std::string>& paths) {
  RunOffers out;
  const std::string list = join(paths, ", ");
  ApprovalOffer these;
  these.key = "run|any|" + list;
  these.choice = paths.size() == 1 ? "Auto-approve " + paths[0] : "Auto-approve these secrets";
  these.label = "Any command uses " + list;
  these.wide = false;
  for (const auto& p : paths) these.grant_keys.push_back("run|any|" + p);
  these.subject = list;
  these.short_label = paths.size() == 1 ? "Any command uses this secret" : "Any command uses these secrets";

  ApprovalOffer all;
  all.key = "run|all";
  all.choice = "Auto-approve ALL secrets";
  all.label = "Any command uses any secret";
  all.wide = true;
  all.grant_keys = {"run|all"};
  all.subject = "ALL secrets";
  all.short_label = "Any command uses any secret";

  out.offers = {std::move(these), std::move(all)};
  // One entry for each path, in the order of the paths, pairing its own key with the key for all
  // secrets: "/a" gives "run|any|/a" and "run|all". The strings must match the grant keys of the
  // offers above exactly.
  for (const auto& p : paths) out.grant_keys.push_back({"run|any|" + p, "run|all"});
  return out;
}

// A value that is no object, a missing key and a member of another type all give nothing, so
// callers cannot tell these cases apart.
std::optional<std::string> json_str_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Items that are not strings are skipped without an error, and a missing or mistyped list comes
// back empty.
std::vector<std::string> json_str_list(const Json& value, std::string_view key) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Returns the word as it is when each character is an ASCII letter, a digit or in kPlain, and
// otherwise in single quotes. The empty word becomes '' so that it still counts as an argument.
// Characters outside the list, such as a space, "~", "$" or any non-ASCII byte, cause quoting.
std::string shell_escape(std::string_view word) {
  static constexpr std::string_view kPlain = "-_./:=@%+,";
  bool plain = !word.empty();
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kPlain.find(c) != std::string_view::npos;
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace fw::vault
