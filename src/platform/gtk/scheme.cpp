// The private scheme fennowick://localhost: the interface's files from the
// embedded assets, and the command channel (see platform/ipc_protocol.hpp).
#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "base/secret_memory.hpp"
#include "platform/gtk/shell_core.hpp"
#include "platform/security_policy.hpp"
#include "webui/app_context.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fennowick::platform::scheme";

const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (!soup) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &headers);
  return headers;
}

// The request's body, checked piece by piece as it is read, so that one
// nested too deep or too large is refused without being held whole: then
// the sentence of the limit it passed.
Result<std::string> request_body(WebKitURISchemeRequest* request, std::string_view name,
                                 std::string_view content_type) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  shell::CallGuard guard(!shell::raw_content_type(content_type));
  char buffer[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
    if (n <= 0) {
      if (error) {
        log::warn(kTarget, std::string("reading a request body failed: ") + error->message);
        g_error_free(error);
      }
      break;
    }
    if (!guard.feed(std::string_view(buffer, static_cast<size_t>(n)))) {
      g_object_unref(stream);
      return fail(guard.sentence(name));
    }
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Answers one invocation by finishing its request on the main thread. The
// request is kept alive (a reference) until then; an invocation dropped
// without an answer (its task ended early) still gets one, so that the page's
// promise does not wait forever.
class SchemeResponder : public plugins::BytesResponder {
 public:
  SchemeResponder(std::shared_ptr<ShellCore> core, WebKitURISchemeRequest* request)
      : core_(std::move(core)), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  ~SchemeResponder() override {
    if (!settled_.exchange(true)) post(500, json_text(Json("The command ended without an answer.")));
  }

  void resolve(std::string json) override { settle(200, std::move(json)); }
  void reject(std::string json) override { settle(400, std::move(json)); }
  void resolve_bytes(std::string bytes) override {
    if (settled_.exchange(true)) return;
    post(200, std::move(bytes), "application/octet-stream");
  }

 private:
  void settle(unsigned status, std::string json) {
    if (settled_.exchange(true)) return;
    post(status, std::move(json));
  }
  void post(unsigned status, std::string body, const char* type = "application/json") {
    WebKitURISchemeRequest* request = request_;
    core_->queue->post([request, status, type, body = std::move(body)]() mutable {
      finish_request(request, status, type, std::move(body));
      g_object_unref(request);
    });
  }

  std::shared_ptr<ShellCore> core_;
  WebKitURISchemeRequest* request_;
  std::atomic<bool> settled_{false};
};

// Delivers channel traffic and callback calls by running the runtime's
// functions in the page. Scripts are built on the sending thread and run in
// sending order. The core owns this sink, so the sink only refers to the core
// weakly.
class PageChannels : public plugins::PageSink {
 public:
  PageChannels(std::weak_ptr<ShellCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  void callback(uint32_t id, const Json& payload) override {
    if (auto core = core_.lock()) deliver(core, shell::callback_script(core->messages, id, payload));
  }
  // The script lives in secret pages, wiped once the web view has taken its
  // copy (WebKit's own copies are beyond reach).
  void secret_callback(uint32_t id, const Json& payload) override {
    if (auto core = core_.lock()) deliver(core, shell::secret_callback_script(core->messages, id, payload));
  }
  void message(uint32_t channel, uint64_t index, const Json& message) override {
    if (auto core = core_.lock()) deliver(core, shell::channel_message_script(core->messages, channel, index, message));
  }
  void bytes(uint32_t channel, uint64_t index, std::string_view data) override {
    if (auto core = core_.lock()) deliver(core, shell::channel_bytes_script(core->messages, channel, index, data));
  }
  void end(uint32_t channel, uint64_t index) override {
    if (auto core = core_.lock()) deliver(core, shell::channel_end_script(channel, index));
  }

 private:
  template <class Script>
  void deliver(const std::shared_ptr<ShellCore>& core, Script script) {
    core->queue->post([core, label = label_, script = std::move(script)] {
      if (label.empty()) {
        core->run_script(script);
      } else {
        core->run_script_in(label, script);
      }
    });
  }
  std::weak_ptr<ShellCore> core_;
  std::string label_;  // empty for the main window
};

std::string printable(std::string_view s) { return json_text(Json(std::string(s))); }

void handle_invoke(const std::shared_ptr<ShellCore>& shared, WebKitURISchemeRequest* request, std::string name) {
  ShellCore& core = *shared;
  Headers headers = request_headers(request);
  if (!shell::key_matches(core.key, shell::find_header(headers, shell::kKeyHeader))) {
    std::fprintf(stderr, "Fennowick: dropped an invocation of %s that lacks this launch's invoke key\n",
                 printable(name).c_str());
    finish_request(request, 403, "text/plain", "This invocation does not carry the invoke key.");
    return;
  }
  // The calling window is the one whose view sent the request, whatever
  // the page claims.
  std::shared_ptr<plugins::PageContext> page = core.page_of(webkit_uri_scheme_request_get_web_view(request));
  if (!page) {
    finish_request(request, 403, "text/plain", "This invocation comes from no window of this run.");
    return;
  }
  std::string content_type(shell::find_header(headers, "Content-Type").value_or(""));
  auto body = request_body(request, name, content_type);
  if (!body) {
    finish_request(request, 400, "application/json", json_text(Json(body.message())));
    return;
  }
  auto invocation = shell::make_invocation(std::move(name), content_type, std::move(*body), std::move(headers));
  if (!invocation) {
    finish_request(request, 400, "application/json", json_text(Json(invocation.message())));
    return;
  }
  invocation->responder = std::make_shared<SchemeResponder>(shared, request);
  invocation->channels = page->sink();
  shell::route_invocation(*core.app, std::move(*invocation), core.plugins.get(), page, *core.table);
}

void handle_message_fetch(ShellCore& core, WebKitURISchemeRequest* request, uint64_t id) {
  Headers headers = request_headers(request);
  if (!shell::key_matches(core.key, shell::find_header(headers, shell::kKeyHeader))) {
    finish_request(request, 403, "text/plain", "This request does not carry the invoke key.");
    return;
  }
  auto entry = core.messages.take(id);
  if (!entry) {
    finish_request(request, 404, "text/plain", "No such message.");
    return;
  }
  finish_request(request, 200, entry->content_type, std::move(entry->bytes));
}

void serve_asset(ShellCore& core, WebKitURISchemeRequest* request, std::string_view path) {
  if (core.selftest_output) {
    if (auto file = selftest::builtin_file(path)) {
      finish_request(request, 200, file->first, std::move(file->second));
      return;
    }
  }
  const webui::AssetTable* assets = webui::app_context().assets;
  std::optional<webui::ServedAsset> served = assets ? assets->serve(path) : std::nullopt;
  if (served) {
    finish_request(request, 200, served->mime, std::move(served->bytes));
    return;
  }
  if (core.selftest_output) {
    // Built without the interface: a stand-in entry page keeps the checks
    // of the window itself possible.
    core.entry_page_builtin = true;
    finish_request(request, 200, "text/html", selftest::fallback_entry_page());
    return;
  }
  log::warn(kTarget, "no asset answers " + std::string(path));
  finish_request(request, 404, "text/plain", "Not found.");
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, unsigned status, const std::string& content_type,
                    std::string bytes) {
  // An answer may carry a secret value: its bytes are wiped when the web
  // view lets them go.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) {
        auto* text = static_cast<std::string*>(p);
        wipe(*text);
        delete text;
      },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The explicit header matters: without it WebAssembly.instantiateStreaming
  // refuses the module.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (shell::is_html(content_type)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string policy = shell::document_policy(shell::kOrigin, path ? path : "");
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void handle_scheme_request(const std::shared_ptr<ShellCore>& shared, WebKitURISchemeRequest* request) {
  ShellCore& core = *shared;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin_slash = std::string(shell::kOrigin) + "/";
  if (!uri || !(std::string_view(uri) == shell::kOrigin || std::string_view(uri).starts_with(origin_slash))) {
    finish_request(request, 404, "text/plain", "Not found.");
    return;
  }
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  path = path.substr(0, path.find_first_of("?#"));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  bool post = method && std::string_view(method) == "POST";

  if (post) {
    if (auto name = shell::command_from_path(path)) {
      handle_invoke(shared, request, std::move(*name));
      return;
    }
  }
  if (auto id = shell::message_from_path(path)) {
    handle_message_fetch(core, request, *id);
    return;
  }
  serve_asset(core, request, path);
}

std::shared_ptr<plugins::PageSink> make_page_sink(const std::shared_ptr<ShellCore>& core, std::string label) {
  return std::make_shared<PageChannels>(core, std::move(label));
}

}  // namespace fw::gtk
