/*
 * Answers the JSON-RPC requests of a Model Context Protocol session. handle_mcp_request first
 * settles which protocol version applies, either the one agreed by an earlier initialize or the
 * one a request states in its _meta, and then dispatches by method name to small answer builders,
 * list_tools or call_tool. Session state is read and written under session.mutex, which is
 * released before a tool runs. track_request and untrack_request go around a request, so that a
 * cancelled notification can find its token by id. Tools come from a router that
 * new_session_handler builds first.
 */
#include "mcp/protocol.hpp"

#include <algorithm>

#include "app/json_reader.hpp"
#include "base/utf8.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"

namespace fw::mcp {

using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

// Sent word for word by both server_info and discover_answer. It names tools and repeats limits by
// hand, so renaming a tool or changing a waiting time needs an edit here as well.
const std::string_view kInstructions =
    "Fennowick is a desktop toolbox running on the user's machine. Data tools (list_files, describe_file, "
    "query_files with DuckDB SQL, convert_file, hash_file) work only inside folders the user shared \u2014 call "
    "list_shared_folders first; inspect_json maps one large JSON document. Storage tools use connections already "
    "open in the app. disk_usage_summary reads the last Disk Usage scan and never scans. Use generate_password / "
    "generate_passphrase rather than making up a secret. APPROVALS: every tool whose description says the "
    "Fennowick user is asked to approve (writing files, notes, calendar and API Client changes, sending requests, "
    "secret_run) waits up to 2 minutes for the user to answer a dialog in the Fennowick window. When you call one, "
    "tell the user in the same reply: \"Please approve this in the Fennowick window.\" If the answer is declined, "
    "do not call it again: ask the user what they want instead. If nobody answered, ask whether they saw the "
    "dialog before you retry. decode_keystore asks the user for a keystore's password in the app: never ask for a "
    "password in the chat. api_* tools are Fennowick' API Client: the user's saved .http requests, environments, "
    "sending and runs. Put credentials in requests as {{variables}} and have the user enter them with "
    "api_ask_secret, never through the chat.";

// The entries are zero-padded year, month, day, so comparing the strings also compares their age;
// the < and >= tests against kMetaVersion rest on that. Clients see the list in this order in
// discovery and in version errors.
const std::vector<std::string>& known_protocol_versions() {
  static const std::vector<std::string> versions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                    "2026-07-28"};
  return versions;
}

namespace {

constexpr int kMethodNotFound = -32601;
constexpr int kUnsupportedVersion = -32022;

bool is_known(std::string_view version) {
  const auto& known = known_protocol_versions();
  return std::find(known.begin(), known.end(), version) != known.end();
}

// The greatest known version below the dividing line.
std::string latest_agreeable_version() {
  // Strictly below kMetaVersion, because from there on the version is stated by each request and
  // not agreed by initialize. The result is empty if the list has no older entry, so one has to
  // stay in it.
  std::string best;
  for (const auto& v : known_protocol_versions())
    if (v < kMetaVersion && v > best) best = v;
  return best;
}

ordered_json capabilities() { return {{"tools", ordered_json::object()}}; }

ordered_json server_identity() { return {{"name", kServerName}, {"version", kServerVersion}}; }

RpcError method_not_found(std::string_view method) { return {kMethodNotFound, std::string(method), std::nullopt}; }

// What a session keeps of the client's initialization data is bounded, so
// a client that sends megabytes of it costs the session nothing more: the
// name, title and version of its clientInfo (their first 256 characters),
// and its capabilities when their text is at most 16 KiB, else the names of
// the first 64 (each as an empty object).
constexpr size_t kClientTextChars = 256;
constexpr size_t kCapabilitiesBytes = 16 * 1024;
constexpr size_t kCapabilityNames = 64;

json kept_client_info(const json& params) {
  json out = json::object();
  if (!params.is_object()) return out;
  auto info = params.find("clientInfo");
  if (info == params.end() || !info->is_object()) return out;
  for (const char* key : {"name", "title", "version"}) {
    auto it = info->find(key);
    if (it != info->end() && it->is_string())
      out[key] = std::string(first_utf8_chars(it->get_ref<const std::string&>(), kClientTextChars));
  }
  return out;
}

json kept_capabilities(const json& params) {
  if (!params.is_object()) return json::object();
  auto caps = params.find("capabilities");
  if (caps == params.end() || !caps->is_object()) return json::object();
  if (fw::json::safe_dump(*caps).size() <= kCapabilitiesBytes) return *caps;
  json out = json::object();
  // out.size() counts entries kept, not members read: two names with the same first 256 characters
  // share one entry, so the loop can pass more than 64 members.
  for (auto it = caps->begin(); it != caps->end() && out.size() < kCapabilityNames; ++it)
    out[std::string(first_utf8_chars(it.key(), kClientTextChars))] = json::object();
  return out;
}

// Whether a value reads as the client's capabilities: an object whose known
// members have their types.
bool readable_capabilities(const json& caps) {
  // Null counts as absent for a member but not for caps itself: {"roots":null} reads,
  // {"roots":{"listChanged":"yes"}} does not. Unknown members are ignored.
  if (!caps.is_object()) return false;
  for (const char* key : {"experimental", "roots", "sampling", "elicitation", "extensions", "tasks"}) {
    auto it = caps.find(key);
    if (it != caps.end() && !it->is_null() && !it->is_object()) return false;
  }
  if (auto roots = caps.find("roots"); roots != caps.end() && roots->is_object()) {
    auto changed = roots->find("listChanged");
    if (changed != roots->end() && !changed->is_null() && !changed->is_boolean()) return false;
  }
  return true;
}

// The request metadata keys that are missing or unreadable, the version key
// first, joined by ", "; empty when both read.
std::string meta_problems(const json* meta) {
  std::string missing;
  // The empty iterators only give the conditional a value when meta is null. They must not be
  // compared, which the !meta tests placed first prevent.
  auto version = meta ? meta->find(kProtocolVersionKey) : json::const_iterator();
  if (!meta || version == meta->end() || !version->is_string()) missing = kProtocolVersionKey;
  auto caps = meta ? meta->find(kClientCapabilitiesKey) : json::const_iterator();
  if (!meta || caps == meta->end() || !readable_capabilities(*caps)) {
    if (!missing.empty()) missing += ", ";
    missing += kClientCapabilitiesKey;
  }
  return missing;
}

RpcError meta_error(const std::string& problems) {
  return {kInvalidParams, "request _meta is missing or has malformed required fields: " + problems, std::nullopt};
}

RpcError unsupported_version(const std::string& requested) {
  ordered_json data;
  data["requested"] = requested;
  data["supported"] = known_protocol_versions();
  return {kUnsupportedVersion, "Unsupported protocol version", std::move(data)};
}

// An empty list answer; a request of a new version also gets the result
// type and caching hints.
ordered_json empty_list(const char* key, bool new_version) {
  ordered_json out = ordered_json::object();
  if (new_version) {
    out["resultType"] = "complete";
    out["ttlMs"] = 0;
    out["cacheScope"] = "private";
  }
  out[key] = ordered_json::array();
  return out;
}

// A failed tool is still a successful JSON-RPC answer: its message goes out as text with isError
// true, where the model can read it.
ordered_json text_result(const ToolOutcome& outcome, bool new_version) {
  ordered_json out = ordered_json::object();
  if (new_version) out["resultType"] = "complete";
  ordered_json item;
  item["type"] = "text";
  item["text"] = outcome.ok() ? *outcome : outcome.message();
  // array() is spelled out because a bare one-item brace list may be taken as the item itself
  // instead of a list around it.
  out["content"] = ordered_json::array({std::move(item)});
  out["isError"] = !outcome.ok();
  return out;
}

ordered_json discover_answer() {
  ordered_json out;
  out["resultType"] = "complete";
  out["supportedVersions"] = known_protocol_versions();
  out["capabilities"] = capabilities();
  out["instructions"] = kInstructions;
  out["ttlMs"] = 0;
  out["cacheScope"] = "private";
  out["_meta"] = {{"io.modelcontextprotocol/serverInfo", server_identity()}};
  return out;
}

}  // namespace

ordered_json server_info(std::string_view protocol_version) {
  ordered_json out;
  out["protocolVersion"] = protocol_version;
  out["capabilities"] = capabilities();
  out["serverInfo"] = server_identity();
  out["instructions"] = kInstructions;
  return out;
}

namespace {
// Dumping keeps the type in the key: the number 1 gives a bare 1 and the string "1" keeps its
// quotes, so the two ids do not meet.
std::string request_key(const json& id) { return fw::json::safe_dump(id); }
}  // namespace

void track_request(SessionData& session, const json& id, const std::shared_ptr<CancellationToken>& token) {
  std::lock_guard lock(session.mutex);
  session.running.emplace(request_key(id), token);
}

// An id may be in use twice, so the token's address tells one request's entry from another's. An
// expired entry also counts as a match, and at most one entry goes per call; returning at once
// keeps the erased iterator from being advanced.
void untrack_request(SessionData& session, const json& id, const CancellationToken* token) {
  std::lock_guard lock(session.mutex);
  auto [first, last] = session.running.equal_range(request_key(id));
  for (auto it = first; it != last; ++it) {
    if (it->second.lock().get() == token || it->second.expired()) {
      session.running.erase(it);
      return;
    }
  }
}

// Must be given a JSON object, as nlohmann's value() throws on other types. A cancellation that
// names no usable id is dropped in silence, since a notification has no reply.
void handle_mcp_notification(SessionData& session, const json& message) {
  if (message.value("method", "") != "notifications/cancelled") return;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  auto id = params->find("requestId");
  if (id == params->end() || !(id->is_string() || id->is_number_integer())) return;
  std::vector<std::shared_ptr<CancellationToken>> named;
  {
    std::lock_guard lock(session.mutex);
    auto [first, last] = session.running.equal_range(request_key(*id));
    for (auto it = first; it != last; ++it)
      if (auto token = it->second.lock()) named.push_back(std::move(token));
  }
  // Cancelled only after the lock is released: cancel() can run on_cancel callbacks, and one that
  // took session.mutex would deadlock. The shared pointers in named keep the tokens alive until
  // then.
  for (auto& token : named) token->cancel();
}

RpcOutcome McpSessionHandler::handle_mcp_request(SessionData& session, std::string_view method, const json& params,
                                                 RequestContext& context) const {
  const json* meta = nullptr;
  if (params.is_object()) {
    auto it = params.find("_meta");
    if (it != params.end() && it->is_object()) meta = &*it;
  }

  // Comes before the metadata checks, as it is how a client without metadata begins. Asking for a
  // version that is unknown, or not below kMetaVersion, is no error: the reply names
  // latest_agreeable_version() and leaves the client to decide.
  if (method == "initialize") {
    std::string agreed = latest_agreeable_version();
    json asked = params.is_object() ? params.value("protocolVersion", json()) : json();
    if (asked.is_string()) {
      const auto& text = asked.get_ref<const std::string&>();
      if (text < kMetaVersion && is_known(text)) agreed = text;
    }
    std::lock_guard lock(session.mutex);
    session.agreed_version = agreed;
    session.client_capabilities = kept_capabilities(params);
    session.client_info = kept_client_info(params);
    return server_info(agreed);
  }

  std::optional<std::string> agreed;
  bool requires_meta = false;
  {
    // Copied so that the lock is not held during the work below: a tool may wait minutes for the
    // user, and a cancellation needs the same mutex.
    std::lock_guard lock(session.mutex);
    agreed = session.agreed_version;
    requires_meta = session.requires_meta;
  }
  std::optional<std::string> meta_version;
  if (meta) {
    auto it = meta->find(kProtocolVersionKey);
    if (it != meta->end() && it->is_string()) meta_version = it->get<std::string>();
  }

  bool strict = false;
  if (!agreed) {
    // Before initialization only ping goes without request metadata.
    if (method == "ping") return ordered_json::object();
    if (auto problems = meta_problems(meta); !problems.empty()) return meta_error(problems);
    // meta_version has a value here, because an empty meta_problems() means the version key was
    // found and is a string.
    if (!is_known(*meta_version)) return unsupported_version(*meta_version);
    // The first accepted request other than discovery ties the session to metadata: a later
    // initialize sets agreed_version but does not clear this flag. Discovery leaves it unset, so a
    // client may probe first and then initialize.
    if (method != "server/discover") {
      std::lock_guard lock(session.mutex);
      session.requires_meta = true;
    }
    strict = true;
  } else {
    if (meta_version && !is_known(*meta_version)) return unsupported_version(*meta_version);
    // After initialize, metadata stays optional unless one of these holds. A request naming an
    // older known version may therefore omit its capabilities.
    strict = method == "server/discover" || requires_meta || (meta_version && *meta_version >= kMetaVersion);
    if (strict) {
      if (auto problems = meta_problems(meta); !problems.empty()) return meta_error(problems);
    }
  }
  // The request's own version wins over the agreed one and shapes this answer only, so one session
  // can get both old and new forms.
  std::optional<std::string> version = meta_version ? meta_version : agreed;
  const bool new_version = version && *version >= kMetaVersion;

  if (method == "ping") {
    if (strict || new_version) return method_not_found(method);
    return ordered_json::object();
  }
  if (method == "server/discover") return discover_answer();
  if (method == "tools/list") return list_tools(new_version);
  if (method == "tools/call") return call_tool(params, context, new_version);
  if (method == "completion/complete") {
    ordered_json out = ordered_json::object();
    if (new_version) out["resultType"] = "complete";
    out["completion"] = {{"values", ordered_json::array()}};
    return out;
  }
  if (method == "prompts/list") return empty_list("prompts", new_version);
  if (method == "resources/list") return empty_list("resources", new_version);
  if (method == "resources/templates/list") return empty_list("resourceTemplates", new_version);
  return method_not_found(method);
}

ordered_json McpSessionHandler::list_tools(bool new_version) const {
  ordered_json tools = ordered_json::array();
  for (const Tool* tool : router_.tools()) {
    ordered_json entry;
    entry["name"] = tool->name;
    entry["description"] = tool->description;
    entry["inputSchema"] = tool->input_schema;
    // Each hint is an optional, so the tests ask whether it was set, not whether it is true: false
    // is sent as false, and an unset one is left out.
    ordered_json hints = ordered_json::object();
    if (tool->hints.read_only) hints["readOnlyHint"] = *tool->hints.read_only;
    if (tool->hints.destructive) hints["destructiveHint"] = *tool->hints.destructive;
    if (tool->hints.idempotent) hints["idempotentHint"] = *tool->hints.idempotent;
    if (tool->hints.open_world) hints["openWorldHint"] = *tool->hints.open_world;
    if (!hints.empty()) entry["annotations"] = std::move(hints);
    tools.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  if (new_version) {
    out["resultType"] = "complete";
    out["ttlMs"] = 0;
    out["cacheScope"] = "public";
  }
  out["tools"] = std::move(tools);
  return out;
}

RpcOutcome McpSessionHandler::call_tool(const json& params, RequestContext& context, bool new_version) const {
  const json* name = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end()) name = &*it;
  }
  if (!name || !name->is_string())
    return RpcError{kInvalidParams, "Invalid params: name must be a string", std::nullopt};
  const Tool* tool = router_.find(name->get_ref<const std::string&>());
  if (!tool) return RpcError{kInvalidParams, "tool not found", std::nullopt};

  // Absent and null arguments both become this shared empty object, so a tool is handed an object
  // in either case.
  static const json kNoArguments = json::object();
  const json* arguments = &kNoArguments;
  auto it = params.is_object() ? params.find("arguments") : params.end();
  if (it != params.end() && !it->is_null()) {
    if (!it->is_object()) return RpcError{kInvalidParams, "Invalid params: arguments must be an object", std::nullopt};
    arguments = &*it;
  }

  // A call still running when the server stops is abandoned with it.
  CancellationToken::Registration stop_link = 0;
  if (server_->stopping && context.abandoned)
    stop_link = server_->stopping->on_cancel([weak = std::weak_ptr<CancellationToken>(context.abandoned)] {
      if (auto token = weak.lock()) token->cancel();
    });
  RouteResult routed = tool->route(*server_, *arguments, context);
  // Only after route(), so that a stop during the call still reaches it. Left in place,
  // registrations would pile up on the stopping token, one per call.
  if (stop_link) server_->stopping->forget(stop_link);
  if (auto* error = std::get_if<RouteError>(&routed)) {
    // Bad arguments go back as a tool result with isError, which the model can read and correct;
    // other routing errors become JSON-RPC errors with their own code.
    if (error->bad_arguments) return text_result(fail(error->message), new_version);
    return RpcError{error->code, error->message, std::nullopt};
  }
  return text_result(std::get<ToolOutcome>(routed), new_version);
}

Result<std::shared_ptr<McpSessionHandler>> new_session_handler(const std::shared_ptr<McpServer>& server) {
  // The router comes first because the handler takes it over by move; if building it fails, no
  // handler is made.
  FW_TRY(ToolRouter router, build_tool_router(*server));
  return std::make_shared<McpSessionHandler>(server, std::move(router));
}

}  // namespace fw::mcp
