/*
 * Turns page requests into command invocations and back-end messages into scripts for the page. A
 * transport takes the name from the path, compares the key, can pass the body through CallGuard as
 * it arrives, builds an Invocation and hands it to route_invocation, which rejects it or passes it
 * to the plugins or the dispatcher. In the other direction the script builders write small
 * payloads into a call of the page's runtime and park large ones in the MessageStore, whose mutex
 * lets threads share it. The page then fetches a parked entry by its number.
 */
#include "platform/ipc_protocol.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "base/ascii.hpp"
#include "base/grouped.hpp"
#include "base/os_random.hpp"
#include "base/secret_compare.hpp"
#include "base/secret_memory.hpp"
#include "ipc_runtime_js.hpp"
#include "page_scripts_js.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "webui/assets.hpp"

namespace fw::shell {

namespace {

constexpr std::string_view kKeyPlaceholder = "@FENNOWICK_INVOKE_KEY@";
constexpr std::string_view kTransportPlaceholder = "@FENNOWICK_TRANSPORT@";
constexpr const char* kRuntime = "window.__FENNOWICK_IPC__";

// Invalid UTF-8 becomes the replacement character, where the library's default handling would
// throw. The -1 indent keeps the text on one line.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A call of the runtime, guarded so that a page without it (an error page)
// ignores the delivery instead of raising; its arguments are the pieces
// written one after another, into one buffer of the script's size.
template <class Text = std::string>
Text runtime_call(std::string_view function, std::initializer_list<std::string_view> arguments) {
  // The 96 covers the fixed text: the runtime's name twice is 48 characters, the punctuation 6 and
  // "channelFetch" 12, together 66. The appends therefore fit the one reservation.
  size_t size = 96;
  for (std::string_view piece : arguments) size += piece.size();
  Text s;
  s.reserve(size);
  s += kRuntime;
  s += "&&";
  s += kRuntime;
  s += '.';
  s += function;
  s += '(';
  for (std::string_view piece : arguments) s += piece;
  s += ");";
  return s;
}

}  // namespace

std::string make_invoke_key() {
  unsigned char raw[32];
  if (!os_random(raw, sizeof raw)) {
    // Without a key no page can be trusted; there is no way to go on.
    std::fprintf(stderr, "fatal: the system gave no random bytes for the invoke key\n");
    std::_Exit(101);
  }
  // The length is given explicitly because a random byte may be zero.
  return hex_string(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

bool key_matches(std::string_view key, std::optional<std::string_view> given) {
  // A request without the header fails here before any comparison.
  return given && secrets_equal(*given, key);
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  // The first match wins. The view points into `headers`, so it is valid only while they stay
  // unchanged.
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string> command_from_path(std::string_view path) {
  // "/ipc-message/5" does not pass this test, as it has '-' where the prefix has its second slash.
  if (!path.starts_with(kInvokePath)) return std::nullopt;
  return webui::decode_request_path(path.substr(kInvokePath.size()));
}

std::optional<uint64_t> message_from_path(std::string_view path) {
  if (!path.starts_with(kMessagePath)) return std::nullopt;
  std::string_view digits = path.substr(kMessagePath.size());
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one number: "12x" stops at the x, "-1" has no digits to start with, and
  // a value past 64 bits sets an error.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

bool raw_content_type(std::string_view content_type) {
  // Without a semicolon, find gives npos and substr keeps the whole text.
  // "Application/Octet-Stream; x=1" is cut to its first part and matches regardless of case.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && std::isspace(static_cast<unsigned char>(media.back()))) media.remove_suffix(1);
  while (!media.empty() && std::isspace(static_cast<unsigned char>(media.front()))) media.remove_prefix(1);
  return ascii_iequal(media, "application/octet-stream");
}

Result<Invocation> make_invocation(std::string name, std::string_view content_type, std::string body, Headers headers) {
  Invocation inv;
  // The headers are filtered and moved before the content type is read, so `content_type` must not
  // be a view into the strings given up here.
  std::erase_if(headers, [](const auto& h) { return ascii_iequal(h.first, kKeyHeader); });
  inv.headers = std::move(headers);

  if (raw_content_type(content_type)) {
    inv.body = std::move(body);
  } else {
    bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    auto doc = json::parse(blank ? std::string_view("{}") : std::string_view(body));
    // The text may carry secret values; from here on only the document
    // holds them, and the command wipes it.
    wipe(body);
    if (!doc) return fail("The arguments of command " + name + " are not valid JSON: " + doc.message());
    inv.body = std::move(*doc);
  }
  inv.name = std::move(name);
  return inv;
}

bool CallGuard::feed(std::string_view piece) {
  if (refused()) return false;
  bytes_ += piece.size();
  // The size is tested before the scan, so a piece that passes the limit is not scanned. A body of
  // exactly `max_bytes_` is still accepted.
  if (bytes_ > max_bytes_) {
    problem_ = Problem::TooLarge;
  } else if (json_) {
    if (scan_.feed(piece))
      problem_ = Problem::TooDeep;
    else if (scan_.values() > kMaxCallValues)
      problem_ = Problem::TooManyValues;
  }
  return !refused();
}

std::string CallGuard::sentence(std::string_view name) const {
  switch (problem_) {
    case Problem::TooDeep:
      return json::too_deep_sentence();
    case Problem::TooLarge:
      return "The arguments of " + std::string(name) + " are larger than " + std::to_string(kMaxCallBytes >> 20) +
             " MiB.";
    case Problem::TooManyValues:
      return "The arguments of " + std::string(name) + " hold more than " + grouped_digits(kMaxCallValues) + " values.";
    case Problem::None:
      break;
  }
  return {};
}

bool window_may_call(std::string_view label, std::string_view command) {
  // The prefix alone decides; what follows "print-" is not looked at.
  if (!label.starts_with("print-")) return true;
  return command == "notes_print_save" || command == "notes_print_close";
}

void route_invocation(App& app, Invocation&& invocation, plugins::PluginHost* plugins,
                      const std::shared_ptr<plugins::PageContext>& page, const CommandTable& table) {
  // Kept apart because the invocation may be moved away before a rejection has to be sent.
  std::shared_ptr<Responder> responder = invocation.responder;
  // The page's own label replaces the one in the invocation and must be set before the check
  // below, which relies on it.
  if (page) invocation.window_label = page->window_label();
  if (!window_may_call(invocation.window_label, invocation.name)) {
    responder->reject(dump(Json("Command " + invocation.name + " is not available in a print window.")));
    return;
  }
  if (std::string_view(invocation.name).starts_with(kPluginPrefix)) {
    if (plugins && page) {
      plugins->handle(std::move(invocation), page);
    } else {
      responder->reject(dump(Json(command_not_found(invocation.name))));
    }
    return;
  }
  // Copied for the rejection text, since the call below takes the invocation.
  std::string name = invocation.name;
  if (!invoke_handler(app, std::move(invocation), table)) responder->reject(dump(Json(command_not_found(name))));
}

uint64_t MessageStore::put(std::string content_type, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Numbers rise from 1 and are not reused, so emplace finds no earlier entry under the same
  // number.
  uint64_t id = next_++;
  entries_.emplace(id, Entry{std::move(content_type), std::move(bytes)});
  return id;
}

std::optional<MessageStore::Entry> MessageStore::take(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // The bytes pass to the caller unwiped; clearing them is then the caller's concern.
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

MessageStore::~MessageStore() { clear(); }

void MessageStore::clear() {
  std::lock_guard lock(mutex_);
  // Wiping must come before the map frees the strings. `next_` is left alone, so a number held by
  // an earlier page does not name a later message.
  for (auto& [id, entry] : entries_) wipe(entry.bytes);
  entries_.clear();
}

size_t MessageStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string channel_message_script(MessageStore& store, uint32_t channel, uint64_t index, const Json& message) {
  std::string payload = "{\"message\":" + dump(message) + ",\"index\":" + std::to_string(index) + "}";
  // The limit counts the wrapper too, and exactly 262,144 bytes still go inline. The to_string
  // temporaries live until the call returns, so the views in the list stay valid.
  if (payload.size() <= kInlineJsonLimit) return runtime_call("channel", {std::to_string(channel), ",", payload});
  uint64_t id = store.put("application/json", std::move(payload));
  return runtime_call("channelFetch",
                      {std::to_string(channel), ",", std::to_string(index), ",", std::to_string(id), ",\"json\""});
}

std::string channel_bytes_script(MessageStore& store, uint32_t channel, uint64_t index, std::string_view data) {
  if (data.size() <= kInlineBytesLimit) {
    std::string list;
    // Four characters a byte allow for three digits and a comma, as in "255,".
    list.reserve(data.size() * 4 + 32);
    list += "{\"message\":new Uint8Array([";
    for (size_t i = 0; i < data.size(); ++i) {
      if (i) list += ',';
      // Without the cast, a byte such as 0xFF would be written as -1 where char is signed.
      list += std::to_string(static_cast<unsigned char>(data[i]));
    }
    list += "]),\"index\":" + std::to_string(index) + "}";
    return runtime_call("channel", {std::to_string(channel), ",", list});
  }
  // The parked bytes carry no index; it travels in the script alone.
  uint64_t id = store.put("application/octet-stream", std::string(data));
  return runtime_call("channelFetch",
                      {std::to_string(channel), ",", std::to_string(index), ",", std::to_string(id), ",\"bytes\""});
}

std::string channel_end_script(uint32_t channel, uint64_t index) {
  // The end takes an index like a message, so it has its place in the channel's order.
  return runtime_call("channel", {std::to_string(channel), ",{\"end\":true,\"index\":", std::to_string(index), "}"});
}

std::string callback_script(MessageStore& store, uint32_t callback, const Json& payload) {
  std::string text = dump(payload);
  if (text.size() <= kInlineJsonLimit) return runtime_call("channel", {std::to_string(callback), ",", text});
  uint64_t id = store.put("application/json", std::move(text));
  // A callback payload has no index, so -1 stands in that argument's place.
  return runtime_call("channelFetch", {std::to_string(callback), ",-1,", std::to_string(id), ",\"json\""});
}

SecretString secret_callback_script(MessageStore& store, uint32_t callback, const Json& payload) {
  SecretString text = json::secret_dump(payload);
  if (text.size() <= kInlineJsonLimit)
    return runtime_call<SecretString>("channel", {std::to_string(callback), ",", std::string_view(text)});
  // The parked copy is wiped once the page has fetched it (the response's
  // bytes), or when the store lets it go.
  std::string parked;
  // Reserving first keeps the append from reallocating and leaving a stray copy of the secret in
  // freed memory.
  parked.reserve(text.size());
  parked.append(text.data(), text.size());
  uint64_t id = store.put("application/json", std::move(parked));
  return runtime_call<SecretString>("channelFetch",
                                    {std::to_string(callback), ",-1,", std::to_string(id), ",\"json\""});
}

std::string page_runtime(std::string_view key, RuntimeTransport transport) {
  std::string s(k_ipc_runtime_js);
  for (auto [placeholder, value] :
       {std::pair{kKeyPlaceholder, key},
        std::pair{kTransportPlaceholder,
                  transport == RuntimeTransport::Window ? std::string_view("window") : std::string_view("socket")}}) {
    size_t at = s.find(placeholder);
    // Only the first occurrence is replaced, and a placeholder that is absent is skipped.
    if (at != std::string::npos) s.replace(at, placeholder.size(), value);
  }
  // The line break keeps a trailing line comment in the runtime from swallowing the start of the
  // page scripts.
  s += '\n';
  s += k_page_scripts_js;
  return s;
}

}  // namespace fw::shell
