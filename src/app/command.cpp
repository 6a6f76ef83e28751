/*
 * Carries one command call from its arguments to its answer. The accessors find a value in the
 * invocation's body through lookup and throw ArgumentFailure when it is unusable; answer then
 * hands the result to the responder and lets go of it. Copies of a channel share one message
 * counter, and the last copy to go posts the end.
 */
#include "app/command.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/json_reader.hpp"
#include "base/ascii.hpp"

namespace fw {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

Channel::Channel(std::shared_ptr<ChannelSink> sink, uint32_t id) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->id = id;
}

// The lock spans both taking the index and calling the sink, so threads sharing the channel
// deliver in index order. A channel without state or sink drops the message and uses up no index.
void Channel::send(const Json& message) const {
  if (!state_ || !state_->sink) return;
  std::lock_guard lock(state_->mutex);
  state_->sink->message(state_->id, state_->next++, message);
}

void Channel::send_bytes(std::string_view data) const {
  if (!state_ || !state_->sink) return;
  std::lock_guard lock(state_->mutex);
  state_->sink->bytes(state_->id, state_->next++, data);
}

uint32_t Channel::id() const { return state_ ? state_->id : 0; }

Channel::State::~State() {
  // After messages 0, 1 and 2 this posts index 3. No lock is needed, since no copy of the channel
  // is left to send.
  if (sink) sink->end(id, next);
}

Call::Call(App& app, Invocation&& invocation) : app_(app), inv_(std::move(invocation)) {}

void Call::wipe_arguments() noexcept {
  if (auto* doc = std::get_if<json::Document>(&inv_.body))
    json::wipe_strings(doc->value);
  else if (auto* raw = std::get_if<std::string>(&inv_.body))
    wipe(*raw);
  for (auto& [name, value] : inv_.headers) wipe(value);
}

std::optional<std::string> Call::header(std::string_view name) const {
  for (const auto& [k, v] : inv_.headers) {
    if (ascii_iequal(k, name)) return v;
  }
  return std::nullopt;
}

// The pointer leads into the invocation's body and is valid only while that stands. Null means the
// key is absent or the arguments are not an object.
const Json* Call::lookup(std::string_view key) {
  if (inv_.is_raw()) {
    throw ArgumentFailure{"command " + inv_.name + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload"};
  }
  const Json& args = std::get<json::Document>(inv_.body).value;
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string Call::missing_key(std::string_view key) const {
  return "command " + inv_.name + " missing required key " + std::string(key);
}

std::string Call::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + inv_.name + "`: " + std::string(reason);
}

Channel Call::decode_channel(std::string_view key, const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.starts_with(kChannelPrefix)) {
      std::string_view digits = std::string_view(s).substr(kChannelPrefix.size());
      uint32_t id = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      // All of the rest must be digits that fit 32 bits: "7" gives 7, while "7x" stops early and
      // "4294967296" overflows, and both are refused. A decoded channel starts its own counter at
      // 0, so copy a channel rather than decode it again.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
        return Channel(inv_.channels, id);
    }
  }
  std::string shown = v.is_string() ? v.get<std::string>() : json::safe_dump(v);
  throw ArgumentFailure{
      invalid(key, "invalid channel value `" + shown + "`, expected a string in the `__CHANNEL__:ID` format"), true};
}

Channel Call::channel(std::string_view key) {
  const Json* v = lookup(key);
  if (!v) throw ArgumentFailure{missing_key(key)};
  return decode_channel(key, *v);
}

std::optional<Channel> Call::optional_channel(std::string_view key) {
  const Json* v = lookup(key);
  if (!v || v->is_null()) return std::nullopt;
  return decode_channel(key, *v);
}

void Responder::resolve_bytes(std::string bytes) {
  Json list = Json::array();
  // Unsigned, so the byte 0xff is listed as 255 and not as -1.
  for (unsigned char c : bytes) list.push_back(c);
  resolve(list.dump());
}

void Call::answer(const Result<Json>& result) {
  if (!inv_.responder) return;
  if (result.ok() && answer_text_) {
    inv_.responder->resolve(std::move(*answer_text_));
    answer_text_.reset();
  } else if (result.ok() && result.value().is_binary()) {
    const auto& bytes = result.value().get_binary();
    inv_.responder->resolve_bytes(std::string(bytes.begin(), bytes.end()));
  } else if (result.ok() && carries_secrets_) {
    SecretString text = json::secret_dump(result.value());
    inv_.responder->resolve(std::string(text.data(), text.size()));
  } else if (result.ok()) {
    // By default dump throws on invalid UTF-8; replace writes U+FFFD instead.
    inv_.responder->resolve(result.value().dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    inv_.responder->reject(Json(result.message()).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Dropping the responder turns a second answer into a no-op.
  inv_.responder.reset();
}

}  // namespace fw
