/*
 * Offers the API Client and Secret Vault tools, whose work is done by the app's window. A tool's
 * name doubles as the operation sent to the window, along with the arguments in their window form.
 * The window may answer at once or ask for approval first; in that case the user is asked and the
 * same call is repeated with an approval mark. Secret entry takes another path: the window
 * supplies a prompt, the user types the value, and a second call carries it to the window. The
 * logged text and the secrets used are set on the call before the answer goes back.
 */
#include "mcp/tools/window_tools.hpp"

#include "mcp/exchanges.hpp"
#include "mcp/params/api_args.hpp"
#include "mcp/params/secret_args.hpp"
#include "mcp/redact.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

// Time limits for one call into the window: ordinary operations, a single send, and a run of a
// whole folder. A tool that calls twice gets the full limit each time.
constexpr std::chrono::seconds kWindowLimit{30};
constexpr std::chrono::seconds kSendLimit{200};
constexpr std::chrono::seconds kRunLimit{1800};

// The arguments with one member added, members kept in ascending key order.
ordered_json with_member(const ordered_json& args, const char* key, nlohmann::json value) {
  // nlohmann::json sorts members by key, so adding "approved" to "environment" and "path" puts it
  // first. A member with the same key is overwritten, and arguments that are not an object are
  // replaced by an empty one.
  nlohmann::json sorted = args.is_object() ? nlohmann::json(args) : nlohmann::json::object();
  sorted[key] = std::move(value);
  return ordered_json(sorted);
}

}  // namespace

// Runs one window operation, with at most one round of approval. A string member "approve" in the
// first answer is the text the user must agree to, and that answer is then discarded in favour of
// the second call's. An answer without it is already the result.
ToolOutcome window_tool_body(McpServer& server, std::string_view op, const ordered_json& args,
                             std::chrono::seconds limit) {
  FW_TRY(ordered_json answer, call_in_window(server.app, op, args, limit));
  std::string held;
  if (answer.is_object()) {
    auto approve_member = answer.find("approve");
    if (approve_member != answer.end() && approve_member->is_string()) {
      held = approve_member->get<std::string>();
      // Set before asking, because a refusal returns from this function before the later
      // set_call_full is reached.
      set_call_full(redact_for_log(held));
      // The scope passed to approve is the operation's name unless "grant" says otherwise: a
      // string replaces it and false removes it. An absent "grant", or true, leaves the name in
      // place.
      std::optional<std::string> scope = std::string(op);
      if (auto grant = answer.find("grant"); grant != answer.end()) {
        if (grant->is_string())
          scope = grant->get<std::string>();
        else if (grant->is_boolean() && !grant->get<bool>())
          scope.reset();
      }
      // The view points into `scope`, which therefore has to outlive the approve call.
      std::optional<std::string_view> scope_view;
      if (scope) scope_view = *scope;
      FW_TRY_STATUS(approve(server.app, op, held, scope_view));
      // The original arguments go again with "approved" set to true. The window is called this
      // second time only if approve succeeded. A further "approve" member in this answer is not
      // acted on.
      FW_TRY(ordered_json second, call_in_window(server.app, op, with_member(args, "approved", true), limit));
      answer = std::move(second);
    }
  }
  std::vector<std::string> secrets;
  if (answer.is_object()) {
    // log_request is meant for the log alone: its text replaces the approval text in `held`, and
    // the member is taken out so that the client does not receive it. The text must be copied
    // before the erase, which invalidates the iterator.
    if (auto log_request = answer.find("log_request"); log_request != answer.end()) {
      if (log_request->is_string()) held = log_request->get<std::string>();
      answer.erase(log_request);
    }
    // Looked up after the erase above, since erasing from an ordered_json can move the remaining
    // members. Entries that are not strings are skipped.
    if (auto used = answer.find("secrets_used"); used != answer.end() && used->is_array())
      for (const auto& item : *used)
        if (item.is_string()) secrets.push_back(item.get<std::string>());
  }
  // Set again because log_request may have replaced the text. Without approval or log_request,
  // `held` is empty here.
  set_call_full(redact_for_log(held));
  set_call_secrets(std::move(secrets));
  return result_json(nlohmann::json(answer));
}

// Has the user type a value that the agent never supplies. The first call carries the agent's
// arguments and must return a string "prompt"; the second repeats them with the typed text as
// "value". Only the second answer is returned to the client.
ToolOutcome ask_secret_body(McpServer& server, std::string_view op, const ordered_json& args) {
  FW_TRY(ordered_json first, call_in_window(server.app, op, args, kWindowLimit));
  auto prompt = first.is_object() ? first.find("prompt") : first.end();
  if (!first.is_object() || prompt == first.end() || !prompt->is_string())
    return fail("The app did not say what to ask.");
  // If asking fails, the function returns here and the second call, the one that carries a value,
  // is not made.
  FW_TRY(std::string typed, ask_password(server.app, op, "secret", prompt->get<std::string>(), std::nullopt));
  FW_TRY(ordered_json saved,
         call_in_window(server.app, op, with_member(args, "value", std::move(typed)), kWindowLimit));
  return result_json(nlohmann::json(saved));
}

namespace {

// Shorthand for the hint sets used below. A read-only tool leaves the destructive and idempotent
// hints unset, so a client is not shown them; a change states all four.
struct Hints {
  static ToolHints read_only() { return {true, std::nullopt, std::nullopt, false}; }
  static ToolHints change(bool destructive, bool idempotent, bool open_world = false) {
    return {false, destructive, idempotent, open_world};
  }
};

// Adds a tool whose whole body is one window operation. The schema comes from Args, and a schema
// that cannot be built returns the failure before anything is added. The limit is 30 seconds
// unless the caller gives another.
template <class Args>
Status add_window_tool(ToolRouter& catalog, std::string name, std::string description, ToolHints hints,
                       std::function<std::string(const Args&)> summary, std::chrono::seconds limit = kWindowLimit) {
  FW_TRY(ordered_json schema, input_schema_for<Args>());
  // Copied before `name` is moved into the tool. The route keeps its own copy, as it runs long
  // after this function has returned.
  std::string op = name;
  catalog.add(make_tool<Args>(std::move(name), std::move(description), hints, std::move(schema), std::move(summary),
                              [op, limit](McpServer& server, const Args& args) {
                                return window_tool_body(server, op, params::window_form(args), limit);
                              }));
  return {};
}

// The same registration for tools that have the user type a secret. The hints are fixed: such a
// tool changes data, may replace an existing value, and is idempotent. There is no limit to
// choose, as ask_secret_body uses the ordinary one.
template <class Args>
Status add_ask_tool(ToolRouter& catalog, std::string name, std::string description,
                    std::function<std::string(const Args&)> summary) {
  FW_TRY(ordered_json schema, input_schema_for<Args>());
  std::string op = name;
  catalog.add(make_tool<Args>(
      std::move(name), std::move(description), Hints::change(true, true), std::move(schema), std::move(summary),
      [op](McpServer& server, const Args& args) { return ask_secret_body(server, op, params::window_form(args)); }));
  return {};
}

std::string or_empty(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

// Registration stops at the first tool that fails and returns its error; the tools added before it
// stay in the catalogue.
Status add_window_tools(ToolRouter& catalog) {
  // A generic lambda, so it serves as the summary for any argument type with a `path` member. The
  // argument type is named at each call below because it cannot be deduced from a lambda.
  auto path_of = [](const auto& args) { return args.path; };
  FW_TRY_STATUS(add_window_tool<ApiFolderArg>(
      catalog, "api_list_requests",
      "In Fennowick' API Client: the saved requests (.http files in the Requests folder, JetBrains HTTP Client "
      "format), as folders and files with each request's name, method and URL.",
      Hints::read_only(), [](const ApiFolderArg& a) { return or_empty(a.folder); }));
  FW_TRY_STATUS(add_window_tool<ApiPathArg>(
      catalog, "api_read_request",
      "In Fennowick' API Client: one request file's text and its requests (name, method, URL, headers, body, "
      "scripts, files it uploads). {{variables}} are left as written; environment values are never shown here.",
      Hints::read_only(), path_of));
  FW_TRY_STATUS(add_window_tool<ApiCreateArgs>(
      catalog, "api_create_request",
      "In Fennowick' API Client: save a new request file, from fields (name, method, URL, headers, body) or raw "
      ".http text. Credentials written out in full are refused: use {{variables}} and api_ask_secret. The Fennowick "
      "user is asked to approve it first.",
      Hints::change(false, false), path_of));
  FW_TRY_STATUS(add_window_tool<ApiUpdateArgs>(
      catalog, "api_update_request",
      "In Fennowick' API Client: change one request in a file (only the fields given: name, method, URL, headers, "
      "body, response script, pre-request script), or add one to the file. Credentials written out in full are "
      "refused. The Fennowick user is asked to approve it, seeing before and after.",
      Hints::change(true, true), path_of));
  FW_TRY_STATUS(add_window_tool<ApiCurlArgs>(
      catalog, "api_import_curl",
      "In Fennowick' API Client: save a curl command as a request file. Credentials in it must be {{variables}} "
      "(then set them with api_ask_secret). The Fennowick user is asked to approve it first.",
      Hints::change(false, false), path_of));
  // The summary shows both ends of the move, with an arrow between them.
  FW_TRY_STATUS(add_window_tool<ApiMoveArgs>(
      catalog, "api_move_request",
      "In Fennowick' API Client: rename or move a request file or a folder (its response history follows). The "
      "Fennowick user is asked to approve it first.",
      Hints::change(true, true), [](const ApiMoveArgs& a) { return a.from + " \u2192 " + a.to; }));
  FW_TRY_STATUS(add_window_tool<ApiPathArg>(
      catalog, "api_delete_request",
      "In Fennowick' API Client: move a request file to the trash (it can be restored from the Requests folder's "
      ".trash). The Fennowick user is asked to approve it first.",
      Hints::change(true, true), path_of));
  // Added directly because it has no argument type to build a schema from; the window gets an
  // empty object.
  catalog.add(make_tool_without_args(
      "api_list_environments",
      "In Fennowick' API Client: the environments and which is active. Each variable's name and type; Text values "
      "are shown, Secret values never are. Also the OAuth 2 sign-in names and token URLs, and whether a client "
      "certificate or proxy is set.",
      Hints::read_only(), [] { return std::string(); },
      [](McpServer& server) {
        return window_tool_body(server, "api_list_environments", ordered_json::object(), kWindowLimit);
      }));
  FW_TRY_STATUS(add_window_tool<ApiEnvCreateArgs>(
      catalog, "api_create_environment",
      "In Fennowick' API Client: create an environment, empty or copied from another, with Text variables. Names "
      "that look like credentials are refused here: set those with api_ask_secret. The Fennowick user is asked to "
      "approve it first.",
      Hints::change(false, false), [](const ApiEnvCreateArgs& a) { return a.name; }));
  FW_TRY_STATUS(add_window_tool<ApiEnvSetArgs>(
      catalog, "api_set_variables",
      "In Fennowick' API Client: add, change or remove Text variables of an environment. Secret variables, and "
      "names that look like credentials, are refused here: use api_ask_secret. The Fennowick user is asked to "
      "approve it first.",
      Hints::change(true, true), [](const ApiEnvSetArgs& a) { return a.environment; }));
  // The summary names only the environment and the variable, such as "staging / token". The typed
  // value is not part of the arguments it is made from.
  FW_TRY_STATUS(add_ask_tool<ApiSecretArgs>(
      catalog, "api_ask_secret",
      "In Fennowick' API Client: have the user type a secret (a token, password or API key) straight into "
      "Fennowick, which stores it as a Secret variable of an environment, encrypted. You name the environment and "
      "the variable; Fennowick shows the user a masked field, and the value never passes through this chat, this "
      "client or the model. Afterwards use it in requests as {{variable}}. Never ask the user to paste a secret into "
      "the chat: call this instead.",
      [](const ApiSecretArgs& a) { return a.environment + " / " + a.variable; }));
  FW_TRY_STATUS(add_window_tool<ApiEnvNameArg>(
      catalog, "api_set_active_environment",
      "In Fennowick' API Client: make an environment the active one (what Send uses in the app, and the default "
      "here). The Fennowick user is asked to approve it first.",
      Hints::change(false, true), [](const ApiEnvNameArg& a) { return a.name; }));
  // Marked as not idempotent, since a repeated send is a new request, and as open world, since it
  // reaches other hosts. Whether approval is needed is not decided here: the window's answer says
  // so for each request.
  FW_TRY_STATUS(add_window_tool<ApiSendArgs>(
      catalog, "api_send",
      "In Fennowick' API Client: send one saved request with an environment, as the app's Send does (variables, "
      "pre-request and response scripts, OAuth tokens, AWS signing, uploads, cookies), and record it in the "
      "request's history. GET and HEAD go without asking; other methods wait for the Fennowick user to approve. "
      "Returns status, headers, timing, test results and the body (capped), with the environment's secrets and "
      "tokens masked. Secret Vault values go in as {{secret:/path#field}} (see secret_list): filled in here, masked "
      "in the answer; the first send of a secret to a host waits for the user's approval.",
      Hints::change(true, false, true), path_of, kSendLimit));
  // A run gets the longest limit, 1800 seconds, because one window call covers every request in
  // the folder.
  FW_TRY_STATUS(add_window_tool<ApiRunArgs>(
      catalog, "api_run",
      "In Fennowick' API Client: run every request in a folder in order, as the app's Run does, and return the "
      "report (passed, failed, tests, status and time per request). If any request is not GET or HEAD, the "
      "Fennowick user approves the run once, seeing every request and file it uploads.",
      Hints::change(true, false, true), [](const ApiRunArgs& a) { return or_empty(a.folder); }, kRunLimit));
  FW_TRY_STATUS(add_window_tool<ApiHistoryArgs>(
      catalog, "api_history",
      "In Fennowick' API Client: a request's recent responses (status, time, size, environment, tests), what "
      "changed between the last two, and the newest body (capped, secrets masked).",
      Hints::read_only(), path_of));

  FW_TRY_STATUS(add_window_tool<SecretListArgs>(
      catalog, "secret_list",
      "List the Fennowick user's Secret Vault: each secret's path, its fields as {{secret:/path#field}} references, "
      "which are Secret and which are Text, its note and the hosts it may be sent to. Secret values are never "
      "returned. To use one, write the reference where the value goes (in an API Client request: a header, the URL, "
      "the body); Fennowick fills it in and masks it in what comes back. The first time a secret goes to a new "
      "host, the user is asked.",
      Hints::read_only(), [](const SecretListArgs& a) { return or_empty(a.folder); }));
  FW_TRY_STATUS(add_window_tool<SecretPathArg>(
      catalog, "secret_read",
      "One secret of the Fennowick Secret Vault: its fields as {{secret:\u2026}} references, Text fields' values (a "
      "region, a bucket name), its note and allowed hosts. Secret values are never returned.",
      Hints::read_only(), path_of));
  // With a field the summary reads like the end of a reference, for example "/aws/prod#key";
  // without one it is the path alone.
  FW_TRY_STATUS(add_ask_tool<SecretAskArgs>(
      catalog, "secret_ask",
      "Have the Fennowick user type a secret value (a token, password, key) straight into Fennowick, which saves it "
      "in the Secret Vault as Secret, encrypted. You name the path and field; the user sees a masked field, and the "
      "value never passes through this chat, this client or the model. Returns the {{secret:\u2026}} reference to "
      "use. Never ask the user to paste a secret into the chat: call this instead.",
      [](const SecretAskArgs& a) { return a.field ? a.path + "#" + *a.field : a.path; }));
  return {};
}

}  // namespace fw::mcp
