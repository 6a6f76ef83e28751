#include "apiclient/api_client.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "apiclient/api_settings.hpp"
#include "apiclient/api_signing.hpp"
#include "apiclient/api_text.hpp"
#include "apiclient/http_fetch.hpp"
#include "app/json_reader.hpp"
#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/secret_memory.hpp"
#include "base/utf8.hpp"
#include "http/cookie_jar.hpp"
#include "http/http_client.hpp"

namespace fw::apiclient {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the request has an Accept-Encoding header (any letter case).
bool asks_for_encodings(const ApiRequest& request) {
  constexpr std::string_view kName = "accept-encoding";
  for (const auto& header : request.headers) {
    std::string_view name = trim_unicode_white_space(header.first);
    if (ascii_iequal(name, kName)) return true;
  }
  return false;
}

int64_t whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// One pair per value; values of one name stay together, names in the order
// they first appeared.
Json head_headers(const http::HeaderList& headers) {
  Json out = Json::array();
  std::vector<bool> done(headers.size(), false);
  for (size_t i = 0; i < headers.size(); ++i) {
    if (done[i]) continue;
    for (size_t j = i; j < headers.size(); ++j) {
      if (done[j] || headers[j].first != headers[i].first) continue;
      done[j] = true;
      out.push_back(Json::array({utf8_lossy(headers[j].first), utf8_lossy(headers[j].second)}));
    }
  }
  return out;
}

// The body of the exchange as it arrives: counted, cut at the cap, and
// either streamed as text or kept for Base64. A text body whose bytes are not
// valid UTF-8 (a compressed body, say) is kept too, so that its bytes reach
// the window whenever the text is not the body as received.
class BodyStream {
 public:
  BodyStream(const Channel& channel, const std::atomic<bool>* abort) : channel_(channel), abort_(abort) {}
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  // A body may echo a secret the request carried.
  ~BodyStream() {
    wipe(held_);
    wipe(kept_);
  }

  void set_content_type(std::optional<std::string> ct) { content_type_ = std::move(ct); }

  void piece(std::string_view data) {
    const uint64_t before = bytes_;
    bytes_ += data.size();
    const uint64_t room = before <= kMaxKeptBodyBytes ? kMaxKeptBodyBytes - before : 0;
    std::string_view kept = data.substr(0, static_cast<size_t>(std::min<uint64_t>(room, data.size())));
    if (kept.empty()) return;
    if (mode_ == Mode::Undecided) {
      mode_ = is_text_content_type(content_type_ ? std::optional<std::string_view>(*content_type_) : std::nullopt, kept)
                  ? Mode::Text
                  : Mode::Binary;
    }
    reserve_wiped(kept_, kept_.size() + kept.size());
    kept_.append(kept);
    if (mode_ == Mode::Binary) return;
    reserve_wiped(held_, held_.size() + kept.size());
    std::string text = take_whole_utf8(held_, kept);
    if (!text.empty()) send({{"type", "chunk"}, {"text", std::move(text)}});
    wipe(text);
  }

  void finish(Clock::time_point start) {
    if (!held_.empty()) {
      std::string rest = utf8_lossy(held_);
      wipe(held_);
      if (!rest.empty()) send({{"type", "chunk"}, {"text", std::move(rest)}});
      wipe(rest);
    }
    Json base64 = nullptr;
    if (mode_ == Mode::Binary || !fw::is_valid_utf8(kept_)) base64 = base64_encode(kept_);
    send({{"type", "done"},
          {"bytes", bytes_},
          {"elapsedMs", whole_ms(Clock::now() - start)},
          {"truncated", bytes_ > kMaxKeptBodyBytes},
          {"bodyBase64", base64}});
  }

  // Delivery failures are the window's business; the exchange goes on. The
  // event's texts (the body, the address, headers) are overwritten once
  // it is handed on.
  void send(Json event) const {
    if (!abort_ || !abort_->load()) {
      try {
        channel_.send(event);
      } catch (const std::exception&) {
      }
    }
    json::wipe_strings(event);
  }

 private:
  enum class Mode { Undecided, Text, Binary };
  const Channel& channel_;
  const std::atomic<bool>* abort_;
  std::optional<std::string> content_type_;
  Mode mode_ = Mode::Undecided;
  uint64_t bytes_ = 0;
  std::string held_;
  std::string kept_;
};

// A request carries the values the window substituted for its secret
// references (in headers, the address, the body): once it is sent they are
// overwritten, in the record and in the call's arguments.
struct WipedWhenSent {
  Call& call;
  ApiRequest& request;
  ~WipedWhenSent() {
    wipe(request.url);
    for (auto& [name, value] : request.headers) wipe(value);
    if (request.body) wipe(*request.body);
    for (auto& part : request.bodyParts)
      if (auto* text = std::get_if<TextPart>(&part)) wipe(text->text);
    if (request.connection) wipe(request.connection->proxy);
    if (request.aws) {
      wipe(request.aws->secretAccessKey);
      wipe(request.aws->sessionToken);
    }
    call.wipe_arguments();
  }
};

Result<Json> api_send(Call& call) {
  auto id = call.arg<std::string>("id");
  auto request = call.arg<ApiRequest>("request");
  WipedWhenSent wiped{call, request};
  Channel channel = call.channel("onEvent");
  auto& state = call.state<ApiClientState>();
  auto& cookies = call.state<ApiCookies>();

  auto abort = std::make_shared<std::atomic<bool>>(false);
  {
    // A second send under the same id takes the entry; the older exchange
    // runs on but can no longer be cancelled through it.
    std::lock_guard lock(state.mutex);
    state.running[id] = abort;
  }
  Status outcome = api_send_task(request, channel, cookies.jar, abort.get());
  {
    std::lock_guard lock(state.mutex);
    state.running.erase(id);
  }
  if (!outcome) return outcome.take_error();
  return Json(nullptr);
}

Result<Json> api_cancel(Call& call) {
  auto id = call.arg<std::string>("id");
  cancel_api_request(id, call.state<ApiClientState>());
  return Json(nullptr);
}

Result<Json> api_cookies_list(Call& call) { return list_api_cookies(call.state<ApiCookies>()); }

Result<Json> api_cookies_remove(Call& call) {
  auto domain = call.optional_arg<std::string>("domain");
  auto path = call.optional_arg<std::string>("path");
  auto name = call.optional_arg<std::string>("name");
  return Json(remove_api_cookies(call.state<ApiCookies>(), domain, path, name));
}

constexpr CommandSpec kCommands[] = {
    {"api_cancel", CommandKind::Sync, api_cancel},
    {"api_cookies_list", CommandKind::Sync, api_cookies_list},
    {"api_cookies_remove", CommandKind::Sync, api_cookies_remove},
    {"api_send", CommandKind::Async, api_send},
    {"http_fetch", CommandKind::Async, http_fetch},
};

}  // namespace

Status api_send_task(const ApiRequest& request, const Channel& channel, std::shared_ptr<http::CookieJar> jar,
                     const std::atomic<bool>* abort) {
  FW_TRY(http::Url url, http::validate_http_url(trim_unicode_white_space(request.url)));
  FW_TRY(std::string method, parse_http_method(request.method));

  http::ClientSettings settings;
  if (!request.noCookieJar) settings.cookies = std::move(jar);
  // A request that names the encodings it accepts gets the body decoded;
  // without one no encoding is asked for and the body arrives as sent.
  settings.decode_content = asks_for_encodings(request);
  if (request.connection) FW_TRY_STATUS(apply_connection_settings(settings, *request.connection));
  const uint64_t timeout_ms = std::min<uint64_t>(request.timeoutMs.value_or(kDefaultTimeoutMs), 1'000'000'000'000ULL);
  settings.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_ms));
  // A signature holds for one host and path, and the next hop would still
  // carry the session token: a signed request answers its redirect as is.
  settings.follow_redirects = request.followRedirects && !request.aws;
  settings.max_redirects = kMaxRedirects;
  // The one place in the program where certificate checks may be turned
  // off: the user's own per-request choice.
  settings.accept_invalid_certificates = request.insecure;
  FW_TRY(http::Client client, http::Client::create(std::move(settings)));

  http::Request out;
  struct WipeOut {
    http::Request& r;
    ~WipeOut() {
      for (auto& [name, value] : r.headers) wipe(value);
      if (r.body) wipe(*r.body);
    }
  } wipe_out{out};
  out.method = method;
  out.url = std::move(url);
  out.carries_secret = request.carriesSecrets || request.aws.has_value();
  for (const auto& [name, value] : request.headers) {
    std::string_view trimmed = trim_unicode_white_space(name);
    if (trimmed.empty()) continue;
    out.headers.emplace_back(std::string(trimmed), value);
  }
  if (!request.bodyParts.empty()) {
    FW_TRY(std::string body, join_body_parts(request.bodyParts));
    out.body = std::move(body);
  } else if (request.body) {
    if (request.bodyIsBase64) {
      FW_TRY(std::string body, decode_base64_body(*request.body));
      out.body = std::move(body);
    } else {
      out.body = *request.body;
    }
  }
  if (request.aws) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    FW_TRY_STATUS(sign_aws_request(out, *request.aws, std::chrono::duration_cast<std::chrono::seconds>(now).count()));
  }

  BodyStream stream(channel, abort);
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    std::optional<std::string> content_type;
    if (auto ct = head.header("content-type"); ct && http::is_visible_header_value(*ct))
      content_type = std::string(*ct);
    stream.set_content_type(std::move(content_type));
    Json remote = head.remote_addr.empty() ? Json(nullptr) : Json(head.remote_addr);
    stream.send({{"type", "head"},
                 {"status", head.status},
                 {"statusText", std::string(http::reason_phrase(head.status))},
                 {"httpVersion", head.http_version},
                 {"headers", head_headers(head.headers)},
                 {"url", utf8_lossy(head.url.href())},
                 {"remoteAddr", remote},
                 {"elapsedMs", head.elapsed.count()}});
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Status {
    stream.piece(piece);
    return {};
  };
  const auto start = Clock::now();
  http::SendResult result = client.send(out, handlers, abort);
  if (result.failure) {
    const bool aborted = result.failure->kind == http::Failure::Kind::Aborted;
    return fail(aborted ? ErrorKind::Cancelled : ErrorKind::Other, result.failure->sentence(request.url));
  }
  if (abort && abort->load()) return fail(ErrorKind::Cancelled, "Cancelled");
  stream.finish(start);
  return {};
}

void cancel_api_request(const std::string& id, ApiClientState& state) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.running.find(id);
    if (it == state.running.end()) return;
    flag = std::move(it->second);
    state.running.erase(it);
  }
  flag->store(true);
}

Json list_api_cookies(const ApiCookies& cookies) {
  auto list = cookies.jar->list();
  std::stable_sort(list.begin(), list.end(), [](const http::Cookie& a, const http::Cookie& b) {
    if (a.domain != b.domain) return a.domain < b.domain;
    return a.name < b.name;
  });
  Json out = Json::array();
  for (const auto& c : list) {
    out.push_back({{"domain", utf8_lossy(c.domain)},
                   {"path", utf8_lossy(c.path)},
                   {"name", utf8_lossy(c.name)},
                   {"value", utf8_lossy(c.value)},
                   {"expires", c.expires_ms ? Json(*c.expires_ms) : Json(nullptr)},
                   {"secure", c.secure},
                   {"httpOnly", c.http_only}});
  }
  return out;
}

size_t remove_api_cookies(ApiCookies& cookies, const std::optional<std::string>& domain,
                          const std::optional<std::string>& path, const std::optional<std::string>& name) {
  return cookies.jar->remove(domain, path, name);
}

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::apiclient
